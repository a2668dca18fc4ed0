// Audio media type to WAVEFORMATEX. Which attribute feeds which field:
//   wFormatTag       the subtype's first field (the subtype must be a wave format tag)
//   nChannels        MF_MT_AUDIO_NUM_CHANNELS
//   nSamplesPerSec   MF_MT_AUDIO_SAMPLES_PER_SECOND
//   nAvgBytesPerSec  MF_MT_AUDIO_AVG_BYTES_PER_SECOND (PCM and float without it:
//                    nSamplesPerSec x nBlockAlign)
//   nBlockAlign      MF_MT_AUDIO_BLOCK_ALIGNMENT (PCM and float without it: whole bytes per
//                    sample x nChannels)
//   wBitsPerSample   MF_MT_AUDIO_BITS_PER_SAMPLE
//   extra bytes      MF_MT_USER_DATA, as it stands (for AAC the HEAACWAVEINFO fields after the
//                    WAVEFORMATEX and the AudioSpecificConfig; for Opus the OpusHead)
// and, for WAVEFORMATEXTENSIBLE, Samples from MF_MT_AUDIO_VALID_BITS_PER_SAMPLE (else
// wBitsPerSample), dwChannelMask from MF_MT_AUDIO_CHANNEL_MASK (else 0, no assignment),
// SubFormat the subtype; the user data then follows the extensible part.
// A missing numeric attribute counts as 0.
#include "codec/blockwriter.h"
#include "codec/codecguids.h"
#include "codec/formatblock.h"

namespace {

constexpr WORD kTagUnknown = 0x0000;
constexpr WORD kTagPcm = 0x0001;
constexpr WORD kTagFloat = 0x0003;
constexpr WORD kTagExtensible = 0xFFFE;
constexpr UINT32 kSpeakerFrontLeft = 0x1;
constexpr UINT32 kSpeakerFrontRight = 0x2;
constexpr UINT32 kSpeakerFrontCenter = 0x4;

constexpr size_t kWaveFormatSize = 18; // WAVEFORMATEX
constexpr size_t kExtensibleSize = 40; // WAVEFORMATEXTENSIBLE

bool HasUINT32(IMFMediaType* type, REFGUID key, UINT32* value) {
    return SUCCEEDED(type->GetUINT32(key, value));
}

UINT32 GetUINT32Or(IMFMediaType* type, REFGUID key, UINT32 fallback) {
    UINT32 value = 0;
    return HasUINT32(type, key, &value) ? value : fallback;
}

// The plain structure cannot describe more than two channels, a container wider than its
// valid bits, or a speaker layout other than the usual mono or stereo one.
bool NeedsExtensible(IMFMediaType* type, WORD tag, UINT32 channels, UINT32 bits) {
    if (tag != kTagPcm && tag != kTagFloat) {
        return false;
    }
    if (channels > 2) {
        return true;
    }
    UINT32 validBits = 0;
    if (HasUINT32(type, CodecGuid::MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, &validBits) &&
        validBits != bits) {
        return true;
    }
    UINT32 mask = 0;
    if (HasUINT32(type, CodecGuid::MF_MT_AUDIO_CHANNEL_MASK, &mask)) {
        const UINT32 usual =
            channels == 1 ? kSpeakerFrontCenter : (kSpeakerFrontLeft | kSpeakerFrontRight);
        return mask != usual;
    }
    return false;
}

HRESULT BuildWaveFormat(IMFMediaType* type, bool forceExtensible, WAVEFORMATEX** format,
                        UINT32* size) {
    GUID major = GUID_NULL;
    HRESULT hr = type->GetGUID(CodecGuid::MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr)) {
        return hr;
    }
    if (major != CodecGuid::MEDIATYPE_Audio) {
        return MF_E_INVALIDMEDIATYPE;
    }
    GUID subtype = GUID_NULL;
    hr = type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        return hr;
    }
    // A wave format tag is a FOURCC-form subtype whose first field fits 16 bits.
    if (!CodecGuid::IsFourccForm(subtype) || subtype.Data1 > 0xFFFF ||
        subtype.Data1 == kTagUnknown || subtype.Data1 == kTagExtensible) {
        return MF_E_INVALIDMEDIATYPE;
    }
    const WORD tag = static_cast<WORD>(subtype.Data1);

    const UINT32 channels = GetUINT32Or(type, CodecGuid::MF_MT_AUDIO_NUM_CHANNELS, 0);
    const UINT32 rate = GetUINT32Or(type, CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 bits = GetUINT32Or(type, CodecGuid::MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const bool pcmLike = tag == kTagPcm || tag == kTagFloat;
    UINT32 blockAlign = 0;
    if (!HasUINT32(type, CodecGuid::MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlign) && pcmLike) {
        blockAlign = ((bits + 7) / 8) * channels;
    }
    UINT32 avgBytes = 0;
    if (!HasUINT32(type, CodecGuid::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &avgBytes) && pcmLike) {
        const uint64_t product = static_cast<uint64_t>(rate) * blockAlign;
        avgBytes = product > 0xFFFFFFFFu ? 0 : static_cast<UINT32>(product);
    }
    // The 16-bit fields cannot carry larger values.
    if (channels > 0xFFFF || bits > 0xFFFF || blockAlign > 0xFFFF) {
        return MF_E_INVALIDMEDIATYPE;
    }

    UINT32 userSize = 0;
    if (FAILED(type->GetBlobSize(CodecGuid::MF_MT_USER_DATA, &userSize))) {
        userSize = 0;
    }
    const bool extensible = forceExtensible || NeedsExtensible(type, tag, channels, bits);
    const size_t fixed = extensible ? kExtensibleSize : kWaveFormatSize;
    if (userSize > 0xFFFFu - (fixed - kWaveFormatSize)) {
        return MF_E_INVALIDMEDIATYPE; // cbSize is 16 bits
    }

    CBlockWriter out(fixed + userSize);
    if (out.Data() == nullptr) {
        return E_OUTOFMEMORY;
    }
    out.U16(0, extensible ? kTagExtensible : tag);
    out.U16(2, channels);
    out.U32(4, rate);
    out.U32(8, avgBytes);
    out.U16(12, blockAlign);
    out.U16(14, bits);
    out.U16(16, static_cast<UINT32>(fixed - kWaveFormatSize + userSize)); // cbSize
    if (extensible) {
        out.U16(18, GetUINT32Or(type, CodecGuid::MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, bits));
        out.U32(20, GetUINT32Or(type, CodecGuid::MF_MT_AUDIO_CHANNEL_MASK, 0));
        out.Guid(24, subtype);
    }
    if (userSize > 0) {
        UINT32 copied = 0;
        hr = type->GetBlob(CodecGuid::MF_MT_USER_DATA, out.Data() + fixed, userSize, &copied);
        if (FAILED(hr)) {
            return hr;
        }
        if (copied != userSize) {
            return E_UNEXPECTED;
        }
    }
    *size = static_cast<UINT32>(out.Size());
    *format = reinterpret_cast<WAVEFORMATEX*>(out.Release());
    return S_OK;
}

} // namespace

HRESULT WaveFormatFromMFType(IMFMediaType* type, bool forceExtensible, WAVEFORMATEX** format,
                             UINT32* size) {
    if (type == nullptr || format == nullptr || size == nullptr) {
        return E_POINTER;
    }
    *format = nullptr;
    *size = 0;
    return BuildWaveFormat(type, forceExtensible, format, size);
}
