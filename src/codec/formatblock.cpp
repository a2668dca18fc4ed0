// Media type to DirectShow record and format block. Which attribute feeds which field:
//
//   AM_MEDIA_TYPE        majortype            MF_MT_MAJOR_TYPE (required)
//                        subtype              MF_MT_SUBTYPE (required)
//                        bFixedSizeSamples    MF_MT_FIXED_SIZE_SAMPLES (absent: FALSE)
//                        bTemporalCompression not MF_MT_ALL_SAMPLES_INDEPENDENT (absent: TRUE)
//                        lSampleSize          MF_MT_SAMPLE_SIZE (absent: 0)
//
//   VIDEOINFOHEADER,     rcSource, rcTarget   empty (the whole picture)
//   VIDEOINFOHEADER2,    dwBitRate            MF_MT_AVG_BITRATE
//   and the headers of   dwBitErrorRate       MF_MT_AVG_BIT_ERROR_RATE
//   MPEG1VIDEOINFO and   AvgTimePerFrame      10^7 x denominator / numerator of MF_MT_FRAME_RATE,
//   MPEG2VIDEOINFO                            rounded to the nearest unit (absent: 0)
//   (VIDEOINFOHEADER2    dwInterlaceFlags     MF_MT_INTERLACE_MODE (see InterlaceFlags)
//    only)               dwPictAspectRatioX/Y MF_MT_FRAME_SIZE times MF_MT_PIXEL_ASPECT_RATIO
//                                             (absent: square pixels), reduced
//   BITMAPINFOHEADER     biWidth, biHeight    MF_MT_FRAME_SIZE (height positive)
//                        biCompression        the subtype's FOURCC when the subtype has the
//                                             FOURCC form, else 0
//                        biSizeImage          MF_MT_SAMPLE_SIZE
//                        biPlanes 1; biBitCount, pels per metre and colour counts 0
//   VIDEOINFOHEADER and  bytes after the      MF_MT_USER_DATA; biSize is 40 plus their length
//   VIDEOINFOHEADER2     fixed header
//   MPEG1VIDEOINFO       dwStartTimeCode      MF_MT_MPEG_START_TIME_CODE
//                        bSequenceHeader      MF_MT_MPEG_SEQUENCE_HEADER
//   MPEG2VIDEOINFO       dwStartTimeCode      MF_MT_MPEG_START_TIME_CODE
//                        dwProfile, dwLevel,  MF_MT_MPEG2_PROFILE, MF_MT_MPEG2_LEVEL,
//                        dwFlags              MF_MT_MPEG2_FLAGS
//                        dwSequenceHeader     MF_MT_MPEG_SEQUENCE_HEADER
//   WAVEFORMATEX         the whole block      WaveFormatFromMFType (waveformat.cpp)
//   any other format     the whole block      MF_MT_USER_DATA (absent: no block)
//
// The blocks are written field by field at their published little-endian offsets, so the
// same bytes come out whatever the compiler's structure layout.
#include "codec/formatblock.h"

#include "codec/blockwriter.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"

#include <algorithm>
#include <cstring>

