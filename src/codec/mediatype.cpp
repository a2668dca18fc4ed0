// Media type acceptance and the dispatch of a media type to the video, audio and subtitle
// rules.
#include "codec/mediatype.h"

#include "codec/adts.h"
#include "codec/audiotrack.h"
#include "codec/av1config.h"
#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/formatblock.h"
#include "codec/hevcconfig.h"
#include "codec/mediatyperecord.h"
#include "codec/subtitletrack.h"
#include "codec/trackidentity.h"
#include "codec/videotrack.h"
#include "support/error.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

using CodecGuid::IsFourcc;

namespace {

// Bytes of the box header ahead of the avcC record that BuildAvcConfig returns.
constexpr LONG kAvcBoxHeader = 8;

// Converts the type asking for `wanted` and gives the format type of the result.
HRESULT ConvertedFormatType(IMFMediaType* type, REFGUID wanted, GUID* format) {
    // The converted record serves just to learn the format type, and is freed on success and
    // failure alike.
    AM_MEDIA_TYPE converted;
    MediaTypeInit(&converted);
    HRESULT hr = MediaTypeFromMFType(type, wanted, &converted);
    if (SUCCEEDED(hr)) {
        *format = converted.formattype;
    }
    MediaTypeFree(&converted);
    return hr;
}

// Whether a WAVEFORMATEX describes the audio type: S_OK, or the conversion's failure.
HRESULT CheckWaveFormat(IMFMediaType* type) {
    WAVEFORMATEX* wave = nullptr;
    UINT32 size = 0;
    // The result code is the answer; the wave block itself is a by-product and is released at
    // once.
    const HRESULT hr = WaveFormatFromMFType(type, false, &wave, &size);
    if (SUCCEEDED(hr)) {
        CoTaskMemFree(wave);
    }
    return hr;
}

// The record, by the first rule that yields one (see ConvertStreamType).
HRESULT ConvertRecord(IMFMediaType* type, REFGUID major, REFGUID subtype, bool declared,
                      REFGUID declaredFormat, HRESULT waveFormat, AM_MEDIA_TYPE* record) {
    // HEVC ignores a declared format type here, and a failure of this conversion is final for the
    // record: none of the later rules is tried.
    if (IsFourcc(subtype, "HEVC")) {
        return MediaTypeFromMFType(type, CodecGuid::FORMAT_MPEG2Video, record);
    }
    if (declared) {
        const HRESULT hr = MediaTypeFromMFType(type, declaredFormat, record);
        if (SUCCEEDED(hr)) {
            return hr;
        }
        // Clears whatever the failed attempt put in the record before another rule fills it.
        MediaTypeFree(record);
        MediaTypeInit(record);
    }
    if (major == CodecGuid::MEDIATYPE_Audio && IsAudioWithoutWaveTag(subtype)) {
        // AC-3 and E-AC-3: no wave format tag, so the record is made here.
        return InitAudioRecordWithoutWaveTag(type, record);
    }
    if (major == CodecGuid::MEDIATYPE_Audio && SUCCEEDED(waveFormat)) {
        return MediaTypeFromMFType(type, CodecGuid::FORMAT_WaveFormatEx, record);
    }
    // The conversion chooses the format type from the media type.
    return MediaTypeFromMFType(type, GUID_NULL, record);
}

// Compares just Data1, which identifies a subtype only when the rest of the GUID has the FOURCC
// form, hence the test first. The match is case-sensitive: "H264" and "h264" are different codes.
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

// The rules run from specific to general, and their order matters. The first group passes with
// whatever format type it has, the next two tie AVC and HEVC subtypes to particular format types,
// and the last admits other FOURCC subtypes with one of three video format types.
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
    // Must stand before the general rule, which would otherwise accept these two codes with a
    // video format type. "H264" is not listed, so with FORMAT_VideoInfo2 it passes through to that
    // rule and is accepted.
    if (IsAnyFourcc(subtype, {MakeFourcc("Z264"), MakeFourcc("h264")})) {
        return false;
    }
    return CodecGuid::IsFourccForm(subtype) &&
           (format == CodecGuid::FORMAT_VideoInfo || format == CodecGuid::FORMAT_VideoInfo2 ||
            format == CodecGuid::FORMAT_MPEG2Video);
}

