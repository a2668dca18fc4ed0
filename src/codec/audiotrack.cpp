// Audio and subtitle track entries. Format blocks are little-endian and are read field by
// field; every length or offset found inside a block is checked against cbFormat before it is
// used, and a block that contradicts itself is refused with E_UNEXPECTED rather than trusted.
#include "codec/audiotrack.h"

#include "codec/adts.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "support/buffer.h"
#include "support/error.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kWaveFormatExSize = 18; // WAVEFORMATEX without its extra bytes
constexpr uint32_t kHeAacInfoSize = 30;    // HEAACWAVEINFO: WAVEFORMATEX and 12 bytes
constexpr uint32_t kHeAacDescriptionSize = 12;
constexpr uint16_t kExtensibleExtra = 22;     // WAVEFORMATEXTENSIBLE beyond its WAVEFORMATEX
constexpr uint32_t kExtensibleSubFormat = 24; // its SubFormat GUID
constexpr uint32_t kOpusHeadPreSkip = 10;     // little-endian 16 bits in the OpusHead
constexpr uint32_t kVorbisHeadersSize = 24;   // channels, rate, bits, three packet sizes
constexpr uint32_t kSubtitleFixedSize = 8;    // codec data offset and language field
constexpr uint32_t kSubtitleLanguageSize = 4;
constexpr uint32_t kSubtitleNameChars = 256;

constexpr uint64_t kTrackTypeAudio = 2;
constexpr uint64_t kTrackTypeSubtitle = 17;
constexpr int32_t kTrackKindAudio = 2;

// The wave format tags that have their own row in the audio rules.
constexpr uint16_t kTagPcm = 0x0001;
constexpr uint16_t kTagFloat = 0x0003;
constexpr uint16_t kTagExtensible = 0xFFFE;
constexpr uint16_t kTagMpeg = 0x0050;
constexpr uint16_t kTagMp3 = 0x0055;
constexpr uint16_t kTagAac = 0x00FF;
constexpr uint16_t kTagHeAac = 0x1610;
constexpr uint16_t kTagAc3 = 0x2000;
constexpr uint16_t kTagDts = 0x2001;
constexpr uint16_t kTagOpus = 0x704F;
constexpr uint16_t kTagTta = 0x77A1;
constexpr uint16_t kTagFlac = 0xF1AC;

// The codec ID text, stored with its terminating zero byte.
void SetCodecID(CMkvTrackEntry& entry, const char* codecID) {
    entry.m_codecID.SetText(codecID);
}

// CodecPrivate from length bytes at data; an empty range leaves it unset.
void SetCodecPrivate(CMkvTrackEntry& entry, const BYTE* data, uint32_t length) {
    if (length > 0) {
        entry.m_codecPrivate.Set(data, length);
    }
}

struct WaveFormat {
    uint16_t tag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint16_t bitsPerSample;
    uint16_t cbSize;
};

// The WAVEFORMATEX at the start of the block. False when the block is shorter than the
// structure or than the extra bytes that cbSize announces.
bool ReadWaveFormat(const CFormatBlock& block, WaveFormat* format) {
    return block.ReadUInt16(0, &format->tag) && block.ReadUInt16(2, &format->channels) &&
           block.ReadUInt32(4, &format->samplesPerSec) &&
           block.ReadUInt16(14, &format->bitsPerSample) && block.ReadUInt16(16, &format->cbSize) &&
           block.Contains(kWaveFormatExSize, format->cbSize);
}

// SamplingFrequency, Channels and BitDepth (when not 0); the Audio child is written.
void SetAudioSettings(CMkvTrackEntry& entry, const WaveFormat& format) {
    entry.m_trackKind = kTrackKindAudio;
    entry.m_audio.m_samplingFrequency.Set(static_cast<float>(format.samplesPerSec));
    entry.m_audio.m_channels.Set(format.channels);
    if (format.bitsPerSample != 0) {
        entry.m_audio.m_bitDepth.Set(format.bitsPerSample);
    }
}

// The settings, and the cbSize extra bytes behind the WAVEFORMATEX as CodecPrivate.
HRESULT AudioSettingsProcedure(const CFormatBlock& block, const WaveFormat& format,
                               CMkvTrackEntry& entry) {
    SetAudioSettings(entry, format);
    SetCodecPrivate(entry, block.At(kWaveFormatExSize, format.cbSize), format.cbSize);
    return S_OK;
}

