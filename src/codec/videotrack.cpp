// The video rule table: the first row whose subtype and format type conditions hold decides
// the CodecID, the settings procedure and where CodecPrivate comes from. Every read of the
// format block is checked against cbFormat; a block that is shorter than its format type
// declares, or whose length fields point outside it, is refused with E_UNEXPECTED.
#include "codec/videotrack.h"

#include "codec/av1config.h"
#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "codec/colour.h"
#include "codec/hevcconfig.h"
#include "codec/picturegeometry.h"
#include "support/error.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace VideoFormatLayout;
using CodecGuid::IsFourcc;

namespace {

void SetCodecPrivate(CMkvTrackEntry& entry, const BYTE* data, uint64_t length) {
    entry.m_codecPrivate.Set(data, static_cast<uint32_t>(length));
}

// DefaultDuration, the Video child, pixel size and frame rate from a BITMAPINFOHEADER at
// bitmapOffset and an AvgTimePerFrame.
HRESULT ApplyPictureSettings(const CFormatBlock& block, ULONG bitmapOffset,
                             LONGLONG avgTimePerFrame, CMkvTrackEntry& entry) {
    int32_t width = 0;
    int32_t height = 0;
    if (!block.ReadInt32(bitmapOffset + kBitmapWidth, &width) ||
        !block.ReadInt32(bitmapOffset + kBitmapHeight, &height)) {
        return E_UNEXPECTED;
    }
    // 100-ns units to nanoseconds, as an unsigned product; the frame rate is carried by
    // DefaultDuration alone, and a type without one has none.
    if (avgTimePerFrame > 0) {
        entry.m_defaultDuration.Set(static_cast<uint64_t>(avgTimePerFrame) * 100u);
    }
    entry.m_trackKind = 1;
    entry.m_video.m_pixelWidth.Set(static_cast<uint64_t>(static_cast<int64_t>(width)));
    // Bottom-up and top-down bitmaps have the same height.
    const int64_t absoluteHeight = height < 0 ? -static_cast<int64_t>(height) : height;
    entry.m_video.m_pixelHeight.Set(static_cast<uint64_t>(absoluteHeight));
    return S_OK;
}

HRESULT VideoInfoSettings(const CFormatBlock& block, CMkvTrackEntry& entry) {
    int64_t avgTimePerFrame = 0;
    if (block.Size() < kVideoInfoSize || !block.ReadInt64(kAvgTimePerFrame, &avgTimePerFrame)) {
        return E_UNEXPECTED;
    }
    return ApplyPictureSettings(block, kVideoInfoBitmap, avgTimePerFrame, entry);
}

HRESULT VideoInfo2Settings(const CFormatBlock& block, bool displaySize, CMkvTrackEntry& entry) {
    int64_t avgTimePerFrame = 0;
    uint32_t aspectX = 0;
    uint32_t aspectY = 0;
    if (block.Size() < kVideoInfo2Size || !block.ReadInt64(kAvgTimePerFrame, &avgTimePerFrame) ||
        !block.ReadUInt32(kPictAspectRatioX, &aspectX) ||
        !block.ReadUInt32(kPictAspectRatioY, &aspectY)) {
        return E_UNEXPECTED;
    }
    HRESULT hr = ApplyPictureSettings(block, kVideoInfo2Bitmap, avgTimePerFrame, entry);
    if (SUCCEEDED(hr) && displaySize) {
        // The picture aspect ratio as it stands (16 and 9, not a size in pixels).
        if (aspectX != 0) {
            entry.m_video.m_displayWidth.Set(aspectX);
        }
        if (aspectY != 0) {
            entry.m_video.m_displayHeight.Set(aspectY);
        }
    }
    return hr;
}

// The settings of the H.265 types: whichever BITMAPINFOHEADER the block has, no display
// size.
HRESULT HevcSettings(const AM_MEDIA_TYPE& type, ULONG bitmapOffset, CMkvTrackEntry& entry) {
    return ApplyPictureSettings(CFormatBlock(type), bitmapOffset, GetAvgTimePerFrame(&type), entry);
}

// RealVideo, VP8, VP9, MPEG-4 part 2, Theora, Snow, MPEG-1 and MPEG-2: CodecPrivate is
// whatever follows the fixed header.
HRESULT GenericRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    if (type.formattype == CodecGuid::FORMAT_VideoInfo) {
        if (block.Size() < kVideoInfoSize) {
            return E_UNEXPECTED;
        }
        SetCodecPrivate(entry, block.Data() + kVideoInfoSize, block.Size() - kVideoInfoSize);
        return VideoInfoSettings(block, entry);
    }
    if (type.formattype == CodecGuid::FORMAT_VideoInfo2) {
        if (block.Size() < kVideoInfo2Size) {
            return E_UNEXPECTED;
        }
        SetCodecPrivate(entry, block.Data() + kVideoInfo2Size, block.Size() - kVideoInfo2Size);
        return VideoInfo2Settings(block, true, entry);
    }
    if (type.formattype == CodecGuid::FORMAT_MPEG2Video ||
        type.formattype == CodecGuid::FORMAT_MPEGVideo) {
        const bool two = type.formattype == CodecGuid::FORMAT_MPEG2Video;
        const ULONG sizeField = two ? kMpeg2SequenceSize : kMpeg1SequenceSize;
        const ULONG sequenceOffset = two ? kMpeg2Sequence : kMpeg1Sequence;
        uint32_t cbSequenceHeader = 0;
        if (block.Size() < sequenceOffset || !block.ReadUInt32(sizeField, &cbSequenceHeader)) {
            return E_UNEXPECTED;
        }
        if (cbSequenceHeader != 0) {
            const BYTE* sequence = block.At(sequenceOffset, cbSequenceHeader);
            if (sequence == nullptr) {
                return E_UNEXPECTED;
            }
            SetCodecPrivate(entry, sequence, cbSequenceHeader);
        }
        return two ? VideoInfo2Settings(block, true, entry) : VideoInfoSettings(block, entry);
    }
    return E_UNEXPECTED;
}

