// MFCreateWaveFormatExFromMFMediaType on Linux. Which attribute feeds which field:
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
#include "platform/platform.h"

#include <cstring>

namespace {

// {XXXXXXXX-0000-0010-8000-00AA00389B71} with a first field that fits a 16-bit tag.
bool IsWaveFormatTagSubtype(const GUID& subtype) {
    static const uint8_t tail[8] = {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
    return subtype.Data2 == 0x0000 && subtype.Data3 == 0x0010 &&
           std::memcmp(subtype.Data4, tail, sizeof(tail)) == 0 && subtype.Data1 <= 0xFFFF;
}

bool HasUINT32(IMFMediaType* type, REFGUID key, UINT32* value) {
    return SUCCEEDED(type->GetUINT32(key, value));
}

// The plain structure cannot describe more than two channels, a container wider than its
// valid bits, or a speaker layout other than the usual mono or stereo one.
bool NeedsExtensible(IMFMediaType* type, WORD tag, UINT32 channels, UINT32 bits) {
    if (tag != WAVE_FORMAT_PCM && tag != WAVE_FORMAT_IEEE_FLOAT) {
        return false;
    }
    if (channels > 2) {
        return true;
    }
    UINT32 validBits = 0;
    if (HasUINT32(type, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, &validBits) && validBits != bits) {
        return true;
    }
    UINT32 mask = 0;
    if (HasUINT32(type, MF_MT_AUDIO_CHANNEL_MASK, &mask)) {
        const UINT32 usual =
            channels == 1 ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
        return mask != usual;
    }
    return false;
}

} // namespace

STDAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF,
                                           UINT32* pcbSize, UINT32 Flags) {
    if (pMFType == nullptr || ppWF == nullptr || pcbSize == nullptr) {
        return E_POINTER;
    }
    *ppWF = nullptr;
    *pcbSize = 0;

    GUID major = GUID_NULL;
    HRESULT hr = pMFType->GetGUID(MF_MT_MAJOR_TYPE, &major);
    if (FAILED(hr)) {
        return hr;
    }
    if (major != MFMediaType_Audio) {
        return MF_E_INVALIDMEDIATYPE;
    }
    GUID subtype = GUID_NULL;
    hr = pMFType->GetGUID(MF_MT_SUBTYPE, &subtype);
    if (FAILED(hr)) {
        return hr;
    }
    if (!IsWaveFormatTagSubtype(subtype) || subtype.Data1 == WAVE_FORMAT_UNKNOWN ||
        subtype.Data1 == WAVE_FORMAT_EXTENSIBLE) {
        return MF_E_INVALIDMEDIATYPE;
    }
    const WORD tag = static_cast<WORD>(subtype.Data1);

    const UINT32 channels = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_NUM_CHANNELS, 0);
    const UINT32 rate = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    const UINT32 bits = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_BITS_PER_SAMPLE, 0);
    const bool pcmLike = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
    UINT32 blockAlign = 0;
    if (!HasUINT32(pMFType, MF_MT_AUDIO_BLOCK_ALIGNMENT, &blockAlign) && pcmLike) {
        blockAlign = ((bits + 7) / 8) * channels;
    }
    UINT32 avgBytes = 0;
    if (!HasUINT32(pMFType, MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &avgBytes) && pcmLike) {
        const uint64_t product = static_cast<uint64_t>(rate) * blockAlign;
        avgBytes = product > 0xFFFFFFFFu ? 0 : static_cast<UINT32>(product);
    }
    // The 16-bit fields cannot carry larger values.
    if (channels > 0xFFFF || bits > 0xFFFF || blockAlign > 0xFFFF) {
        return MF_E_INVALIDMEDIATYPE;
    }

    UINT32 userSize = 0;
    if (FAILED(pMFType->GetBlobSize(MF_MT_USER_DATA, &userSize))) {
        userSize = 0;
    }
    const bool extensible = (Flags & MFWaveFormatExConvertFlag_ForceExtensible) != 0 ||
                            NeedsExtensible(pMFType, tag, channels, bits);
    const UINT32 extensionSize =
        extensible ? static_cast<UINT32>(sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) : 0;
    if (userSize > 0xFFFFu - extensionSize) {
        return MF_E_INVALIDMEDIATYPE; // cbSize is 16 bits
    }
    const UINT32 total = static_cast<UINT32>(sizeof(WAVEFORMATEX)) + extensionSize + userSize;

    BYTE* block = static_cast<BYTE*>(CoTaskMemAlloc(total));
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    WAVEFORMATEXTENSIBLE format;
    std::memset(&format, 0, sizeof(format));
    format.Format.wFormatTag = extensible ? static_cast<WORD>(WAVE_FORMAT_EXTENSIBLE) : tag;
    format.Format.nChannels = static_cast<WORD>(channels);
    format.Format.nSamplesPerSec = rate;
    format.Format.nAvgBytesPerSec = avgBytes;
    format.Format.nBlockAlign = static_cast<WORD>(blockAlign);
    format.Format.wBitsPerSample = static_cast<WORD>(bits);
    format.Format.cbSize = static_cast<WORD>(extensionSize + userSize);
    if (extensible) {
        UINT32 validBits = bits;
        HasUINT32(pMFType, MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, &validBits);
        format.Samples.wValidBitsPerSample = static_cast<WORD>(validBits);
        format.dwChannelMask = MFGetAttributeUINT32(pMFType, MF_MT_AUDIO_CHANNEL_MASK, 0);
        format.SubFormat = subtype;
    }
    std::memcpy(block, &format, sizeof(WAVEFORMATEX) + extensionSize);
    if (userSize > 0) {
        UINT32 copied = 0;
        hr = pMFType->GetBlob(MF_MT_USER_DATA, block + sizeof(WAVEFORMATEX) + extensionSize,
                              userSize, &copied);
        if (FAILED(hr) || copied != userSize) {
            CoTaskMemFree(block);
            return FAILED(hr) ? hr : E_UNEXPECTED;
        }
    }
    *ppWF = reinterpret_cast<WAVEFORMATEX*>(block);
    *pcbSize = total;
    return S_OK;
}