// AAC in an HEAACWAVEINFO: the AudioSpecificConfig follows the 12 description bytes.
HRESULT HeAacProcedure(const CFormatBlock& block, const WaveFormat& format, CMkvTrackEntry& entry) {
    SetAudioSettings(entry, format);
    if (format.cbSize > kHeAacDescriptionSize) {
        const uint32_t length = format.cbSize - kHeAacDescriptionSize;
        SetCodecPrivate(entry, block.At(kHeAacInfoSize, length), length);
    }
    return S_OK;
}

// RealAudio keeps whatever follows the WAVEFORMATEX and its extra bytes.
HRESULT RealAudioProcedure(const CFormatBlock& block, const WaveFormat& format,
                           CMkvTrackEntry& entry) {
    const uint32_t headerEnd = kWaveFormatExSize + format.cbSize;
    if (block.Size() > headerEnd) {
        const uint32_t length = block.Size() - headerEnd;
        SetCodecPrivate(entry, block.At(headerEnd, length), length);
    }
    SetAudioSettings(entry, format);
    return S_OK;
}

// Any other wave format: the whole WAVEFORMATEX with its extra bytes, for an ACM decoder.
HRESULT AcmProcedure(const CFormatBlock& block, const WaveFormat& format, CMkvTrackEntry& entry) {
    SetCodecPrivate(entry, block.Data(), block.Size());
    SetAudioSettings(entry, format);
    return S_OK;
}

// Opus as Matroska players expect it: CodecDelay, the OpusHead's pre-skip (48 kHz samples
// that the decoder outputs ahead of the stream), so that they are dropped; and the 80 ms that
// the decoder must run before a seek target to converge there.
void SetOpusDelays(CMkvTrackEntry& entry) {
    constexpr uint64_t kSeekPreRoll = 80000000; // nanoseconds
    entry.m_seekPreRoll.Set(kSeekPreRoll);
    const CMkvByteArray& head = entry.m_codecPrivate.m_data;
    if (head.Length() >= kOpusHeadPreSkip + 2 && std::memcmp(head.Data(), "OpusHead", 8) == 0) {
        const uint64_t preSkip = static_cast<uint64_t>(head.Data()[kOpusHeadPreSkip]) |
                                 (static_cast<uint64_t>(head.Data()[kOpusHeadPreSkip + 1]) << 8);
        entry.m_codecDelay.Set(preSkip * 1000000000u / 48000u);
    }
}

// IEEE float samples: the float tag, or a WAVEFORMATEXTENSIBLE whose SubFormat is the float
// subtype.
bool IsFloatSamples(const CFormatBlock& block, const WaveFormat& format) {
    if (format.tag == kTagFloat) {
        return true;
    }
    if (format.tag != kTagExtensible || format.cbSize < kExtensibleExtra) {
        return false;
    }
    const BYTE* subFormat = block.At(kExtensibleSubFormat, sizeof(GUID));
    const GUID& floatSubtype = CodecGuid::MFAudioFormat_Float;
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    return subFormat != nullptr && block.ReadUInt32(kExtensibleSubFormat, &data1) &&
           block.ReadUInt16(kExtensibleSubFormat + 4, &data2) &&
           block.ReadUInt16(kExtensibleSubFormat + 6, &data3) && data1 == floatSubtype.Data1 &&
           data2 == floatSubtype.Data2 && data3 == floatSubtype.Data3 &&
           std::memcmp(subFormat + 8, floatSubtype.Data4, sizeof(floatSubtype.Data4)) == 0;
}

// The RealAudio codecs, known by their FOURCC subtypes.
bool IsRealAudio(const GUID& subtype) {
    return CodecGuid::IsFourcc(subtype, "14_4") || CodecGuid::IsFourcc(subtype, "28_8") ||
           CodecGuid::IsFourcc(subtype, "ATRC") || CodecGuid::IsFourcc(subtype, "COOK") ||
           CodecGuid::IsFourcc(subtype, "DNET") || CodecGuid::IsFourcc(subtype, "SIPR");
}

// The layer field of an MPEG1WAVEFORMAT (fwHeadLayer, after the WAVEFORMATEX): 1, 2 or 4 for
// layers 1, 2 and 3; 0 without one.
uint16_t MpegHeadLayer(const CFormatBlock& block, const WaveFormat& format) {
    uint16_t layer = 0;
    if (format.cbSize < 2 || !block.ReadUInt16(kWaveFormatExSize, &layer)) {
        return 0;
    }
    return layer == 1 || layer == 2 || layer == 4 ? layer : 0;
}

const char* MpegLayerCodecId(const CFormatBlock& block, const WaveFormat& format) {
    switch (MpegHeadLayer(block, format)) {
    case 2:
        return "A_MPEG/L2";
    case 4:
        return "A_MPEG/L3";
    default:
        return "A_MPEG/L1"; // the first frame may still tell otherwise
    }
}