// "ZRP2" MPEG-2: the sequence header follows the fixed header behind its 16-bit length.
HRESULT LengthPrefixedRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    const bool two = type.formattype == CodecGuid::FORMAT_VideoInfo2;
    if (!two && type.formattype != CodecGuid::FORMAT_VideoInfo) {
        return E_UNEXPECTED;
    }
    const ULONG fixed = two ? kVideoInfo2Size : kVideoInfoSize;
    if (block.Size() < fixed) {
        return E_UNEXPECTED;
    }
    if (block.Size() > fixed) {
        uint16_t length = 0;
        const BYTE* sequence = nullptr;
        if (!block.ReadUInt16(fixed, &length) ||
            (sequence = block.At(fixed + 2, length)) == nullptr) {
            return E_UNEXPECTED;
        }
        SetCodecPrivate(entry, sequence, length);
    }
    return two ? VideoInfo2Settings(block, true, entry) : VideoInfoSettings(block, entry);
}

// "AVC1"/"avc1" in an MPEG2VIDEOINFO: the record is built from its fields.
HRESULT Mpeg2AvcRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    HRESULT hr = AvcConfigFromMpeg2VideoInfo(type, entry);
    if (FAILED(hr)) {
        return hr;
    }
    return VideoInfo2Settings(CFormatBlock(type), true, entry);
}

// "H264" in an MPEG2VIDEOINFO, parameter sets as Annex B in the sequence header; without
// them the record comes from the first sample.
HRESULT Mpeg2H264Rule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB) {
    const BYTE* sequence = nullptr;
    LONG length = 0;
    HRESULT hr = FindSequenceHeader(&type, &sequence, &length);
    if (FAILED(hr)) {
        return hr;
    }
    CBuffer box;
    if (length > 0) {
        hr = BuildAvcConfig(sequence, length, &box);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The record is the box without its size and type.
    if (box.GetLength() > 8) {
        SetCodecPrivate(entry, box.GetBuffer() + 8, static_cast<uint64_t>(box.GetLength() - 8));
    }
    hr = VideoInfo2Settings(CFormatBlock(type), false, entry);
    if (FAILED(hr)) {
        return hr;
    }
    *annexB = true;
    return entry.m_codecPrivate.m_data.Empty() ? E_PENDING : S_OK;
}

// ISO H.264: a VIDEOINFOHEADER followed by an 'avcC' box.
HRESULT IsoAvcRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    constexpr ULONG kRecord = kVideoInfoSize + 8;
    const CFormatBlock block(type);
    if (block.Size() < kRecord) {
        return E_UNEXPECTED;
    }
    SetCodecPrivate(entry, block.Data() + kRecord, block.Size() - kRecord);
    return VideoInfoSettings(block, entry);
}

// "hvc1" and its kin: the configuration record behind the fixed header, as it is.
HRESULT IsoHevcRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const BYTE* record = nullptr;
    LONG length = 0;
    if (FAILED(FindSequenceHeader(&type, &record, &length))) {
        return E_UNEXPECTED;
    }
    ULONG bitmapOffset = 0;
    if (!FindBitmapInfoHeader(&type, &bitmapOffset)) {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    if (length > 0) {
        SetCodecPrivate(entry, record, static_cast<uint64_t>(length));
    }
    return HevcSettings(type, bitmapOffset, entry);
}

