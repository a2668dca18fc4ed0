// Reading format blocks, locating codec data inside video format blocks, and the Vorbis
// header record.
//
// Format blocks are little-endian and untrusted: every read goes through the bounds-checked
// readers below, field by field, and never past cbFormat.
#pragma once

#include "codec/mediatyperecord.h"
#include "platform/platform.h"
#include "support/buffer.h"

#include <cstdint>

// Fixed sizes and field offsets of the video format blocks.
namespace VideoFormatLayout {
constexpr ULONG kAvgTimePerFrame = 40;
constexpr ULONG kVideoInfoSize = 88;      // VIDEOINFOHEADER
constexpr ULONG kVideoInfoBitmap = 48;    // its bmiHeader
constexpr ULONG kVideoInfo2Size = 112;    // VIDEOINFOHEADER2
constexpr ULONG kVideoInfo2Bitmap = 72;   // its bmiHeader
constexpr ULONG kPictAspectRatioX = 56;   // VIDEOINFOHEADER2
constexpr ULONG kPictAspectRatioY = 60;   // VIDEOINFOHEADER2
constexpr ULONG kBitmapInfoSize = 40;     // BITMAPINFOHEADER
constexpr ULONG kBitmapWidth = 4;         // from the BITMAPINFOHEADER
constexpr ULONG kBitmapHeight = 8;        // from the BITMAPINFOHEADER
constexpr ULONG kMpeg1SequenceSize = 92;  // MPEG1VIDEOINFO cbSequenceHeader
constexpr ULONG kMpeg1Sequence = 96;      // MPEG1VIDEOINFO bSequenceHeader
constexpr ULONG kMpeg2SequenceSize = 116; // MPEG2VIDEOINFO cbSequenceHeader
constexpr ULONG kMpeg2Profile = 120;
constexpr ULONG kMpeg2Level = 124;
constexpr ULONG kMpeg2Flags = 128;
constexpr ULONG kMpeg2Sequence = 132; // dwSequenceHeader
constexpr ULONG kMpeg2InfoSize = 136; // the structure, one sequence header element included
} // namespace VideoFormatLayout

// A read-only view of a media type record's format block. A record without a block is an
// empty view, whatever cbFormat says.
class CFormatBlock {
public:
    explicit CFormatBlock(const AM_MEDIA_TYPE& type)
        : m_data(type.pbFormat), m_size(type.pbFormat == nullptr ? 0 : type.cbFormat) {}

    ULONG Size() const { return m_size; }
    const BYTE* Data() const { return m_data; }
    // True when [offset, offset + length) lies inside the block.
    bool Contains(uint64_t offset, uint64_t length) const {
        return offset <= m_size && length <= m_size - offset;
    }
    // The bytes at offset, or null when [offset, offset + length) is not inside the block.
    const BYTE* At(uint64_t offset, uint64_t length) const {
        return Contains(offset, length) ? m_data + offset : nullptr;
    }
    // Little-endian fields; false (leaving *value alone) when the field is not inside.
    bool ReadUInt16(uint64_t offset, uint16_t* value) const;
    bool ReadUInt32(uint64_t offset, uint32_t* value) const;
    bool ReadInt32(uint64_t offset, int32_t* value) const;
    bool ReadInt64(uint64_t offset, int64_t* value) const;

private:
    const BYTE* m_data;
    ULONG m_size;
};

// Locates the codec data that follows the fixed header of a video format block:
//   FORMAT_MPEG2Video (at least 136 bytes): dwSequenceHeader, cbSequenceHeader bytes;
//   FORMAT_VideoInfo2 (at least 112 bytes): offset 112, biSize - 40 bytes;
//   FORMAT_VideoInfo (at least 88 bytes): offset 88, biSize - 40 bytes.
// S_OK with the location, possibly of length 0. E_POINTER for a missing argument;
// VFW_E_TYPE_NOT_ACCEPTED for a block shorter than its fixed header; E_UNEXPECTED when the
// located bytes would lie outside the block, or biSize is below 40; VFW_E_INVALID_MEDIA_TYPE
// (null, 0) for any other format type.
HRESULT FindSequenceHeader(const AM_MEDIA_TYPE* type, const BYTE** data, LONG* length);

// The offset of the block's BITMAPINFOHEADER: 48 for FORMAT_VideoInfo of at least 88 bytes,
// 72 for FORMAT_VideoInfo2 of at least 112 bytes or FORMAT_MPEG2Video of at least 132 bytes.
// False when there is none.
bool FindBitmapInfoHeader(const AM_MEDIA_TYPE* type, ULONG* offset);

// AvgTimePerFrame (offset 40 in all three layouts); 0 when the block is too short for it.
LONGLONG GetAvgTimePerFrame(const AM_MEDIA_TYPE* type);

// The Vorbis header record in Xiph lacing: 0x02, the laced sizes of the first two packets,
// then the three packets. E_INVALIDARG when a packet is missing or the record would not fit
// a 32-bit signed length; E_OUTOFMEMORY when the buffer cannot grow.
HRESULT BuildVorbisHeaderRecord(const BYTE* packet1, uint32_t size1, const BYTE* packet2,
                                uint32_t size2, const BYTE* packet3, uint32_t size3,
                                CBaseBuffer* out);