HRESULT MapWaveFormat(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    WaveFormat format;
    if (!ReadWaveFormat(block, &format)) {
        return E_UNEXPECTED;
    }
    if (format.tag == kTagAac && block.Size() >= 20) {
        SetCodecID(entry, "A_AAC");
        return AudioSettingsProcedure(block, format, entry);
    }
    if (format.tag == kTagHeAac && block.Size() >= 32) {
        SetCodecID(entry, "A_AAC");
        return HeAacProcedure(block, format, entry);
    }
    if (format.tag == kTagMpeg) {
        SetCodecID(entry, MpegLayerCodecId(block, format));
        return AudioSettingsProcedure(block, format, entry);
    }
    static const struct {
        uint16_t tag;
        const char* codecID;
    } kTagRows[] = {{kTagMp3, "A_MPEG/L3"}, {kTagAc3, "A_AC3"},   {kTagDts, "A_DTS"},
                    {kTagTta, "A_TTA1"},    {kTagFlac, "A_FLAC"}, {kTagOpus, "A_OPUS"}};
    for (const auto& row : kTagRows) {
        if (format.tag == row.tag) {
            SetCodecID(entry, row.codecID);
            const HRESULT hr = AudioSettingsProcedure(block, format, entry);
            if (SUCCEEDED(hr) && format.tag == kTagOpus) {
                SetOpusDelays(entry);
            }
            return hr;
        }
    }
    if (IsRealAudio(type.subtype)) {
        // The FOURCC's characters, first in the lowest byte.
        const uint32_t fourcc = type.subtype.Data1;
        char codecID[16];
        std::snprintf(codecID, sizeof(codecID), "A_REAL/%c%c%c%c", static_cast<char>(fourcc & 0xFF),
                      static_cast<char>((fourcc >> 8) & 0xFF),
                      static_cast<char>((fourcc >> 16) & 0xFF),
                      static_cast<char>((fourcc >> 24) & 0xFF));
        SetCodecID(entry, codecID);
        return RealAudioProcedure(block, format, entry);
    }
    if (format.tag == kTagPcm) {
        SetCodecID(entry, "A_PCM/INT/LIT");
        return AudioSettingsProcedure(block, format, entry);
    }
    if (IsFloatSamples(block, format) &&
        (format.bitsPerSample == 32 || format.bitsPerSample == 64)) {
        // Little-endian IEEE floats, as Matroska's float PCM codec ID carries them.
        SetCodecID(entry, "A_PCM/FLOAT/IEEE");
        SetAudioSettings(entry, format);
        return S_OK;
    }
    SetCodecID(entry, "A_MS/ACM");
    return AcmProcedure(block, format, entry);
}

// Vorbis described by channel count and rate only; the headers come in-band or not at all.
HRESULT MapVorbisPlain(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    uint16_t channels = 0;
    int32_t rate = 0;
    if (!block.ReadUInt16(0, &channels) || !block.ReadInt32(4, &rate)) {
        return E_UNEXPECTED;
    }
    SetCodecID(entry, "A_VORBIS");
    entry.m_trackKind = kTrackKindAudio;
    entry.m_audio.m_samplingFrequency.Set(static_cast<float>(rate));
    entry.m_audio.m_channels.Set(channels);
    return S_OK;
}

// Vorbis with its three header packets in the block, laced into CodecPrivate.
HRESULT MapVorbisHeaders(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    uint32_t channels = 0;
    uint32_t rate = 0;
    uint32_t bits = 0;
    uint32_t sizes[3] = {};
    if (!block.ReadUInt32(0, &channels) || !block.ReadUInt32(4, &rate) ||
        !block.ReadUInt32(8, &bits) || !block.ReadUInt32(12, &sizes[0]) ||
        !block.ReadUInt32(16, &sizes[1]) || !block.ReadUInt32(20, &sizes[2])) {
        return E_UNEXPECTED;
    }
    // Summed in 64 bits: three 32-bit sizes can wrap a 32-bit sum into something small.
    const uint64_t total = static_cast<uint64_t>(sizes[0]) + sizes[1] + sizes[2];
    const BYTE* first = block.At(kVorbisHeadersSize, total);
    if (first == nullptr) {
        return E_UNEXPECTED;
    }
    // The laced headers are exactly what the Matroska Vorbis codec ID carries; an ID of our
    // own would leave readers that match IDs exactly without a decoder.
    SetCodecID(entry, "A_VORBIS");
    entry.m_trackKind = kTrackKindAudio;
    entry.m_audio.m_samplingFrequency.Set(static_cast<float>(rate));
    entry.m_audio.m_channels.Set(channels);
    if (bits != 0) {
        entry.m_audio.m_bitDepth.Set(bits);
    }
    CBuffer record;
    const HRESULT hr = BuildVorbisHeaderRecord(first, sizes[0], first + sizes[0], sizes[1],
                                               first + sizes[0] + sizes[1], sizes[2], &record);
    if (FAILED(hr)) {
        return hr;
    }
    SetCodecPrivate(entry, record.GetBuffer(), static_cast<uint32_t>(record.GetLength()));
    return S_OK;
}

