// Conversion of a Media Foundation media type into a DirectShow AM_MEDIA_TYPE with its format
// block (MFInitAMMediaTypeFromMFMediaType), and the media type's DirectShow representations.
//
// Which attribute feeds which field:
//
//   AM_MEDIA_TYPE        majortype            MF_MT_MAJOR_TYPE (required)
//                        subtype              MF_MT_SUBTYPE (required)
//                        bFixedSizeSamples    MF_MT_FIXED_SIZE_SAMPLES (absent: FALSE)
//                        bTemporalCompression not MF_MT_ALL_SAMPLES_INDEPENDENT (absent: TRUE)
//                        lSampleSize          MF_MT_SAMPLE_SIZE (absent: 0)
//                        formattype           the format chosen (below); pUnk is null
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
//   WAVEFORMATEX         the whole block      MFCreateWaveFormatExFromMFMediaType
//   any other format     the whole block      MF_MT_USER_DATA (absent: no block)
//
// With GUID_NULL the format is chosen as Media Foundation does: MF_MT_AM_FORMAT_TYPE when the
// type carries it; else for video FORMAT_MPEG2Video for MPEG-2, H.264 and H.265,
// FORMAT_MPEGVideo for MPEG-1, and for anything else FORMAT_VideoInfo2 when the type is
// interlaced or has non-square pixels, FORMAT_VideoInfo when it is not; FORMAT_WaveFormatEx
// for audio; FORMAT_None for every other major type.
#include "platform/platform.h"
#include "platform/posix/dshow.h"
#include "platform/posix/mfattributes_mediatype.h"
#include "platform/posix/mfaudioformat.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

bool IsFourccForm(REFGUID subtype) {
    const GUID tail = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
    return subtype.Data2 == tail.Data2 && subtype.Data3 == tail.Data3 &&
           std::memcmp(subtype.Data4, tail.Data4, sizeof(tail.Data4)) == 0;
}

UINT32 GetUINT32Or(IMFMediaType* type, REFGUID key, UINT32 fallback) {
    UINT32 value = 0;
    return SUCCEEDED(type->GetUINT32(key, &value)) ? value : fallback;
}

// The bytes of a blob attribute; empty when the attribute is absent. E_OUTOFMEMORY only.
HRESULT GetBlobBytes(IMFMediaType* type, REFGUID key, std::vector<BYTE>* bytes) {
    bytes->clear();
    UINT8* block = nullptr;
    UINT32 size = 0;
    HRESULT hr = type->GetAllocatedBlob(key, &block, &size);
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    if (SUCCEEDED(hr)) {
        try {
            bytes->assign(block, block + size);
        } catch (const std::bad_alloc&) {
            CoTaskMemFree(block);
            return E_OUTOFMEMORY;
        }
        CoTaskMemFree(block);
    }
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
    REFERENCE_TIME avgTimePerFrame = 0;
    DWORD bitRate = 0;
    DWORD bitErrorRate = 0;
    UINT32 interlaceMode = MFVideoInterlace_Unknown;
    UINT32 parNumerator = 1;
    UINT32 parDenominator = 1;
    DWORD compression = 0;
    DWORD sampleSize = 0;
};

CVideoFields ReadVideoFields(IMFMediaType* type, REFGUID subtype) {
    CVideoFields fields;
    MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &fields.width, &fields.height);
    UINT32 numerator = 0;
    UINT32 denominator = 0;
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &numerator, &denominator)) &&
        numerator != 0) {
        fields.avgTimePerFrame =
            static_cast<REFERENCE_TIME>((10000000ULL * denominator + numerator / 2) / numerator);
    }
    fields.bitRate = GetUINT32Or(type, MF_MT_AVG_BITRATE, 0);
    fields.bitErrorRate = GetUINT32Or(type, MF_MT_AVG_BIT_ERROR_RATE, 0);
    fields.interlaceMode = GetUINT32Or(type, MF_MT_INTERLACE_MODE, MFVideoInterlace_Unknown);
    if (SUCCEEDED(MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &numerator, &denominator)) &&
        numerator != 0 && denominator != 0) {
        fields.parNumerator = numerator;
        fields.parDenominator = denominator;
    }
    fields.compression = IsFourccForm(subtype) ? subtype.Data1 : 0;
    fields.sampleSize = GetUINT32Or(type, MF_MT_SAMPLE_SIZE, 0);
    return fields;
}