HRESULT CheckAudio(IMFMediaType* type, REFGUID format, HRESULT waveFormat) {
    if (AacPayloadOf(type) == AacPayload::Other) {
        return MF_E_INVALIDMEDIATYPE; // ADIF and LOAS framing are not written
    }
    // These two Vorbis format types pass even when no WAVEFORMATEX could be made from the type;
    // other audio is refused with that conversion's own failure.
    if (format == CodecGuid::VorbisHeadersFormat || format == CodecGuid::VorbisPlainFormat) {
        return S_OK;
    }
    return FAILED(waveFormat) ? waveFormat : S_OK;
}

// The verdict, given the record's conversion (see ConvertStreamType).
HRESULT CheckStreamType(IMFMediaType* type, REFGUID major, REFGUID subtype, bool declared,
                        REFGUID declaredFormat, HRESULT waveFormat, HRESULT converted,
                        const AM_MEDIA_TYPE& record) {
    // Returned without looking at the conversion result, so a failure to make the record shows up
    // in ConvertStreamType's converted value and not in the verdict.
    if (major == CodecGuid::MEDIATYPE_Audio && IsAudioWithoutWaveTag(subtype)) {
        return S_OK; // their record is made whatever the type declares
    }
    // The format type: of the FORMAT_MPEG2Video conversion of "HEVC" when it succeeded; else
    // the declared one as it stands; else the conversion's own choice, which without a
    // declared format type is the record's conversion for every other subtype.
    const bool hevc = IsFourcc(subtype, "HEVC");
    GUID format = GUID_NULL;
    if (hevc && SUCCEEDED(converted)) {
        format = record.formattype;
    }
    // HEVC also arrives here after a failed conversion. With FORMAT_VideoInfo declared, that
    // becomes the format, IsVideoAccepted takes it by its last rule, and the verdict is S_OK
    // although there is no record.
    if (format == GUID_NULL) {
        if (declared) {
            format = declaredFormat;
        } else if (hevc) {
            const HRESULT hr = ConvertedFormatType(type, GUID_NULL, &format);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (FAILED(converted)) {
            return converted;
        } else {
            format = record.formattype;
        }
    }

    if (major == CodecGuid::MEDIATYPE_Video) {
        return IsVideoAccepted(subtype, format) ? S_OK : E_FAIL;
    }
    if (major == CodecGuid::MEDIATYPE_Audio) {
        return CheckAudio(type, format, waveFormat);
    }
    if (major == CodecGuid::MEDIATYPE_Text) {
        return format == CodecGuid::FORMAT_None ? S_OK : E_FAIL;
    }
    if (major == CodecGuid::SubtitleMajorType || major == CodecGuid::MEDIATYPE_AUXLine21Data) {
        return S_OK;
    }
    if (major == CodecGuid::MFMediaType_Subtitle) {
        return IsWindowsSubtitleFormat(subtype) ? S_OK : E_FAIL;
    }
    return E_FAIL;
}

} // namespace

bool IsAudioWithoutWaveTag(REFGUID subtype) {
    return subtype == CodecGuid::MFAudioFormat_Dolby_AC3 ||
           subtype == CodecGuid::MFAudioFormat_Dolby_DDPlus;
}

