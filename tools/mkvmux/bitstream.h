// Byte-level conversions between the ways containers carry codec data and the way Media
// Foundation's own sources present it: H.264 and H.265 as an Annex B byte stream with
// four-byte start codes, AAC without ADTS headers, Vorbis headers one packet each.
#pragma once

// The ADTS header reader is the codec layer's, which the sink uses too.
#include "codec/adts.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mkvmux {

using Bytes = std::vector<uint8_t>;

// The parameter sets of an ISO decoder configuration record ('avcC' or 'hvcC' payload) as
// an Annex B sequence header, each behind 00 00 00 01, and the size of the records' NAL
// length fields. False when the record is malformed.
bool AvcConfigToAnnexB(const uint8_t* data, size_t size, Bytes* annexB, int* lengthSize);
bool HevcConfigToAnnexB(const uint8_t* data, size_t size, Bytes* annexB, int* lengthSize);

// Length-prefixed NAL units (lengthSize 1 to 4 bytes each) as Annex B with four-byte start
// codes. False when a length runs past the end.
bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize, Bytes* out);
// The text of an MP4 timed text sample (a 16-bit big-endian length, the text, then style
// boxes, which are left out) as UTF-8: UTF-8 as it is, UTF-16 (behind its byte order mark
// FE FF) converted. False when the length runs past the end.
bool MovTextToUtf8(const uint8_t* data, size_t size, Bytes* out);
// The same in place, for four-byte lengths: each length becomes 00 00 00 01.
bool LengthPrefixedToAnnexBInPlace(uint8_t* data, size_t size);

// An Annex B stream with every start code four bytes long.
Bytes WithLongStartCodes(const uint8_t* data, size_t size);

// The position just after the next 00 00 01 at or after `from`, or `size` when there is none.
size_t NextStartCodeEnd(const uint8_t* data, size_t size, size_t from);

// Calls visit(nal, size) for each NAL unit of an Annex B stream (start codes and trailing
// zero bytes left out), in order, until visit returns false.
template <class Visit> void ForEachNalUnit(const uint8_t* data, size_t size, Visit visit) {
    size_t start = NextStartCodeEnd(data, size, 0);
    while (start < size) {
        const size_t next = NextStartCodeEnd(data, size, start);
        size_t end = next < size ? next - 3 : size;
        while (end > start && data[end - 1] == 0) {
            --end;
        }
        if (!visit(data + start, end - start)) {
            return;
        }
        start = next;
    }
}

// Calls visit(nal, rest) for each NAL unit of an Annex B stream with the bytes from its
// start to the end of the data, until visit returns false: for reading headers without
// looking for the end of each unit first.
template <class Visit> void ForEachNalStart(const uint8_t* data, size_t size, Visit visit) {
    for (size_t start = NextStartCodeEnd(data, size, 0); start < size;
         start = NextStartCodeEnd(data, size, start)) {
        if (!visit(data + start, size - start)) {
            return;
        }
    }
}

// Splits the Vorbis headers of a codec's extra data (Xiph lacing, or three 16-bit lengths)
// into the three packets. False when it is neither.
bool SplitXiphHeaders(const uint8_t* data, size_t size, Bytes packets[3]);

// Little-endian appends.
void PutLe16(Bytes* out, uint32_t value);
void PutLe32(Bytes* out, uint32_t value);

} // namespace mkvmux
