/*
 * Searches an Annex B byte range without copying it; results are pointers into the caller's
 * buffer. FindNalOfType hops from start code to start code through FindStartCode, and
 * FindNalUnitEnd uses the same search to bound a unit found that way.
 */
#include "codec/nalunit.h"

#include "codec/startcodescan.h"

#include <cstring>

const BYTE* FindStartCode(const BYTE* data, LONG length) {
    if (data == nullptr || length <= 4) {
        return nullptr;
    }
    // A code counts only with at least two bytes after it, room for a NAL unit header.
    const size_t size = static_cast<size_t>(length);
    const size_t q = ScanStartCode(data, size, 0, size - 4);
    return q < size - 4 ? data + q + 3 : nullptr;
}

const BYTE* FindNalOfType(const BYTE* data, LONG length, int type) {
    if (data == nullptr || length <= 0) {
        return nullptr;
    }
    const BYTE* p = data;
    const BYTE* const end = data + length;
    for (;;) {
        const BYTE* header = FindStartCode(p, static_cast<LONG>(end - p));
        // Later codes lie even nearer the end, so the search can stop here.
        if (header == nullptr || end - (header - 3) <= 5) {
            return nullptr;
        }
        // The type is bits 6 to 1: 0x42 gives 33, kNalSps.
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
    // Stops at payload, so the two header bytes are never cut.
    if (unitEnd > payload && unitEnd[-1] == 0) {
        --unitEnd;
    }
    return unitEnd;
}