// Builds an 18-byte WAVEFORMATEX from the type's attributes and hands it to the record, whose
// owner releases it with MediaTypeFree. The record must hold no format block on entry, because
// pbFormat is overwritten without being freed. The record is written only after the allocation has
// succeeded, so the failure paths leave it as it was.
HRESULT InitAudioRecordWithoutWaveTag(IMFMediaType* type, AM_MEDIA_TYPE* record) {
    if (type == nullptr || record == nullptr) {
        return E_POINTER;
    }
    GUID subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        return hr;
    }
    if (!IsAudioWithoutWaveTag(subtype)) {
        return E_INVALIDARG;
    }
    // A missing or unreadable attribute counts as 0, so an incomplete type still yields a record.
    auto get = [type](REFGUID key) {
        UINT32 value = 0;
        return SUCCEEDED(type->GetUINT32(key, &value)) ? value : 0u;
    };
    // AC-3 keeps the tag that DirectShow gave it; E-AC-3 has none.
    const uint16_t tag = subtype == CodecGuid::MFAudioFormat_Dolby_AC3 ? 0x2000 : 0x0000;
    const UINT32 channels = get(CodecGuid::MF_MT_AUDIO_NUM_CHANNELS);
    const UINT32 fields[] = {get(CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND),
                             get(CodecGuid::MF_MT_AUDIO_AVG_BYTES_PER_SECOND)};
    const UINT32 blockAlign = get(CodecGuid::MF_MT_AUDIO_BLOCK_ALIGNMENT);
    constexpr ULONG kSize = 18;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kSize));
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Little-endian, field by field: wFormatTag, nChannels, nSamplesPerSec,
    // nAvgBytesPerSec, nBlockAlign, wBitsPerSample, cbSize.
    std::memset(block, 0, kSize);
    // Writes the lowest byte first: the AC-3 tag 0x2000 is stored as 0x00, 0x20.
    auto put = [block](size_t offset, UINT32 value, size_t bytes) {
        for (size_t i = 0; i < bytes; ++i) {
            block[offset + i] = static_cast<BYTE>(value >> (8 * i));
        }
    };
    put(0, tag, 2);
    // A count that does not fit 16 bits is stored as 0, since cutting it off would give a
    // plausible wrong number: 0x10002 would become 2.
    put(2, channels > 0xFFFF ? 0 : channels, 2);
    put(4, fields[0], 4);
    put(8, fields[1], 4);
    // The last two fields, at offsets 14 and 16, keep the zeros from memset.
    put(12, blockAlign > 0xFFFF ? 0 : blockAlign, 2);
    record->majortype = CodecGuid::MEDIATYPE_Audio;
    record->subtype = subtype;
    record->bFixedSizeSamples = FALSE;
    record->bTemporalCompression = FALSE;
    record->lSampleSize = 0;
    record->formattype = CodecGuid::FORMAT_WaveFormatEx;
    record->cbFormat = kSize;
    record->pbFormat = block;
    return S_OK;
}

// Gives two answers that may differ: the return value says whether the stream type is accepted,
// and converted says whether the record could be made. A caller needs both to succeed before using
// the record, which is left initialised and empty if either fails.
HRESULT ConvertStreamType(IMFMediaType* type, AM_MEDIA_TYPE* record, HRESULT* converted) {
    // Set before the pointer tests, so a caller that passed a null type or record finds the
    // failure here too.
    if (converted != nullptr) {
        *converted = E_POINTER;
    }
    if (type == nullptr || record == nullptr || converted == nullptr) {
        return E_POINTER;
    }
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    HRESULT hr = type->GetGUID(CodecGuid::MF_MT_MAJOR_TYPE, &major);
    if (SUCCEEDED(hr)) {
        hr = type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype);
    }
    if (FAILED(hr)) {
        *converted = hr;
        return hr;
    }
    GUID declaredFormat = GUID_NULL;
    const bool declared =
        SUCCEEDED(type->GetGUID(CodecGuid::MF_MT_AM_FORMAT_TYPE, &declaredFormat));
    // For other major types the failure is a mere filler: ConvertRecord and CheckStreamType
    // consult this value for audio alone.
    const HRESULT waveFormat =
        major == CodecGuid::MEDIATYPE_Audio ? CheckWaveFormat(type) : MF_E_INVALIDMEDIATYPE;

    *converted = ConvertRecord(type, major, subtype, declared, declaredFormat, waveFormat, record);
    hr = CheckStreamType(type, major, subtype, declared, declaredFormat, waveFormat, *converted,
                         *record);
    // An accepted type whose conversion failed also has its record cleared, so no partly filled
    // record gets out.
    if (FAILED(hr) || FAILED(*converted)) {
        MediaTypeFree(record);
        MediaTypeInit(record);
    }
    return hr;
}

