// Media types a host hands the sink, built the way Media Foundation describes such streams.
#pragma once

#include "host/comptr.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zrhost {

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
// UTF-8 text subtitles with their language code and track name.
ComPtr<IMFMediaType> MakeUtf8SubtitleType(const std::string& language, const std::u16string& name);

} // namespace zrhost
