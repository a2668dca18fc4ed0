// Media types a host hands the sink, built the way Media Foundation describes such streams.
#pragma once

#include "host/comptr.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zrhost {

// A new media type of that major type and subtype; empty when it cannot be made.
ComPtr<IMFMediaType> NewMediaType(REFGUID major, REFGUID subtype);
// Uncompressed PCM audio.
ComPtr<IMFMediaType> MakePcmType(UINT32 channels, UINT32 sampleRate, UINT32 bitsPerSample);
// Raw AAC (no ADTS headers) with its AudioSpecificConfig, as Media Foundation's AAC types
// carry it: the HEAACWAVEINFO fields after the WAVEFORMATEX, then the config, in
// MF_MT_USER_DATA.
ComPtr<IMFMediaType> MakeAacType(UINT32 channels, UINT32 sampleRate,
                                 const std::vector<uint8_t>& audioSpecificConfig);
// H.264 in Annex B form. Without a sequence header the parameter sets come with the first
// sample.
ComPtr<IMFMediaType> MakeH264Type(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                  UINT32 frameRateDenominator,
                                  const std::vector<uint8_t>& sequenceHeader = {});
// AC-3 (MFAudioFormat_Dolby_AC3) or E-AC-3 (MFAudioFormat_Dolby_DDPlus), as Windows' own
// sources and decoders present them: no wave format tag, the rate and channels as attributes.
ComPtr<IMFMediaType> MakeDolbyType(REFGUID subtype, UINT32 channels, UINT32 sampleRate,
                                   UINT32 averageBytesPerSecond);
// IEEE float PCM (32 or 64 bits).
ComPtr<IMFMediaType> MakeFloatType(UINT32 channels, UINT32 sampleRate, UINT32 bitsPerSample);
// Opus packets with their OpusHead in MF_MT_USER_DATA.
ComPtr<IMFMediaType> MakeOpusType(UINT32 channels, UINT32 sampleRate,
                                  const std::vector<uint8_t>& opusHead);
// AV1 (MFVideoFormat_AV1). Without a sequence header OBU it comes with the first sample.
ComPtr<IMFMediaType> MakeAv1Type(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                 UINT32 frameRateDenominator,
                                 const std::vector<uint8_t>& sequenceHeader = {});
// H.265 in Annex B form (MFVideoFormat_HEVC); the parameter sets come with the first sample
// unless given.
ComPtr<IMFMediaType> MakeHevcType(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                  UINT32 frameRateDenominator,
                                  const std::vector<uint8_t>& sequenceHeader = {});

// The colour description a video type carries, in Media Foundation's terms (0: not set).
struct VideoColour {
    UINT32 primaries = 0;    // MFVideoPrimaries
    UINT32 transfer = 0;     // MFVideoTransferFunction
    UINT32 matrix = 0;       // MFVideoTransferMatrix
    UINT32 nominalRange = 0; // MFNominalRange
    UINT32 chromaSiting = 0; // MFVideoChromaSubsampling
    UINT32 maxCll = 0;       // candelas per square metre
    UINT32 maxFall = 0;
    UINT32 maxMastering = 0; // candelas per square metre
    UINT32 minMastering = 0; // 0.0001 candela per square metre; set with hasMinMastering
    bool hasMinMastering = false;
    std::vector<float> customPrimaries; // Rx, Ry, Gx, Gy, Bx, By, Wx, Wy; empty: none
};
// Sets the attributes of the colour description on a video type.
void SetVideoColour(IMFMediaType* type, const VideoColour& colour);

// UTF-8 text subtitles with their language code and track name.
ComPtr<IMFMediaType> MakeUtf8SubtitleType(const std::string& language, const std::u16string& name);

} // namespace zrhost
