// Media type acceptance and track setup: the two operations of the multiplexer input that
// decide what a stream may carry and turn its media type into a track entry.
#include "codec/audiotrack.h"
#include "codec/codecguids.h"
#include "codec/mediatyperecord.h"
#include "codec/trackuid.h"
#include "codec/videotrack.h"
#include "mux/zrmkvmuxinputpin.h"
#include "support/error.h"

#ifndef _WIN32
#include "platform/posix/mfaudioformat.h"
#endif

#include <initializer_list>
#include <memory>

using CodecGuid::IsFourcc;

namespace {

// Converts the type asking for `wanted` and gives the format type of the result.
HRESULT ConvertedFormatType(IMFMediaType* type, REFGUID wanted, GUID* format) {
    AM_MEDIA_TYPE converted;
    MediaTypeInit(&converted);
    HRESULT hr = MFInitAMMediaTypeFromMFMediaType(type, wanted, &converted);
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
    HRESULT hr =
        MFCreateWaveFormatExFromMFMediaType(type, &wave, &size, MFWaveFormatExConvertFlag_Normal);
    if (SUCCEEDED(hr)) {
        CoTaskMemFree(wave);
    }
    if (format == CodecGuid::VorbisHeadersFormat || format == CodecGuid::VorbisPlainFormat) {
        return S_OK;
    }
    return FAILED(hr) ? hr : S_OK;
}

} // namespace

HRESULT CZRMkvMuxInputPin::CheckMediaType(IMFMediaType* type) {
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

HRESULT CZRMkvMuxInputPin::CompleteMediaType() {
    m_annexB = false;
    m_codecPrivateState = 0;
    HRESULT hr = S_OK;
    try {
        m_trackEntry.reset();
        m_trackEntry = std::make_unique<CMkvTrackEntry>();
        m_trackEntry->m_trackNumber.Set(m_trackNumber);
        m_trackEntry->m_trackUID.Set(NewTrackUID());
        m_trackEntry->m_minCache.Set(1);
        m_trackEntry->m_maxCache.Set(1);

        const GUID& major = m_mediaType.majortype;
        if (major == CodecGuid::MEDIATYPE_Video) {
            hr = CompleteVideoType(*this);
        } else if (major == CodecGuid::MEDIATYPE_Audio) {
            hr = CompleteAudioType(*this);
        } else if (major == CodecGuid::MEDIATYPE_Text || major == CodecGuid::SubtitleMajorType ||
                   major == CodecGuid::MEDIATYPE_AUXLine21Data) {
            hr = CompleteSubtitleType(*this);
        } else {
            hr = E_UNEXPECTED;
        }
    } catch (...) {
        hr = HResultFromCurrentException();
    }
    if (hr == E_PENDING) {
        // CodecPrivate will come from the first sample.
        m_codecPrivateState = 1;
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    m_codecPrivateState = 2;
    return S_OK;
}
