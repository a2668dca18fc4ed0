// The start-code rewrite of intake against a plain reference of the same rewrite: both must
// give the same bytes for any frame. The reference is written for clarity, not speed; the
// frame is an exact copy on the heap so that any read past it is caught.
#include "fuzztarget.h"

#include "codec/startcodes.h"

#include <memory>

namespace {

void PutLength(std::vector<uint8_t>* out, uint32_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<uint8_t>(length >> shift));
    }
}

// Every 00 00 00 01, and every 00 00 01 not inside one, becomes the 32-bit big-endian length
// of the unit behind it, which runs to the next code or the end; the bytes before the first
// code are kept.
std::vector<uint8_t> Reference(const uint8_t* data, size_t size) {
    struct Code {
        size_t position;
        size_t length;
    };
    std::vector<Code> codes;
    size_t i = 0;
    while (i < size) {
        if (size - i >= 4 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 &&
            data[i + 3] == 1) {
            codes.push_back({i, 4});
            i += 4;
        } else if (size - i >= 3 && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            codes.push_back({i, 3});
            i += 3;
        } else {
            ++i;
        }
    }
    if (codes.empty()) {
        return std::vector<uint8_t>(data, data + size);
    }
    std::vector<uint8_t> out(data, data + codes[0].position);
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t start = codes[k].position + codes[k].length;
        const size_t end = k + 1 < codes.size() ? codes[k + 1].position : size;
        PutLength(&out, static_cast<uint32_t>(end - start));
        out.insert(out.end(), data + start, data + end);
    }
    return out;
}

} // namespace

ZR_FUZZ_TARGET(startcodes) {
    if (size < 1) {
        return 0;
    }
    // The first byte says what the frame held before, which the rewrite must replace.
    const uint8_t before = data[0];
    const size_t length = size - 1;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[length]);
    if (length > 0) {
        std::memcpy(exact.get(), data + 1, length);
    }
    CMkvByteArray frame;
    if (before != 0) {
        std::vector<uint8_t> stale(before * 97u, 0xAB);
        frame.Assign(stale.data(), static_cast<uint32_t>(stale.size()));
    }
    CopyRewritingStartCodes(exact.get(), static_cast<uint32_t>(length), &frame);
    const std::vector<uint8_t> expected = Reference(exact.get(), length);
    ZR_FUZZ_CHECK(frame.Length() == expected.size());
    ZR_FUZZ_CHECK(expected.empty() ||
                  std::memcmp(frame.Data(), expected.data(), expected.size()) == 0);
    return 0;
}
