/*
 * Finds NAL units in place, returning pointers into the caller's buffer: FindStartCode locates the
 * boundaries, and the other two functions use it to pick a unit by type and to find where a unit
 * stops.
 */
#include "codec/nalunit.h"

#include <cstring>

const BYTE* FindStartCode(const BYTE* data, LONG length) {
    if (data == nullptr) {
        return nullptr;
    }
    const BYTE* p = data;
    const BYTE* const end = data + (length > 0 ? length : 0);
    while (end - p >= 4) {
        const BYTE* zero =
            static_cast<const BYTE*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        // With 00 00 01 at offset 0, length 5 is enough and length 4 is not. Later zeros lie even
        // nearer the end, so the search can stop here.
        if (zero == nullptr || end - zero <= 4) {
            return nullptr;
        }
        if (zero[1] == 0 && zero[2] == 1) {
            return zero + 3;
        }
        p = zero + 1;
    }
    return nullptr;
}

const BYTE* FindNalOfType(const BYTE* data, LONG length, int type) {
    if (data == nullptr || length <= 0) {
        return nullptr;
    }
    const BYTE* p = data;
    const BYTE* const end = data + length;
    for (;;) {
        const BYTE* header = FindStartCode(p, static_cast<LONG>(end - p));
        if (header == nullptr || end - (header - 3) <= 5) {
            return nullptr;
        }
        // The type is the six bits below the top bit: a first byte of 0x42 gives 33, an SPS.
        if (((header[0] >> 1) & 0x3F) == type) {
            return header;
        }
        p = header + 2;
    }
}

const BYTE* FindNalUnitEnd(const BYTE* header, const BYTE* end) {
    if (end - header <= 2) {
        return end;
    }
    const BYTE* payload = header + 2;
    const BYTE* next = FindStartCode(payload, static_cast<LONG>(end - payload));
    if (next == nullptr) {
        return end;
    }
    const BYTE* unitEnd = next - 3;
    // In 42 01 AA 00 00 00 01 44 01 the start code is matched at offset 4, and stepping back over
    // the zero at offset 3 leaves 42 01 AA.
    if (unitEnd > payload && unitEnd[-1] == 0) {
        --unitEnd;
    }
    return unitEnd;
}