namespace {

// Picks the mapper by major type. Just the video mapper receives annexB, so for the others it
// keeps the false that MapMediaType set; a major type outside these groups gives E_UNEXPECTED.
HRESULT MapByMajorType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB,
                       IMFMediaType* attributes) {
    const GUID& major = type.majortype;
    if (major == CodecGuid::MEDIATYPE_Video) {
        return MapVideoType(type, entry, annexB, attributes);
    }
    if (major == CodecGuid::MEDIATYPE_Audio) {
        return MapAudioType(type, entry, attributes);
    }
    if (major == CodecGuid::MEDIATYPE_Text || major == CodecGuid::SubtitleMajorType ||
        major == CodecGuid::MEDIATYPE_AUXLine21Data) {
        return MapSubtitleType(type, entry);
    }
    if (major == CodecGuid::MFMediaType_Subtitle) {
        return MapWindowsSubtitleType(type, entry, attributes);
    }
    return E_UNEXPECTED;
}

} // namespace

HRESULT MapMediaType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB,
                     IMFMediaType* attributes) {
    *annexB = false;
    const HRESULT hr = MapByMajorType(type, entry, annexB, attributes);
    // E_PENDING counts as a mapped entry here and receives its identity like a success, but is
    // still returned so that the caller can tell the two apart.
    if (SUCCEEDED(hr) || hr == E_PENDING) {
        ApplyTrackIdentity(attributes, entry);
    }
    return hr;
}

bool IsWebmTrack(const CMkvTrackEntry& entry) {
    const CMkvByteArray& id = entry.m_codecID.m_data;
    // The ID is held with its terminating zero byte.
    std::string text;
    // Stops at the zero byte or at the stored length, whichever comes first, so an empty ID gives
    // an empty text and matches nothing.
    for (uint32_t i = 0; i < id.Length() && id.Data()[i] != 0; ++i) {
        text.push_back(static_cast<char>(id.Data()[i]));
    }
    for (const char* webm : {"V_VP8", "V_VP9", "V_AV1", "A_OPUS", "A_VORBIS", "S_TEXT/WEBVTT"}) {
        if (text == webm) {
            return true;
        }
    }
    return false;
}

// The gate for both CCodecFraming and CodecPrivateFromFirstSample; a subtype added here also needs
// its own branch there, because what is neither H.264 nor HEVC is treated as AV1.
bool HasCodecPrivateFromSample(REFGUID subtype) {
    return subtype == CodecGuid::MFVideoFormat_H264 || subtype == CodecGuid::MFVideoFormat_HEVC ||
           subtype == CodecGuid::MFVideoFormat_AV1;
}

// Builds into a local buffer and assigns to out at the end, so a sample that yields no record
// leaves out untouched. E_OUTOFMEMORY is passed on as it is, while other builder failures become
// MF_E_INVALIDMEDIATYPE; the caller throws on the first and gives up the track on the second.
HRESULT CodecPrivateFromFirstSample(REFGUID subtype, const BYTE* data, DWORD length,
                                    CBaseBuffer* out) {
    const bool h264 = subtype == CodecGuid::MFVideoFormat_H264;
    const bool hevc = subtype == CodecGuid::MFVideoFormat_HEVC;
    // The limit is the largest LONG: the casts below would turn a greater length negative.
    if (!HasCodecPrivateFromSample(subtype) || data == nullptr || length > 0x7FFFFFFFu) {
        return MF_E_INVALIDMEDIATYPE;
    }
    CBuffer record;
    HRESULT hr = S_OK;
    if (!h264 && !hevc) {
        // AV1: the sequence header OBU of a key frame.
        hr = BuildAv1Config(data, length, &record);
        if (hr == E_OUTOFMEMORY) {
            return hr;
        }
        // Tests for S_OK itself, so another success code is refused as well, as is an empty
        // record.
        if (hr != S_OK || record.GetLength() == 0) {
            return MF_E_INVALIDMEDIATYPE;
        }
        return out->Assign(record.GetBuffer(), record.GetLength());
    }
    if (h264) {
        // An empty H.264 sample skips the builder and is refused below by its empty record.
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
    // For H.264 a box of 8 bytes or fewer has no content and is refused, while one of 45 bytes
    // gives a record of 37. For HEVC the skip is 0, so this refuses just an empty record.
    if (FAILED(hr) || record.GetLength() <= skip) {
        return MF_E_INVALIDMEDIATYPE;
    }
    return out->Assign(record.GetBuffer() + skip, record.GetLength() - skip);
}