// "HEVC" in an MPEG2VIDEOINFO, parameter sets as Annex B in the sequence header; without
// them the record comes from the first sample.
HRESULT Mpeg2HevcRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB) {
    const BYTE* sequence = nullptr;
    LONG length = 0;
    HRESULT hr = FindSequenceHeader(&type, &sequence, &length);
    if (FAILED(hr)) {
        return hr;
    }
    CBuffer record;
    if (length > 0) {
        hr = BuildHevcConfig(sequence, length, &record, 1);
        if (FAILED(hr)) {
            return hr;
        }
    }
    ULONG bitmapOffset = 0;
    if (!FindBitmapInfoHeader(&type, &bitmapOffset)) {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    if (record.GetLength() > 0) {
        SetCodecPrivate(entry, record.GetBuffer(), static_cast<uint64_t>(record.GetLength()));
    }
    hr = HevcSettings(type, bitmapOffset, entry);
    if (FAILED(hr)) {
        return hr;
    }
    *annexB = true;
    return entry.m_codecPrivate.m_data.Empty() ? E_PENDING : S_OK;
}

// AV1: the configuration record from the sequence header OBU that the type carries (its
// MF_MT_MPEG_SEQUENCE_HEADER, else the bytes behind the block's fixed header); without one it
// comes from the first sample. The picture settings are those of the other generic types.
HRESULT Av1Rule(AM_MEDIA_TYPE& type, IMFMediaType* attributes, CMkvTrackEntry& entry) {
    std::vector<BYTE> sequence;
    UINT32 size = 0;
    if (attributes != nullptr &&
        SUCCEEDED(attributes->GetBlobSize(CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER, &size)) &&
        size > 0) {
        sequence.resize(size);
        if (FAILED(attributes->GetBlob(CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER, sequence.data(), size,
                                       &size))) {
            return E_UNEXPECTED;
        }
        sequence.resize(size);
    } else {
        const BYTE* bytes = nullptr;
        LONG length = 0;
        if (SUCCEEDED(FindSequenceHeader(&type, &bytes, &length)) && length > 0) {
            sequence.assign(bytes, bytes + length);
        }
    }
    CBuffer record;
    const HRESULT hr = BuildAv1Config(sequence.data(), sequence.size(), &record);
    if (FAILED(hr)) {
        return hr;
    }
    const CFormatBlock block(type);
    HRESULT settings = E_UNEXPECTED;
    if (type.formattype == CodecGuid::FORMAT_VideoInfo) {
        settings = VideoInfoSettings(block, entry);
    } else if (type.formattype == CodecGuid::FORMAT_VideoInfo2 ||
               type.formattype == CodecGuid::FORMAT_MPEG2Video) {
        settings = VideoInfo2Settings(block, true, entry);
    }
    if (FAILED(settings)) {
        return settings;
    }
    if (record.GetLength() == 0) {
        return E_PENDING;
    }
    SetCodecPrivate(entry, record.GetBuffer(), static_cast<uint64_t>(record.GetLength()));
    return S_OK;
}

// Any other FOURCC (V_MS/VFW/FOURCC) keeps its BITMAPINFOHEADER and all that follows.
HRESULT FourccRule(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    if (type.formattype == CodecGuid::FORMAT_VideoInfo) {
        if (block.Size() < kVideoInfoSize) {
            return E_UNEXPECTED;
        }
        SetCodecPrivate(entry, block.Data() + kVideoInfoBitmap, block.Size() - kVideoInfoBitmap);
        return VideoInfoSettings(block, entry);
    }
    if (block.Size() < kVideoInfo2Size) {
        return E_UNEXPECTED;
    }
    SetCodecPrivate(entry, block.Data() + kVideoInfo2Bitmap, block.Size() - kVideoInfo2Bitmap);
    return VideoInfo2Settings(block, true, entry);
}

bool IsOneOf(REFGUID subtype, std::initializer_list<const char*> fourccs) {
    for (const char* text : fourccs) {
        const DWORD code = static_cast<DWORD>(static_cast<unsigned char>(text[0])) |
                           (static_cast<DWORD>(static_cast<unsigned char>(text[1])) << 8) |
                           (static_cast<DWORD>(static_cast<unsigned char>(text[2])) << 16) |
                           (static_cast<DWORD>(static_cast<unsigned char>(text[3])) << 24);
        if (CodecGuid::IsFourccForm(subtype) && subtype.Data1 == code) {
            return true;
        }
    }
    return false;
}

HRESULT MapVideoRules(AM_MEDIA_TYPE& type, IMFMediaType* attributes, CMkvTrackEntry& entry,
                      bool* annexB) {
    const GUID& subtype = type.subtype;
    const GUID& format = type.formattype;
    const bool mpeg2Video = format == CodecGuid::FORMAT_MPEG2Video;

    if (subtype == CodecGuid::MFVideoFormat_AV1) {
        entry.m_codecID.SetText("V_AV1");
        return Av1Rule(type, attributes, entry);
    }
    if (IsOneOf(subtype, {"RV10", "RV20", "RV30", "RV40"})) {
        char codecId[] = "V_REAL/RV00";
        codecId[9] = static_cast<char>((subtype.Data1 >> 16) & 0xFF);
        entry.m_codecID.SetText(codecId);
        return GenericRule(type, entry);
    }
    const struct {
        const char* fourcc;
        const char* codecId;
    } generic[] = {{"VP80", "V_VP8"},           {"VP90", "V_VP9"},    {"MP4V", "V_MPEG4/ISO/ASP"},
                   {"mp4v", "V_MPEG4/ISO/ASP"}, {"THEO", "V_THEORA"}, {"SNOW", "V_SNOW"}};
    for (const auto& row : generic) {
        if (IsOneOf(subtype, {row.fourcc})) {
            entry.m_codecID.SetText(row.codecId);
            return GenericRule(type, entry);
        }
    }
    if (subtype == CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO) {
        entry.m_codecID.SetText("V_MPEG2");
        return GenericRule(type, entry);
    }
    if (IsFourcc(subtype, "ZRP2")) {
        entry.m_codecID.SetText("V_MPEG2");
        if (mpeg2Video) {
            type.formattype = CodecGuid::FORMAT_VideoInfo2;
        }
        return LengthPrefixedRule(type, entry);
    }
    if (subtype == CodecGuid::MEDIASUBTYPE_MPEG1Payload) {
        entry.m_codecID.SetText("V_MPEG1");
        return GenericRule(type, entry);
    }
    if (IsOneOf(subtype, {"AVC1", "avc1"}) && mpeg2Video) {
        entry.m_codecID.SetText("V_MPEG4/ISO/AVC");
        return Mpeg2AvcRule(type, entry);
    }
    if (IsFourcc(subtype, "H264") && mpeg2Video) {
        entry.m_codecID.SetText("V_MPEG4/ISO/AVC");
        return Mpeg2H264Rule(type, entry, annexB);
    }
    if ((subtype == CodecGuid::Avc1IsoSubtype || IsFourcc(subtype, "avc1")) &&
        format == CodecGuid::FORMAT_VideoInfo) {
        entry.m_codecID.SetText("V_MPEG4/ISO/AVC");
        return IsoAvcRule(type, entry);
    }
    if (IsOneOf(subtype, {"hvc1", "hev1", "HVC1", "HEV1"}) &&
        (format == CodecGuid::FORMAT_VideoInfo || format == CodecGuid::FORMAT_VideoInfo2 ||
         mpeg2Video)) {
        entry.m_codecID.SetText("V_MPEGH/ISO/HEVC");
        return IsoHevcRule(type, entry);
    }
    if (IsFourcc(subtype, "HEVC") && mpeg2Video) {
        entry.m_codecID.SetText("V_MPEGH/ISO/HEVC");
        return Mpeg2HevcRule(type, entry, annexB);
    }
    if (mpeg2Video) {
        // Read as the VIDEOINFOHEADER2 that the block begins with.
        type.formattype = CodecGuid::FORMAT_VideoInfo2;
    }
    if (type.formattype == CodecGuid::FORMAT_VideoInfo ||
        type.formattype == CodecGuid::FORMAT_VideoInfo2) {
        entry.m_codecID.SetText("V_MS/VFW/FOURCC");
        return FourccRule(type, entry);
    }
    return E_UNEXPECTED;
}

} // namespace

HRESULT MapVideoType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB,
                     IMFMediaType* attributes) {
    entry.m_trackType.Set(1);
    const HRESULT hr = MapVideoRules(type, attributes, entry, annexB);
    if (SUCCEEDED(hr) || hr == E_PENDING) {
        ApplyColourAttributes(attributes, entry.m_video.m_colour);
        ApplyPictureGeometry(attributes, entry);
    }
    return hr;
}