// AC-3 and E-AC-3, whose subtypes are no wave format tags: the rate and channel count from
// the media type's attributes, else from a WAVEFORMATEX if the record has one. Decoders find
// everything else in the frames, so there is no CodecPrivate.
HRESULT MapDolbyAudio(const AM_MEDIA_TYPE& type, IMFMediaType* attributes, const char* codecID,
                      CMkvTrackEntry& entry) {
    SetCodecID(entry, codecID);
    uint32_t rate = 0;
    uint32_t channels = 0;
    if (type.formattype == CodecGuid::FORMAT_WaveFormatEx) {
        const CFormatBlock block(type);
        uint16_t blockChannels = 0;
        if (block.ReadUInt16(2, &blockChannels) && block.ReadUInt32(4, &rate)) {
            channels = blockChannels;
        }
    }
    if (attributes != nullptr) {
        UINT32 value = 0;
        if (SUCCEEDED(attributes->GetUINT32(CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND, &value))) {
            rate = value;
        }
        if (SUCCEEDED(attributes->GetUINT32(CodecGuid::MF_MT_AUDIO_NUM_CHANNELS, &value))) {
            channels = value;
        }
    }
    entry.m_trackKind = kTrackKindAudio;
    if (rate != 0) {
        entry.m_audio.m_samplingFrequency.Set(static_cast<float>(rate));
    }
    if (channels != 0) {
        entry.m_audio.m_channels.Set(channels);
    }
    return S_OK;
}

HRESULT MapAudio(const AM_MEDIA_TYPE& type, IMFMediaType* attributes, CMkvTrackEntry& entry) {
    entry.m_trackType.Set(kTrackTypeAudio);
    if (type.subtype == CodecGuid::MFAudioFormat_Dolby_AC3 ||
        type.subtype == CodecGuid::MFAudioFormat_Dolby_AC3_SPDIF) {
        return MapDolbyAudio(type, attributes, "A_AC3", entry);
    }
    if (type.subtype == CodecGuid::MFAudioFormat_Dolby_DDPlus) {
        return MapDolbyAudio(type, attributes, "A_EAC3", entry);
    }
    if (type.formattype == CodecGuid::FORMAT_WaveFormatEx) {
        return MapWaveFormat(type, entry);
    }
    if (type.formattype == CodecGuid::VorbisPlainFormat) {
        return MapVorbisPlain(type, entry);
    }
    if (type.formattype == CodecGuid::VorbisHeadersFormat) {
        return MapVorbisHeaders(type, entry);
    }
    return E_UNEXPECTED;
}

// The SubtitleFormatBlock: codec data offset, language, track name, codec data.
HRESULT ReadSubtitleFormatBlock(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    const CFormatBlock block(type);
    uint32_t offset = 0;
    if (!block.Contains(0, kSubtitleFixedSize) || !block.ReadUInt32(0, &offset) ||
        !block.Contains(offset, 0)) {
        return E_UNEXPECTED;
    }

    // The language: up to its zero byte, never beyond its four-byte field.
    const BYTE* field = block.At(4, kSubtitleLanguageSize);
    char language[kSubtitleLanguageSize + 1] = {};
    for (uint32_t i = 0; i < kSubtitleLanguageSize && field[i] != 0; ++i) {
        language[i] = static_cast<char>(field[i]);
    }

    // The name: up to its zero character, never beyond its 256-character field. A block
    // that ends inside the text, before its terminator, is cut short. A block of only the
    // fixed part has no name.
    std::basic_string<WCHAR> name;
    if (block.Size() > kSubtitleFixedSize) {
        bool terminated = false;
        uint32_t i = 0;
        uint16_t ch = 0;
        for (; i < kSubtitleNameChars && block.ReadUInt16(kSubtitleFixedSize + 2 * i, &ch); ++i) {
            if (ch == 0) {
                terminated = true;
                break;
            }
            name.push_back(static_cast<WCHAR>(ch));
        }
        if (!terminated && i < kSubtitleNameChars) {
            return E_UNEXPECTED;
        }
    }

    entry.m_language.Set(language);
    entry.m_name.Set(name.c_str());
    if (offset != 0) {
        const uint32_t length = block.Size() - offset;
        SetCodecPrivate(entry, block.At(offset, length), length);
    }
    return S_OK;
}

