#include "codec/startcodescan.h"

#include <cstring>

namespace {

// 0x80 in every byte of word that is zero, 0 in every other byte (exact: no carries cross
// the bytes).
uint64_t ZeroBytes(uint64_t word) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

} // namespace

// Every code starts with two zero bytes in a row, which coded pictures seldom hold, so the
// search looks at eight bytes at a time for such a pair and at single bytes only around one.
// The windows overlap by a byte, so that a pair across two of them is seen.
size_t ScanStartCode(const uint8_t* data, size_t size, size_t from, size_t limit) {
    if (size < 3) {
        return limit;
    }
    const size_t end = limit < size - 2 ? limit : size - 2; // last start + 1
    size_t i = from;
    while (i < end && end - i >= 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof(word));
        const uint64_t zeros = ZeroBytes(word);
        if ((zeros & (zeros >> 8)) != 0) {
            for (size_t q = i; q < i + 7; ++q) {
                if (data[q] == 0 && data[q + 1] == 0 && data[q + 2] == 1) {
                    return q;
                }
            }
        }
        i += 7;
    }
    for (; i < end; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return i;
        }
    }
    return limit;
}