bool IsInterlaced(const CVideoFields& fields) {
    return fields.interlaceMode != MFVideoInterlace_Unknown &&
           fields.interlaceMode != MFVideoInterlace_Progressive;
}

DWORD InterlaceFlags(UINT32 mode) {
    switch (mode) {
    case MFVideoInterlace_FieldInterleavedUpperFirst:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First |
               AMINTERLACE_FieldPatBothRegular | AMINTERLACE_DisplayModeBobOrWeave;
    case MFVideoInterlace_FieldInterleavedLowerFirst:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_FieldPatBothRegular |
               AMINTERLACE_DisplayModeBobOrWeave;
    case MFVideoInterlace_FieldSingleUpper:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample | AMINTERLACE_Field1First |
               AMINTERLACE_FieldPatField1Only | AMINTERLACE_DisplayModeBobOnly;
    case MFVideoInterlace_FieldSingleLower:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_1FieldPerSample |
               AMINTERLACE_FieldPatField2Only | AMINTERLACE_DisplayModeBobOnly;
    case MFVideoInterlace_MixedInterlaceOrProgressive:
        return AMINTERLACE_IsInterlaced | AMINTERLACE_DisplayModeBobOrWeave;
    default:
        return 0;
    }
}

BITMAPINFOHEADER MakeBitmapInfoHeader(const CVideoFields& fields, size_t extra) {
    BITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.biSize = static_cast<DWORD>(sizeof(BITMAPINFOHEADER) + extra);
    header.biWidth = static_cast<LONG>(fields.width);
    header.biHeight = static_cast<LONG>(fields.height);
    header.biPlanes = 1;
    header.biCompression = fields.compression;
    header.biSizeImage = fields.sampleSize;
    return header;
}

VIDEOINFOHEADER MakeVideoInfoHeader(const CVideoFields& fields, size_t extra) {
    VIDEOINFOHEADER header;
    std::memset(&header, 0, sizeof(header));
    header.dwBitRate = fields.bitRate;
    header.dwBitErrorRate = fields.bitErrorRate;
    header.AvgTimePerFrame = fields.avgTimePerFrame;
    header.bmiHeader = MakeBitmapInfoHeader(fields, extra);
    return header;
}

VIDEOINFOHEADER2 MakeVideoInfoHeader2(const CVideoFields& fields, size_t extra) {
    VIDEOINFOHEADER2 header;
    std::memset(&header, 0, sizeof(header));
    header.dwBitRate = fields.bitRate;
    header.dwBitErrorRate = fields.bitErrorRate;
    header.AvgTimePerFrame = fields.avgTimePerFrame;
    header.dwInterlaceFlags = InterlaceFlags(fields.interlaceMode);
    const UINT64 x = static_cast<UINT64>(fields.width) * fields.parNumerator;
    const UINT64 y = static_cast<UINT64>(fields.height) * fields.parDenominator;
    if (x != 0 && y != 0) {
        const UINT64 divisor = GreatestCommonDivisor(x, y);
        UINT64 ratioX = x / divisor;
        UINT64 ratioY = y / divisor;
        // Reduced terms that still need more than 32 bits are scaled down together until
        // they fit, never to a zero term.
        while (ratioX > 0xFFFFFFFFu || ratioY > 0xFFFFFFFFu) {
            ratioX = std::max<UINT64>(ratioX >> 1, 1);
            ratioY = std::max<UINT64>(ratioY >> 1, 1);
        }
        header.dwPictAspectRatioX = static_cast<DWORD>(ratioX);
        header.dwPictAspectRatioY = static_cast<DWORD>(ratioY);
    }
    header.bmiHeader = MakeBitmapInfoHeader(fields, extra);
    return header;
}

// A format block under construction: a fixed header, then trailing bytes.
HRESULT MakeBlock(const void* header, size_t headerSize, const std::vector<BYTE>& trailing,
                  size_t blockSize, AM_MEDIA_TYPE* amType) {
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(blockSize));
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memset(block, 0, blockSize);
    std::memcpy(block, header, headerSize);
    if (!trailing.empty()) {
        std::memcpy(block + blockSize - trailing.size(), trailing.data(), trailing.size());
    }
    amType->pbFormat = block;
    amType->cbFormat = static_cast<ULONG>(blockSize);
    return S_OK;
}

