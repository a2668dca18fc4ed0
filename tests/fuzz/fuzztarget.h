// What every fuzz target shares: the way a target is declared, a reader that takes typed
// values off the input, and the check that ends a run when an invariant breaks.
//
// A target body is built twice: into a libFuzzer program of its own (ZR_LIBFUZZER defined,
// clang only), and into the ordinary test program that replays the committed corpora and
// regression inputs on every compiler. The macro gives both from one body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zrfuzz {

using TargetFunction = int (*)(const uint8_t* data, size_t size);

// Records a target for the replay test; returns true so that it can initialise a static.
bool RegisterTarget(const char* name, TargetFunction function);

// Ends the run with a message: libFuzzer saves the input and the replay test fails.
[[noreturn]] inline void Fail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: fuzz invariant failed: %s\n", file, line, condition);
    std::abort();
}

// Takes typed values off the front of the input; past its end every value is 0 and every
// byte run empty, so a target never has to test what is left.
class CInput {
public:
    CInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    size_t Remaining() const { return m_size - m_position; }
    uint8_t Byte() { return m_position < m_size ? m_data[m_position++] : 0; }
    bool Bool() { return (Byte() & 1) != 0; }
    uint16_t U16() { return static_cast<uint16_t>(Number(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Number(4)); }
    uint64_t U64() { return Number(8); }
    // One of count choices (count > 0).
    size_t Pick(size_t count) { return Byte() % count; }
    // Up to `count` bytes (fewer when the input ends first).
    std::vector<uint8_t> Bytes(size_t count) {
        const size_t taken = count < Remaining() ? count : Remaining();
        std::vector<uint8_t> bytes(m_data + m_position, m_data + m_position + taken);
        m_position += taken;
        return bytes;
    }
    // A run whose length (0..limit) comes first, as one or two bytes.
    std::vector<uint8_t> SizedBytes(size_t limit) {
        size_t length = Byte();
        if (length == 0xFF) {
            length = U16();
        }
        return Bytes(length < limit ? length : limit);
    }
    std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

private:
    uint64_t Number(int bytes) {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            value |= static_cast<uint64_t>(Byte()) << (8 * i);
        }
        return value;
    }

    const uint8_t* m_data;
    size_t m_size;
    size_t m_position = 0;
};

} // namespace zrfuzz

#define ZR_FUZZ_CHECK(condition)                                                                   \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            ::zrfuzz::Fail(__FILE__, __LINE__, #condition);                                        \
        }                                                                                          \
    } while (0)

#ifdef ZR_LIBFUZZER
#define ZR_FUZZ_ENTRY(name, body)                                                                  \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {                      \
        return body(data, size);                                                                   \
    }
#else
#define ZR_FUZZ_ENTRY(name, body)                                                                  \
    static const bool name##Registered = ::zrfuzz::RegisterTarget(#name, body);
#endif

// Declares the target `name` (the corpus folder's name) with the body that follows.
#define ZR_FUZZ_TARGET(name)                                                                       \
    static int name##Body(const uint8_t* data, size_t size);                                       \
    ZR_FUZZ_ENTRY(name, name##Body)                                                                \
    static int name##Body(const uint8_t* data, size_t size)
