// Media type acceptance and the dispatch of a media type to the video, audio and subtitle
// rules.
#include "codec/mediatype.h"

#include "codec/audiotrack.h"
#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/formatblock.h"
#include "codec/hevcconfig.h"
#include "codec/mediatyperecord.h"
#include "codec/videotrack.h"
#include "support/error.h"

#include <initializer_list>
#include <memory>

using CodecGuid::IsFourcc;

namespace {

// Bytes of the box header ahead of the avcC record that BuildAvcConfig returns.
constexpr LONG kAvcBoxHeader = 8;

// Converts the type asking for `wanted` and gives the format type of the result.
HRESULT ConvertedFormatType(IMFMediaType* type, REFGUID wanted, GUID* format) {
    AM_MEDIA_TYPE converted;
    MediaTypeInit(&converted);
    HRESULT hr = MediaTypeFromMFType(type, wanted, &converted);
    if (SUCCEEDED(hr)) {
        *format = converted.formattype;
    }
    MediaTypeFree(&converted);
    return hr;
}

bool IsAnyFourcc(REFGUID subtype, std::initializer_list<DWORD> codes) {
    if (!CodecGuid::IsFourccForm(subtype)) {
        return false;
    }
    for (DWORD code : codes) {
        if (subtype.Data1 == code) {
            return true;
        }
    }
    return false;
}

using CodecGuid::MakeFourcc;

bool IsVideoAccepted(REFGUID subtype, REFGUID format) {
    if (IsAnyFourcc(subtype, {MakeFourcc("RV10"), MakeFourcc("RV20"), MakeFourcc("RV30"),
                              MakeFourcc("RV40"), MakeFourcc("VP80"), MakeFourcc("VP90"),
                              MakeFourcc("MP4V"), MakeFourcc("mp4v"), MakeFourcc("THEO"),
                              MakeFourcc("ZTHO"), MakeFourcc("SNOW"), MakeFourcc("ZRP2")}) ||
        subtype == CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO ||
        subtype == CodecGuid::MEDIASUBTYPE_MPEG1Payload) {
        return true;
    }
    if (IsAnyFourcc(subtype, {MakeFourcc("HEVC"), MakeFourcc("H264"), MakeFourcc("AVC1"),
                              MakeFourcc("avc1")}) &&
        format == CodecGuid::FORMAT_MPEG2Video) {
        return true;
    }
    if ((subtype == CodecGuid::Avc1IsoSubtype || IsFourcc(subtype, "avc1")) &&
        format == CodecGuid::FORMAT_VideoInfo) {
        return true;
    }
    if (IsAnyFourcc(subtype, {MakeFourcc("Z264"), MakeFourcc("h264")})) {
        return false;
    }
    return CodecGuid::IsFourccForm(subtype) &&
           (format == CodecGuid::FORMAT_VideoInfo || format == CodecGuid::FORMAT_VideoInfo2 ||
            format == CodecGuid::FORMAT_MPEG2Video);
}

HRESULT CheckAudio(IMFMediaType* type, REFGUID format) {
    WAVEFORMATEX* wave = nullptr;
    UINT32 size = 0;
    HRESULT hr = WaveFormatFromMFType(type, false, &wave, &size);
    if (SUCCEEDED(hr)) {
        CoTaskMemFree(wave);
    }
    if (format == CodecGuid::VorbisHeadersFormat || format == CodecGuid::VorbisPlainFormat) {
        return S_OK;
    }
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

HRESULT CheckStreamType(IMFMediaType* type) {
    if (type == nullptr) {
        return E_POINTER;
    }
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(CodecGuid::MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr)) {
        return hr;
    }
    hr = type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        return hr;
    }

    // The format type that the type handler's conversion will give the type.
    GUID format = GUID_NULL;
    if (IsFourcc(subtype, "HEVC") &&
        FAILED(ConvertedFormatType(type, CodecGuid::FORMAT_MPEG2Video, &format))) {
        format = GUID_NULL;
    }
    if (format == GUID_NULL && FAILED(type->GetGUID(CodecGuid::MF_MT_AM_FORMAT_TYPE, &format))) {
        hr = ConvertedFormatType(type, GUID_NULL, &format);
        if (FAILED(hr)) {
            return hr;
        }
    }

    if (major == CodecGuid::MEDIATYPE_Video) {
        return IsVideoAccepted(subtype, format) ? S_OK : E_FAIL;
    }
    if (major == CodecGuid::MEDIATYPE_Audio) {
        return CheckAudio(type, format);
    }
    if (major == CodecGuid::MEDIATYPE_Text) {
        return format == CodecGuid::FORMAT_None ? S_OK : E_FAIL;
    }
    if (major == CodecGuid::SubtitleMajorType || major == CodecGuid::MEDIATYPE_AUXLine21Data) {
        return S_OK;
    }
    return E_FAIL;
}

HRESULT MapMediaType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB) {
    *annexB = false;
    const GUID& major = type.majortype;
    if (major == CodecGuid::MEDIATYPE_Video) {
        return MapVideoType(type, entry, annexB);
    }
    if (major == CodecGuid::MEDIATYPE_Audio) {
        return MapAudioType(type, entry);
    }
    if (major == CodecGuid::MEDIATYPE_Text || major == CodecGuid::SubtitleMajorType ||
        major == CodecGuid::MEDIATYPE_AUXLine21Data) {
        return MapSubtitleType(type, entry);
    }
    return E_UNEXPECTED;
}

bool HasCodecPrivateFromSample(REFGUID subtype) {
    return subtype == CodecGuid::MFVideoFormat_H264 || subtype == CodecGuid::MFVideoFormat_HEVC;
}

HRESULT CodecPrivateFromFirstSample(REFGUID subtype, const BYTE* data, DWORD length,
                                    CBaseBuffer* out) {
    const bool h264 = subtype == CodecGuid::MFVideoFormat_H264;
    const bool hevc = subtype == CodecGuid::MFVideoFormat_HEVC;
    if (!h264 && !hevc) {
        return MF_E_INVALIDMEDIATYPE;
    }
    if (data == nullptr || length > 0x7FFFFFFFu) {
        return MF_E_INVALIDMEDIATYPE;
    }
    CBuffer record;
    HRESULT hr = S_OK;
    if (h264) {
        if (length > 0) {
            hr = BuildAvcConfig(data, static_cast<LONG>(length), &record);
        }
    } else {
        hr = BuildHevcConfig(data, static_cast<LONG>(length), &record, 1);
    }
    if (hr == E_OUTOFMEMORY) {
        return hr;
    }
    // BuildAvcConfig gives the box; the record is what follows its size and type.
    const LONG skip = h264 ? kAvcBoxHeader : 0;
    if (FAILED(hr) || record.GetLength() <= skip) {
        return MF_E_INVALIDMEDIATYPE;
    }
    return out->Assign(record.GetBuffer() + skip, record.GetLength() - skip);
}