HRESULT MakeVideoBlock(IMFMediaType* type, REFGUID subtype, REFGUID format, AM_MEDIA_TYPE* amType) {
    const CVideoFields fields = ReadVideoFields(type, subtype);
    std::vector<BYTE> extra;
    if (format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2) {
        HRESULT hr = GetBlobBytes(type, MF_MT_USER_DATA, &extra);
        if (FAILED(hr)) {
            return hr;
        }
        if (format == FORMAT_VideoInfo) {
            VIDEOINFOHEADER header = MakeVideoInfoHeader(fields, extra.size());
            return MakeBlock(&header, sizeof(header), extra, sizeof(header) + extra.size(), amType);
        }
        VIDEOINFOHEADER2 header = MakeVideoInfoHeader2(fields, extra.size());
        return MakeBlock(&header, sizeof(header), extra, sizeof(header) + extra.size(), amType);
    }
    HRESULT hr = GetBlobBytes(type, MF_MT_MPEG_SEQUENCE_HEADER, &extra);
    if (FAILED(hr)) {
        return hr;
    }
    const DWORD startTimeCode = GetUINT32Or(type, MF_MT_MPEG_START_TIME_CODE, 0);
    if (format == FORMAT_MPEGVideo) {
        MPEG1VIDEOINFO info;
        std::memset(&info, 0, sizeof(info));
        info.hdr = MakeVideoInfoHeader(fields, 0);
        info.dwStartTimeCode = startTimeCode;
        info.cbSequenceHeader = static_cast<DWORD>(extra.size());
        // The block ends with the sequence header; the structure's one-byte array and its
        // padding are not part of it.
        const size_t fixed = offsetof(MPEG1VIDEOINFO, bSequenceHeader);
        return MakeBlock(&info, fixed, extra, fixed + extra.size(), amType);
    }
    MPEG2VIDEOINFO info;
    std::memset(&info, 0, sizeof(info));
    info.hdr = MakeVideoInfoHeader2(fields, 0);
    info.dwStartTimeCode = startTimeCode;
    info.cbSequenceHeader = static_cast<DWORD>(extra.size());
    info.dwProfile = GetUINT32Or(type, MF_MT_MPEG2_PROFILE, 0);
    info.dwLevel = GetUINT32Or(type, MF_MT_MPEG2_LEVEL, 0);
    info.dwFlags = GetUINT32Or(type, MF_MT_MPEG2_FLAGS, 0);
    // An MPEG2VIDEOINFO block is never shorter than the structure, whose first sequence
    // header element is part of it.
    const size_t fixed = offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
    const size_t size = fixed + extra.size() < sizeof(info) ? sizeof(info) : fixed + extra.size();
    std::vector<BYTE> tail(extra);
    tail.resize(size - fixed, 0);
    return MakeBlock(&info, fixed, tail, size, amType);
}

HRESULT MakeAudioBlock(IMFMediaType* type, AM_MEDIA_TYPE* amType) {
    WAVEFORMATEX* format = nullptr;
    UINT32 size = 0;
    HRESULT hr =
        MFCreateWaveFormatExFromMFMediaType(type, &format, &size, MFWaveFormatExConvertFlag_Normal);
    if (FAILED(hr)) {
        return hr;
    }
    amType->pbFormat = reinterpret_cast<BYTE*>(format);
    amType->cbFormat = size;
    return S_OK;
}

// The format type to use for GUID_NULL.
HRESULT ChooseFormat(IMFMediaType* type, REFGUID major, REFGUID subtype, GUID* format) {
    if (SUCCEEDED(type->GetGUID(MF_MT_AM_FORMAT_TYPE, format)) && *format != GUID_NULL) {
        return S_OK;
    }
    if (major == MFMediaType_Video) {
        if (subtype == MFVideoFormat_MPEG2 || subtype == MFVideoFormat_H264 ||
            subtype == MFVideoFormat_HEVC) {
            *format = FORMAT_MPEG2Video;
        } else if (subtype == MEDIASUBTYPE_MPEG1Payload) {
            *format = FORMAT_MPEGVideo;
        } else {
            const CVideoFields fields = ReadVideoFields(type, subtype);
            const bool square = fields.parNumerator == fields.parDenominator;
            *format = IsInterlaced(fields) || !square ? FORMAT_VideoInfo2 : FORMAT_VideoInfo;
        }
    } else if (major == MFMediaType_Audio) {
        *format = FORMAT_WaveFormatEx;
    } else {
        *format = FORMAT_None;
    }
    return S_OK;
}

