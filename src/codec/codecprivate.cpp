/*
 * Decodes little-endian fields from a media type's format block and uses them to find the codec
 * bytes and bitmap header inside it; it also packs three Vorbis packets into one record. The
 * readers share the view's bounds check, and the lookups first compare the block's size with the
 * fixed layout for its format type. Sequence header bytes are returned as a pointer into the
 * block, while the Vorbis record is copied into the caller's buffer.
 */
#include "codec/codecprivate.h"

#include "codec/codecguids.h"

#include <initializer_list>
#include <limits>

using namespace VideoFormatLayout;

bool CFormatBlock::ReadUInt16(uint64_t offset, uint16_t* value) const {
    const BYTE* p = At(offset, 2);
    if (p == nullptr) {
        return false;
    }
    *value = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
}

bool CFormatBlock::ReadUInt32(uint64_t offset, uint32_t* value) const {
    const BYTE* p = At(offset, 4);
    if (p == nullptr) {
        return false;
    }
    *value = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
             (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
}

bool CFormatBlock::ReadInt32(uint64_t offset, int32_t* value) const {
    uint32_t bits = 0;
    if (!ReadUInt32(offset, &bits)) {
        return false;
    }
    *value = static_cast<int32_t>(bits);
    return true;
}

bool CFormatBlock::ReadInt64(uint64_t offset, int64_t* value) const {
    uint32_t low = 0;
    uint32_t high = 0;
    // Both halves go to locals first, so a block that ends between them, say after 46 bytes for a
    // field at 40, leaves *value untouched.
    if (!ReadUInt32(offset, &low) || !ReadUInt32(offset + 4, &high)) {
        return false;
    }
    *value = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    return true;
}

HRESULT FindSequenceHeader(const AM_MEDIA_TYPE* type, const BYTE** data, LONG* length) {
    if (type == nullptr || data == nullptr || length == nullptr) {
        return E_POINTER;
    }
    *data = nullptr;
    *length = 0;
    // The outputs are already null and 0 here, so each later error return leaves them that way.
    const CFormatBlock block(*type);
    uint64_t offset = 0;
    uint64_t size = 0;
    if (type->formattype == CodecGuid::FORMAT_MPEG2Video) {
        uint32_t cbSequenceHeader = 0;
        if (block.Size() < kMpeg2InfoSize ||
            !block.ReadUInt32(kMpeg2SequenceSize, &cbSequenceHeader)) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        offset = kMpeg2Sequence;
        size = cbSequenceHeader;
    } else if (type->formattype == CodecGuid::FORMAT_VideoInfo2 ||
               type->formattype == CodecGuid::FORMAT_VideoInfo) {
        // In both layouts the bitmap header is the last fixed field (48 + 40 = 88, 72 + 40 = 112),
        // so the codec bytes start right at the fixed size.
        const bool two = type->formattype == CodecGuid::FORMAT_VideoInfo2;
        const ULONG fixed = two ? kVideoInfo2Size : kVideoInfoSize;
        uint32_t biSize = 0;
        if (block.Size() < fixed ||
            !block.ReadUInt32(two ? kVideoInfo2Bitmap : kVideoInfoBitmap, &biSize)) {
            return VFW_E_TYPE_NOT_ACCEPTED;
        }
        // A BITMAPINFOHEADER is never smaller than itself; a smaller biSize is a broken block.
        if (biSize < kBitmapInfoSize) {
            // Without this check the unsigned subtraction below would wrap: 39 - 40 gives
            // 4294967295.
            return E_UNEXPECTED;
        }
        offset = fixed;
        // A biSize of 60 after an 88-byte header means 20 bytes at offset 88, so the block must
        // hold at least 108.
        size = biSize - kBitmapInfoSize;
    } else {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    // The length field must not point past the block (nor past what a signed length holds).
    if (!block.Contains(offset, size) ||
        size > static_cast<uint64_t>(std::numeric_limits<LONG>::max())) {
        return E_UNEXPECTED;
    }
    *data = block.Data() + offset;
    *length = static_cast<LONG>(size);
    // The pointer refers to the record's own format block and is valid only while that block is.
    return S_OK;
}

// Both pointers must be non-null, as neither is checked; *offset is written only on success.
bool FindBitmapInfoHeader(const AM_MEDIA_TYPE* type, ULONG* offset) {
    const CFormatBlock block(*type);
    if (type->formattype == CodecGuid::FORMAT_VideoInfo && block.Size() >= kVideoInfoSize) {
        *offset = kVideoInfoBitmap;
        return true;
    }
    if ((type->formattype == CodecGuid::FORMAT_VideoInfo2 && block.Size() >= kVideoInfo2Size) ||
        (type->formattype == CodecGuid::FORMAT_MPEG2Video && block.Size() >= kMpeg2Sequence)) {
        *offset = kVideoInfo2Bitmap;
        return true;
    }
    return false;
}

// The format type is not checked, so the caller must pass one of the layouts that has this field.
// A failed read leaves the initial 0.
LONGLONG GetAvgTimePerFrame(const AM_MEDIA_TYPE* type) {
    int64_t value = 0;
    CFormatBlock(*type).ReadInt64(kAvgTimePerFrame, &value);
    return value;
}

HRESULT BuildVorbisHeaderRecord(const BYTE* packet1, uint32_t size1, const BYTE* packet2,
                                uint32_t size2, const BYTE* packet3, uint32_t size3,
                                CBaseBuffer* out) {
    if (out == nullptr || (packet1 == nullptr && size1 != 0) ||
        (packet2 == nullptr && size2 != 0) || (packet3 == nullptr && size3 != 0)) {
        return E_INVALIDARG;
    }
    // One count byte, the laced sizes, then the packets: sizes 30, 600 and 4000 give 1 + 1 + 3 +
    // 4630 = 4635. The packet sizes are summed in 64 bits so that they cannot wrap before the
    // limit check.
    const uint64_t length =
        1 + (size1 / 255 + 1) + (size2 / 255 + 1) + uint64_t{size1} + size2 + size3;
    if (length > static_cast<uint64_t>(std::numeric_limits<LONG>::max())) {
        return E_INVALIDARG;
    }
    out->Clear();
    if (!out->Reserve(static_cast<LONG>(length))) {
        return E_OUTOFMEMORY;
    }
    // Reserved above, so the appends below cannot fail.
    const BYTE count = 0x02;
    out->Append(&count, 1);
    // The third size is not stored; a reader takes it from what remains of the record.
    for (uint32_t size : {size1, size2}) {
        const BYTE full = 0xFF;
        for (uint32_t i = 0; i < size / 255; ++i) {
            out->Append(&full, 1);
        }
        // The closing byte is written even when it is 0, since a byte below 255 ends each size:
        // 600 becomes FF FF 5A and 510 becomes FF FF 00.
        const BYTE rest = static_cast<BYTE>(size % 255);
        out->Append(&rest, 1);
    }
    out->Append(packet1, static_cast<LONG>(size1));
    out->Append(packet2, static_cast<LONG>(size2));
    out->Append(packet3, static_cast<LONG>(size3));
    return S_OK;
}