namespace {

// MF_MT_INTERLACE_MODE values (MFVideoInterlaceMode).
constexpr UINT32 kInterlaceUnknown = 0;
constexpr UINT32 kInterlaceProgressive = 2;
constexpr UINT32 kInterlaceFieldInterleavedUpperFirst = 3;
constexpr UINT32 kInterlaceFieldInterleavedLowerFirst = 4;
constexpr UINT32 kInterlaceFieldSingleUpper = 5;
constexpr UINT32 kInterlaceFieldSingleLower = 6;
constexpr UINT32 kInterlaceMixed = 7;

// VIDEOINFOHEADER2 dwInterlaceFlags.
constexpr DWORD kIsInterlaced = 0x01;
constexpr DWORD kOneFieldPerSample = 0x02;
constexpr DWORD kField1First = 0x04;
constexpr DWORD kFieldPatField1Only = 0x00;
constexpr DWORD kFieldPatField2Only = 0x10;
constexpr DWORD kFieldPatBothRegular = 0x20;
constexpr DWORD kDisplayModeBobOnly = 0x00;
constexpr DWORD kDisplayModeBobOrWeave = 0x80;

using namespace VideoFormatLayout;

UINT32 GetUINT32Or(IMFMediaType* type, REFGUID key, UINT32 fallback) {
    UINT32 value = 0;
    return SUCCEEDED(type->GetUINT32(key, &value)) ? value : fallback;
}

// A packed pair (MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE, ...): the high half first.
bool GetPair(IMFMediaType* type, REFGUID key, UINT32* high, UINT32* low) {
    UINT64 packed = 0;
    if (FAILED(type->GetUINT64(key, &packed))) {
        return false;
    }
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
    return true;
}

// The size of a blob attribute; 0 when the attribute is absent.
UINT32 BlobSize(IMFMediaType* type, REFGUID key) {
    UINT32 size = 0;
    return SUCCEEDED(type->GetBlobSize(key, &size)) ? size : 0;
}

// Copies the blob attribute of `size` bytes (as BlobSize gave it) into the block at `at`.
HRESULT CopyBlob(IMFMediaType* type, REFGUID key, CBlockWriter& out, size_t at, UINT32 size) {
    if (size == 0) {
        return S_OK;
    }
    UINT32 copied = 0;
    const HRESULT hr = type->GetBlob(key, out.Data() + at, size, &copied);
    if (FAILED(hr)) {
        return hr;
    }
    return copied == size ? S_OK : E_UNEXPECTED;
}

// Hands the finished block to the record.
HRESULT AttachBlock(CBlockWriter& out, AM_MEDIA_TYPE* record) {
    record->cbFormat = static_cast<ULONG>(out.Size());
    record->pbFormat = out.Release();
    return S_OK;
}

UINT64 GreatestCommonDivisor(UINT64 a, UINT64 b) {
    while (b != 0) {
        UINT64 r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// The fields of a video type that every video format block shares.
struct CVideoFields {
    UINT32 width = 0;
    UINT32 height = 0;
    LONGLONG avgTimePerFrame = 0;
    DWORD bitRate = 0;
    DWORD bitErrorRate = 0;
    UINT32 interlaceMode = kInterlaceUnknown;
    UINT32 parNumerator = 1;
    UINT32 parDenominator = 1;
    DWORD compression = 0;
    DWORD sampleSize = 0;
};

CVideoFields ReadVideoFields(IMFMediaType* type, REFGUID subtype) {
    CVideoFields fields;
    GetPair(type, CodecGuid::MF_MT_FRAME_SIZE, &fields.width, &fields.height);
    UINT32 numerator = 0;
    UINT32 denominator = 0;
    if (GetPair(type, CodecGuid::MF_MT_FRAME_RATE, &numerator, &denominator) && numerator != 0) {
        fields.avgTimePerFrame =
            static_cast<LONGLONG>((10000000ULL * denominator + numerator / 2) / numerator);
    }
    fields.bitRate = GetUINT32Or(type, CodecGuid::MF_MT_AVG_BITRATE, 0);
    fields.bitErrorRate = GetUINT32Or(type, CodecGuid::MF_MT_AVG_BIT_ERROR_RATE, 0);
    fields.interlaceMode = GetUINT32Or(type, CodecGuid::MF_MT_INTERLACE_MODE, kInterlaceUnknown);
    if (GetPair(type, CodecGuid::MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator) &&
        numerator != 0 && denominator != 0) {
        fields.parNumerator = numerator;
        fields.parDenominator = denominator;
    }
    fields.compression = CodecGuid::IsFourccForm(subtype) ? subtype.Data1 : 0;
    fields.sampleSize = GetUINT32Or(type, CodecGuid::MF_MT_SAMPLE_SIZE, 0);
    return fields;
}

bool IsInterlaced(const CVideoFields& fields) {
    return fields.interlaceMode != kInterlaceUnknown &&
           fields.interlaceMode != kInterlaceProgressive;
}

DWORD InterlaceFlags(UINT32 mode) {
    switch (mode) {
    case kInterlaceFieldInterleavedUpperFirst:
        return kIsInterlaced | kField1First | kFieldPatBothRegular | kDisplayModeBobOrWeave;
    case kInterlaceFieldInterleavedLowerFirst:
        return kIsInterlaced | kFieldPatBothRegular | kDisplayModeBobOrWeave;
    case kInterlaceFieldSingleUpper:
        return kIsInterlaced | kOneFieldPerSample | kField1First | kFieldPatField1Only |
               kDisplayModeBobOnly;
    case kInterlaceFieldSingleLower:
        return kIsInterlaced | kOneFieldPerSample | kFieldPatField2Only | kDisplayModeBobOnly;
    case kInterlaceMixed:
        return kIsInterlaced | kDisplayModeBobOrWeave;
    default:
        return 0;
    }
}

// The picture aspect ratio of VIDEOINFOHEADER2: frame size times pixel aspect ratio, reduced.
// Reduced terms that still need more than 32 bits are scaled down together until they fit,
// never to a zero term.
void PictureAspectRatio(const CVideoFields& fields, DWORD* ratioX, DWORD* ratioY) {
    *ratioX = 0;
    *ratioY = 0;
    const UINT64 x = static_cast<UINT64>(fields.width) * fields.parNumerator;
    const UINT64 y = static_cast<UINT64>(fields.height) * fields.parDenominator;
    if (x == 0 || y == 0) {
        return;
    }
    const UINT64 divisor = GreatestCommonDivisor(x, y);
    UINT64 reducedX = x / divisor;
    UINT64 reducedY = y / divisor;
    while (reducedX > 0xFFFFFFFFu || reducedY > 0xFFFFFFFFu) {
        reducedX = std::max<UINT64>(reducedX >> 1, 1);
        reducedY = std::max<UINT64>(reducedY >> 1, 1);
    }
    *ratioX = static_cast<DWORD>(reducedX);
    *ratioY = static_cast<DWORD>(reducedY);
}

// BITMAPINFOHEADER at `at`; `extra` bytes follow it and count in biSize.
void WriteBitmapInfoHeader(CBlockWriter& out, size_t at, const CVideoFields& fields, size_t extra) {
    out.U32(at + 0, static_cast<UINT32>(kBitmapInfoSize + extra)); // biSize
    out.U32(at + 4, fields.width);                                 // biWidth
    out.U32(at + 8, fields.height);                                // biHeight
    out.U16(at + 12, 1);                                           // biPlanes
    out.U32(at + 16, fields.compression);                          // biCompression
    out.U32(at + 20, fields.sampleSize);                           // biSizeImage
}

// The fields VIDEOINFOHEADER and VIDEOINFOHEADER2 share (empty rectangles first).
void WriteVideoInfoCommon(CBlockWriter& out, const CVideoFields& fields) {
    out.U32(32, fields.bitRate);
    out.U32(36, fields.bitErrorRate);
    out.U64(kAvgTimePerFrame, static_cast<UINT64>(fields.avgTimePerFrame));
}

void WriteVideoInfoHeader(CBlockWriter& out, const CVideoFields& fields, size_t extra) {
    WriteVideoInfoCommon(out, fields);
    WriteBitmapInfoHeader(out, kVideoInfoBitmap, fields, extra);
}

void WriteVideoInfoHeader2(CBlockWriter& out, const CVideoFields& fields, size_t extra) {
    WriteVideoInfoCommon(out, fields);
    out.U32(48, InterlaceFlags(fields.interlaceMode));
    DWORD ratioX = 0;
    DWORD ratioY = 0;
    PictureAspectRatio(fields, &ratioX, &ratioY);
    out.U32(kPictAspectRatioX, ratioX);
    out.U32(kPictAspectRatioY, ratioY);
    WriteBitmapInfoHeader(out, kVideoInfo2Bitmap, fields, extra);
}

HRESULT MakeVideoBlock(IMFMediaType* type, REFGUID subtype, REFGUID format, AM_MEDIA_TYPE* record) {
    const CVideoFields fields = ReadVideoFields(type, subtype);
    const bool plain = format == CodecGuid::FORMAT_VideoInfo;
    if (plain || format == CodecGuid::FORMAT_VideoInfo2) {
        const UINT32 extra = BlobSize(type, CodecGuid::MF_MT_USER_DATA);
        const size_t fixed = plain ? kVideoInfoSize : kVideoInfo2Size;
        CBlockWriter out(fixed + extra);
        if (out.Data() == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (plain) {
            WriteVideoInfoHeader(out, fields, extra);
        } else {
            WriteVideoInfoHeader2(out, fields, extra);
        }
        const HRESULT hr = CopyBlob(type, CodecGuid::MF_MT_USER_DATA, out, fixed, extra);
        return SUCCEEDED(hr) ? AttachBlock(out, record) : hr;
    }
    const UINT32 sequence = BlobSize(type, CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER);
    const DWORD startTimeCode = GetUINT32Or(type, CodecGuid::MF_MT_MPEG_START_TIME_CODE, 0);
    if (format == CodecGuid::FORMAT_MPEGVideo) {
        // The block ends with the sequence header; the structure's one-byte array and its
        // padding are not part of it.
        CBlockWriter out(size_t{kMpeg1Sequence} + sequence);
        if (out.Data() == nullptr) {
            return E_OUTOFMEMORY;
        }
        WriteVideoInfoHeader(out, fields, 0);
        out.U32(kMpeg1SequenceSize - 4, startTimeCode); // dwStartTimeCode
        out.U32(kMpeg1SequenceSize, sequence);
        const HRESULT hr =
            CopyBlob(type, CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER, out, kMpeg1Sequence, sequence);
        return SUCCEEDED(hr) ? AttachBlock(out, record) : hr;
    }
    // An MPEG2VIDEOINFO block is never shorter than the structure, whose first sequence header
    // element is part of it.
    CBlockWriter out(std::max(size_t{kMpeg2InfoSize}, size_t{kMpeg2Sequence} + sequence));
    if (out.Data() == nullptr) {
        return E_OUTOFMEMORY;
    }
    WriteVideoInfoHeader2(out, fields, 0);
    out.U32(kMpeg2SequenceSize - 4, startTimeCode); // dwStartTimeCode
    out.U32(kMpeg2SequenceSize, sequence);
    out.U32(kMpeg2Profile, GetUINT32Or(type, CodecGuid::MF_MT_MPEG2_PROFILE, 0));
    out.U32(kMpeg2Level, GetUINT32Or(type, CodecGuid::MF_MT_MPEG2_LEVEL, 0));
    out.U32(kMpeg2Flags, GetUINT32Or(type, CodecGuid::MF_MT_MPEG2_FLAGS, 0));
    const HRESULT hr =
        CopyBlob(type, CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER, out, kMpeg2Sequence, sequence);
    return SUCCEEDED(hr) ? AttachBlock(out, record) : hr;
}

// Any other format: the user data as it stands, or no block.
HRESULT MakeUserDataBlock(IMFMediaType* type, AM_MEDIA_TYPE* record) {
    const UINT32 size = BlobSize(type, CodecGuid::MF_MT_USER_DATA);
    if (size == 0) {
        return S_OK;
    }
    CBlockWriter out(size);
    if (out.Data() == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = CopyBlob(type, CodecGuid::MF_MT_USER_DATA, out, 0, size);
    return SUCCEEDED(hr) ? AttachBlock(out, record) : hr;
}

// The format type to use for GUID_NULL.
GUID ChooseFormat(IMFMediaType* type, REFGUID major, REFGUID subtype) {
    GUID format = GUID_NULL;
    if (SUCCEEDED(type->GetGUID(CodecGuid::MF_MT_AM_FORMAT_TYPE, &format)) && format != GUID_NULL) {
        return format;
    }
    if (major == CodecGuid::MEDIATYPE_Video) {
        if (subtype == CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO ||
            subtype == CodecGuid::MFVideoFormat_H264 || subtype == CodecGuid::MFVideoFormat_HEVC) {
            return CodecGuid::FORMAT_MPEG2Video;
        }
        if (subtype == CodecGuid::MEDIASUBTYPE_MPEG1Payload) {
            return CodecGuid::FORMAT_MPEGVideo;
        }
        const CVideoFields fields = ReadVideoFields(type, subtype);
        const bool square = fields.parNumerator == fields.parDenominator;
        return IsInterlaced(fields) || !square ? CodecGuid::FORMAT_VideoInfo2
                                               : CodecGuid::FORMAT_VideoInfo;
    }
    if (major == CodecGuid::MEDIATYPE_Audio) {
        return CodecGuid::FORMAT_WaveFormatEx;
    }
    return CodecGuid::FORMAT_None;
}

bool IsVideoFormat(REFGUID format) {
    return format == CodecGuid::FORMAT_VideoInfo || format == CodecGuid::FORMAT_VideoInfo2 ||
           format == CodecGuid::FORMAT_MPEG2Video || format == CodecGuid::FORMAT_MPEGVideo;
}

HRESULT FillRecord(IMFMediaType* type, REFGUID wanted, AM_MEDIA_TYPE* record) {
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(CodecGuid::MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr)) {
        hr = type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const GUID format = wanted == GUID_NULL ? ChooseFormat(type, major, subtype) : wanted;
    // A video block only for video, a wave format only for audio.
    if ((IsVideoFormat(format) && major != CodecGuid::MEDIATYPE_Video) ||
        (format == CodecGuid::FORMAT_WaveFormatEx && major != CodecGuid::MEDIATYPE_Audio)) {
        return MF_E_INVALIDMEDIATYPE;
    }

    record->majortype = major;
    record->subtype = subtype;
    record->bFixedSizeSamples =
        GetUINT32Or(type, CodecGuid::MF_MT_FIXED_SIZE_SAMPLES, FALSE) ? TRUE : FALSE;
    record->bTemporalCompression =
        GetUINT32Or(type, CodecGuid::MF_MT_ALL_SAMPLES_INDEPENDENT, FALSE) ? FALSE : TRUE;
    record->lSampleSize = GetUINT32Or(type, CodecGuid::MF_MT_SAMPLE_SIZE, 0);
    record->formattype = format;

    if (format == CodecGuid::FORMAT_WaveFormatEx) {
        WAVEFORMATEX* wave = nullptr;
        UINT32 size = 0;
        hr = WaveFormatFromMFType(type, false, &wave, &size);
        if (SUCCEEDED(hr)) {
            record->pbFormat = reinterpret_cast<BYTE*>(wave);
            record->cbFormat = size;
        }
        return hr;
    }
    if (IsVideoFormat(format)) {
        return MakeVideoBlock(type, subtype, format, record);
    }
    if (format != CodecGuid::FORMAT_None) {
        return MakeUserDataBlock(type, record);
    }
    return S_OK;
}

} // namespace

HRESULT MediaTypeFromMFType(IMFMediaType* type, REFGUID format, AM_MEDIA_TYPE* record) {
    if (type == nullptr || record == nullptr) {
        return E_POINTER;
    }
    std::memset(record, 0, sizeof(AM_MEDIA_TYPE));
    const HRESULT hr = FillRecord(type, format, record);
    if (FAILED(hr)) {
        CoTaskMemFree(record->pbFormat);
        std::memset(record, 0, sizeof(AM_MEDIA_TYPE));
    }
    return hr;
}