bool IsVideoFormat(REFGUID format) {
    return format == FORMAT_VideoInfo || format == FORMAT_VideoInfo2 ||
           format == FORMAT_MPEG2Video || format == FORMAT_MPEGVideo;
}

} // namespace

STDAPI MFInitAMMediaTypeFromMFMediaType(IMFMediaType* pMFType, GUID guidFormatBlockType,
                                        AM_MEDIA_TYPE* pAMType) {
    if (pMFType == nullptr || pAMType == nullptr) {
        return E_POINTER;
    }
    std::memset(pAMType, 0, sizeof(AM_MEDIA_TYPE));
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    HRESULT hr = pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr)) {
        hr = pMFType->GetGUID(MF_MT_SUBTYPE, &subtype);
    }
    if (FAILED(hr)) {
        return hr;
    }
    GUID format = guidFormatBlockType;
    if (format == GUID_NULL) {
        ChooseFormat(pMFType, major, subtype, &format);
    }
    // A video block only for video, a wave format only for audio.
    if ((IsVideoFormat(format) && major != MFMediaType_Video) ||
        (format == FORMAT_WaveFormatEx && major != MFMediaType_Audio)) {
        return MF_E_INVALIDMEDIATYPE;
    }

    pAMType->majortype = major;
    pAMType->subtype = subtype;
    pAMType->bFixedSizeSamples = GetUINT32Or(pMFType, MF_MT_FIXED_SIZE_SAMPLES, FALSE) ? 1 : 0;
    pAMType->bTemporalCompression =
        GetUINT32Or(pMFType, MF_MT_ALL_SAMPLES_INDEPENDENT, FALSE) ? FALSE : TRUE;
    pAMType->lSampleSize = GetUINT32Or(pMFType, MF_MT_SAMPLE_SIZE, 0);
    pAMType->formattype = format;

    if (IsVideoFormat(format)) {
        hr = MakeVideoBlock(pMFType, subtype, format, pAMType);
    } else if (format == FORMAT_WaveFormatEx) {
        hr = MakeAudioBlock(pMFType, pAMType);
    } else if (format != FORMAT_None) {
        std::vector<BYTE> data;
        hr = GetBlobBytes(pMFType, MF_MT_USER_DATA, &data);
        if (SUCCEEDED(hr) && !data.empty()) {
            hr = MakeBlock(data.data(), data.size(), {}, data.size(), pAMType);
        }
    }
    if (FAILED(hr)) {
        std::memset(pAMType, 0, sizeof(AM_MEDIA_TYPE));
        return hr;
    }
    return S_OK;
}

STDAPI MFCreateAMMediaTypeFromMFMediaType(IMFMediaType* pMFType, GUID guidFormatBlockType,
                                          AM_MEDIA_TYPE** ppAMType) {
    if (ppAMType == nullptr) {
        return E_POINTER;
    }
    *ppAMType = nullptr;
    auto* record = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (record == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = MFInitAMMediaTypeFromMFMediaType(pMFType, guidFormatBlockType, record);
    if (FAILED(hr)) {
        CoTaskMemFree(record);
        return hr;
    }
    *ppAMType = record;
    return S_OK;
}

// The DirectShow representation: AM_MEDIA_TYPE_REPRESENTATION lets the conversion choose the
// format, a format type GUID asks for that format.
STDMETHODIMP CMediaType::GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) {
    if (ppvRepresentation == nullptr) {
        return E_POINTER;
    }
    *ppvRepresentation = nullptr;
    GUID format = GUID_NULL;
    if (guidRepresentation != AM_MEDIA_TYPE_REPRESENTATION) {
        if (!IsVideoFormat(guidRepresentation) && guidRepresentation != FORMAT_WaveFormatEx) {
            return MF_E_UNSUPPORTED_REPRESENTATION;
        }
        format = guidRepresentation;
    }
    AM_MEDIA_TYPE* record = nullptr;
    HRESULT hr = MFCreateAMMediaTypeFromMFMediaType(this, format, &record);
    if (SUCCEEDED(hr)) {
        *ppvRepresentation = record;
    }
    return hr;
}

STDMETHODIMP CMediaType::FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) {
    if (pvRepresentation == nullptr) {
        return E_POINTER;
    }
    auto* record = static_cast<AM_MEDIA_TYPE*>(pvRepresentation);
    CoTaskMemFree(record->pbFormat);
    if (record->pUnk != nullptr) {
        record->pUnk->Release();
    }
    CoTaskMemFree(record);
    return S_OK;
}
