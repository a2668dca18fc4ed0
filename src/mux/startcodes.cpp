/*
 * Turns start codes into unit lengths in two passes: the first records where each code lies, the
 * second writes the lengths. With only four-byte codes the lengths overwrite them; one three-byte
 * code is enough to need a new, longer buffer.
 */
#include "mux/startcodes.h"

#include "support/error.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

struct CStartCode {
    uint32_t position;
    uint32_t length; // 3 or 4
};

void PutLength(uint8_t* out, uint32_t length) {
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

} // namespace

void RewriteStartCodes(CMkvByteArray* frame) {
    const uint32_t size = frame->Length();
    const uint8_t* data = frame->Data();
    if (size < 3) {
        return;
    }
    try {
        // A four-byte code is tested first, so that its leading zero is never taken as the
        // last byte of the unit before it.
        std::vector<CStartCode> codes;
        uint32_t threeByteCodes = 0;
        uint32_t i = 0;
        // i never passes size, so the subtraction cannot wrap, as i + 3 could near the 32-bit
        // limit.
        while (size - i >= 3) {
            if (data[i] == 0 && data[i + 1] == 0) {
                if (size - i >= 4 && data[i + 2] == 0 && data[i + 3] == 1) {
                    codes.push_back({i, 4});
                    i += 4;
                    continue;
                }
                if (data[i + 2] == 1) {
                    codes.push_back({i, 3});
                    ++threeByteCodes;
                    i += 3;
                    continue;
                }
            }
            ++i;
        }
        if (codes.empty()) {
            return;
        }
        // For 00 00 00 01 65 88 00 00 01 41 the codes lie at 0 and 6, so the lengths are 6 - 4 = 2
        // and 10 - 9 = 1. Two codes in a row give a length of 0.
        auto unitLength = [&](size_t k) {
            const uint32_t start = codes[k].position + codes[k].length;
            const uint32_t end = k + 1 < codes.size() ? codes[k + 1].position : size;
            return end - start;
        };
        // The lengths come from the recorded positions alone, so overwriting one code cannot
        // disturb the next.
        if (threeByteCodes == 0) {
            uint8_t* bytes = frame->Data();
            for (size_t k = 0; k < codes.size(); ++k) {
                PutLength(bytes + codes[k].position, unitLength(k));
            }
            return;
        }
        if (threeByteCodes > UINT32_MAX - size) {
            throw CHResultError(E_OUTOFMEMORY); // a frame this large cannot be counted
        }
        // Each three-byte code grows by one byte: the 10 bytes of the example above become 11.
        std::vector<uint8_t> rewritten(static_cast<size_t>(size) + threeByteCodes);
        uint8_t* out = rewritten.data();
        const uint32_t prefix = codes[0].position;
        std::copy(data, data + prefix, out);
        out += prefix;
        for (size_t k = 0; k < codes.size(); ++k) {
            const uint32_t length = unitLength(k);
            const uint32_t start = codes[k].position + codes[k].length;
            PutLength(out, length);
            out += 4;
            std::copy(data + start, data + start + length, out);
            out += length;
        }
        // The frame is first changed here, so a failed allocation above leaves its bytes as they
        // were.
        frame->Assign(rewritten.data(), static_cast<uint32_t>(rewritten.size()));
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}
