#include "codec/startcodes.h"

#include "support/error.h"

#include <cstring>

namespace {

// Bytes searched before what was searched is copied, so that the copy reads them while
// they are still in the cache.
constexpr uint32_t SCAN_STRETCH = 64 * 1024;
// Room for this many three-byte codes is allocated with the frame; more grow it.
constexpr uint32_t SPARE = 64;

void PutLength(uint8_t* out, uint32_t length) {
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

// 0x80 in every byte of word that is zero, 0 in every other byte (exact: no carries cross
// the bytes).
uint64_t ZeroBytes(uint64_t word) {
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return ~(((word & low7) + low7) | word | low7);
}

// The first q in [from, limit) where 00 00 01 starts (q + 3 <= size), or limit. Every code
// starts with two zero bytes in a row, which coded pictures seldom hold, so the search
// looks at eight bytes at a time for such a pair and at single bytes only around one. The
// windows overlap by a byte, so that a pair across two of them is seen.
uint32_t FindCode(const uint8_t* data, uint32_t from, uint32_t limit, uint32_t size) {
    if (size < 3) {
        return limit;
    }
    const uint32_t end = limit < size - 2 ? limit : size - 2; // last start + 1
    uint32_t i = from;
    while (i < end && end - i >= 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof(word));
        const uint64_t zeros = ZeroBytes(word);
        if ((zeros & (zeros >> 8)) != 0) {
            for (uint32_t q = i; q < i + 7; ++q) {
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

} // namespace

void CopyRewritingStartCodes(const uint8_t* data, uint32_t size, CMkvByteArray* frame) {
    if (size == 0) {
        frame->Free();
        return;
    }
    uint64_t capacity = uint64_t{size} + SPARE;
    if (capacity > UINT32_MAX) {
        capacity = UINT32_MAX;
    }
    uint8_t* out = frame->Allocate(static_cast<uint32_t>(capacity));

    // Output index minus source index for the unit being copied: one more for every
    // three-byte code so far.
    uint64_t shift = 0;
    bool inUnit = false;
    uint64_t lengthAt = 0; // output index of the current unit's length field
    uint32_t copied = 0;   // source bytes copied so far
    uint32_t scanned = 0;  // source bytes searched for codes so far
    uint32_t codeEnd = 0;  // end of the last code; a four-byte code starts no earlier
    auto copyUpTo = [&](uint32_t to) {
        if (to > copied) {
            std::memcpy(out + copied + shift, data + copied, to - copied);
            copied = to;
        }
    };
    for (;;) {
        const uint32_t limit = size - scanned > SCAN_STRETCH ? scanned + SCAN_STRETCH : size;
        const uint32_t q = FindCode(data, scanned, limit, size);
        if (q == limit) {
            copyUpTo(limit);
            scanned = limit;
            if (limit == size) {
                break;
            }
            continue;
        }
        // A zero before 00 00 01 that no earlier code took makes it a four-byte code. That
        // zero may already be copied (the end of the last stretch): the field covers it.
        const uint32_t start = q > codeEnd && data[q - 1] == 0 ? q - 1 : q;
        copyUpTo(start);
        const uint64_t fieldAt = start + shift;
        if (inUnit) {
            PutLength(out + lengthAt, static_cast<uint32_t>(fieldAt - lengthAt - 4));
        }
        inUnit = true;
        lengthAt = fieldAt;
        shift += 4 - (q + 3 - start);
        if (size + shift > capacity) {
            if (size + shift > UINT32_MAX) {
                throw CHResultError(E_OUTOFMEMORY); // a frame this large cannot be counted
            }
            capacity = size + shift + (capacity - size);
            if (capacity > UINT32_MAX) {
                capacity = UINT32_MAX;
            }
            frame->Resize(static_cast<uint32_t>(capacity));
            out = frame->Data();
        }
        codeEnd = q + 3;
        copied = codeEnd;
        scanned = codeEnd;
    }
    if (inUnit) {
        PutLength(out + lengthAt, static_cast<uint32_t>(size + shift - lengthAt - 4));
    }
    frame->Resize(static_cast<uint32_t>(size + shift));
}