HRESULT MapSubtitle(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    entry.m_trackType.Set(kTrackTypeSubtitle);
    if (type.majortype == CodecGuid::MEDIATYPE_Text) {
        if (type.formattype != CodecGuid::FORMAT_None) {
            return E_UNEXPECTED;
        }
        SetCodecID(entry, "S_TEXT/ASCII");
        return S_OK;
    }
    if (type.majortype == CodecGuid::SubtitleMajorType) {
        static const struct {
            const GUID* subtype;
            const char* codecID;
        } kSubtitleRows[] = {{&CodecGuid::SubtitleUtf8Subtype, "S_TEXT/UTF8"},
                             {&CodecGuid::SubtitleSsaSubtype, "S_TEXT/SSA"},
                             {&CodecGuid::SubtitleAssSubtype, "S_TEXT/ASS"},
                             {&CodecGuid::SubtitleUsfSubtype, "S_TEXT/USF"},
                             {&CodecGuid::SubtitleVobSubSubtype, "S_VOBSUB"}};
        for (const auto& row : kSubtitleRows) {
            if (type.subtype == *row.subtype) {
                SetCodecID(entry, row.codecID);
                return ReadSubtitleFormatBlock(type, entry);
            }
        }
        return E_UNEXPECTED;
    }
    if (type.majortype == CodecGuid::MEDIATYPE_AUXLine21Data) {
        if (type.subtype != CodecGuid::MEDIASUBTYPE_Line21_BytePairs) {
            return E_UNEXPECTED;
        }
        SetCodecID(entry, "S_LINE21");
        return S_OK;
    }
    return E_UNEXPECTED;
}

} // namespace

HRESULT MapAudioType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, IMFMediaType* attributes) {
    try {
        return MapAudio(type, attributes, entry);
    } catch (...) {
        return HResultFromCurrentException();
    }
}

HRESULT MapSubtitleType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    try {
        return MapSubtitle(type, entry);
    } catch (...) {
        return HResultFromCurrentException();
    }
}

HRESULT CompleteAacFraming(const AM_MEDIA_TYPE& record, IMFMediaType* attributes,
                           CMkvTrackEntry& entry, bool* adts) {
    *adts = false;
    const AacPayload payload = AacPayloadOf(record, attributes);
    if (payload == AacPayload::Raw) {
        return S_OK;
    }
    if (payload == AacPayload::Other) {
        return MF_E_INVALIDMEDIATYPE;
    }
    *adts = true;
    // A HEAACWAVEINFO without a config is too short for the AAC row and became an ACM track,
    // with the whole block as its CodecPrivate.
    static const char kAac[] = "A_AAC";
    const CMkvByteArray& id = entry.m_codecID.m_data;
    // The ID may be held with its terminating zero byte.
    const bool isAac = (id.Length() == sizeof(kAac) - 1 ||
                        (id.Length() == sizeof(kAac) && id.Data()[sizeof(kAac) - 1] == 0)) &&
                       std::memcmp(id.Data(), kAac, sizeof(kAac) - 1) == 0;
    if (!isAac) {
        SetCodecID(entry, kAac);
        entry.m_codecPrivate.Set(nullptr, 0);
    }
    return entry.m_codecPrivate.m_data.Empty() ? E_PENDING : S_OK;
}

bool MpegLayerFromFirstFrame(const AM_MEDIA_TYPE& type) {
    if (type.formattype != CodecGuid::FORMAT_WaveFormatEx) {
        return false;
    }
    const CFormatBlock block(type);
    WaveFormat format;
    return ReadWaveFormat(block, &format) && format.tag == kTagMpeg &&
           MpegHeadLayer(block, format) == 0;
}

const char* MpegAudioCodecId(const BYTE* frame, DWORD length) {
    // Eleven sync bits, the version (2 bits, 01 reserved), the layer (2 bits, 00 reserved).
    if (frame == nullptr || length < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0 ||
        ((frame[1] >> 3) & 3) == 1) {
        return nullptr;
    }
    switch ((frame[1] >> 1) & 3) {
    case 3:
        return "A_MPEG/L1";
    case 2:
        return "A_MPEG/L2";
    case 1:
        return "A_MPEG/L3";
    default:
        return nullptr;
    }
}
