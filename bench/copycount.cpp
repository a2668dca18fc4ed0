// memcpy and memmove of this program, in front of the C library's: they count and forward.
// Built with -fno-builtin so that the compiler does not turn them into calls to themselves.
#include "copycount.h"

#include <atomic>
#include <cstddef>
#include <dlfcn.h>

namespace {

std::atomic<uint64_t> g_copied{0};

using CopyFunction = void* (*)(void*, const void*, size_t);

// Until the C library's function is known (while dlsym itself runs), a plain byte loop.
void* ByteCopy(void* destination, const void* source, size_t count) {
    auto* to = static_cast<volatile unsigned char*>(destination);
    const auto* from = static_cast<const volatile unsigned char*>(source);
    if (to < from) {
        for (size_t i = 0; i < count; ++i) {
            to[i] = from[i];
        }
    } else {
        for (size_t i = count; i > 0; --i) {
            to[i - 1] = from[i - 1];
        }
    }
    return destination;
}

CopyFunction Resolve(const char* name, std::atomic<CopyFunction>* slot) {
    CopyFunction function = slot->load(std::memory_order_acquire);
    if (function == nullptr) {
        static thread_local bool resolving = false;
        if (resolving) {
            return ByteCopy;
        }
        resolving = true;
        function = reinterpret_cast<CopyFunction>(dlsym(RTLD_NEXT, name));
        resolving = false;
        if (function == nullptr) {
            function = ByteCopy;
        }
        slot->store(function, std::memory_order_release);
    }
    return function;
}

std::atomic<CopyFunction> g_memcpy{nullptr};
std::atomic<CopyFunction> g_memmove{nullptr};

} // namespace

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    g_copied.fetch_add(count, std::memory_order_relaxed);
    return Resolve("memcpy", &g_memcpy)(destination, source, count);
}

extern "C" void* memmove(void* destination, const void* source, size_t count) {
    g_copied.fetch_add(count, std::memory_order_relaxed);
    return Resolve("memmove", &g_memmove)(destination, source, count);
}

namespace bench {

uint64_t CopiedBytes() {
    return g_copied.load(std::memory_order_relaxed);
}

} // namespace bench
