/*
 * Builds the IMFMediaType attribute sets that describe audio, video and text streams. Each builder
 * takes a fresh type from NewMediaType and fills in its attributes; PCM and float share one
 * helper, and H.264, AV1 and HEVC share another, differing only in the subtype they pass. Codec
 * setup bytes travel as a blob, in MF_MT_USER_DATA for AAC, Opus and subtitles and in
 * MF_MT_MPEG_SEQUENCE_HEADER for video. SetVideoColour stands apart: it adds to a type the caller
 * already has. Nothing is kept between calls.
 */
#include "host/mediatypes.h"

#include "codec/codecguids.h"

#include <cstring>

namespace zrhost {

namespace {

// Appends the low size bytes of value, lowest first: 0x29 with size 2 gives 29 00. Bits above
// those bytes are dropped. size must not exceed 4, because a shift of a 32-bit value by 32 or more
// is undefined.
void PutLittleEndian(std::vector<uint8_t>* bytes, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// Samples of whole bytes, every frame the same size: PCM and IEEE float.
ComPtr<IMFMediaType> MakeLinearAudioType(REFGUID subtype, UINT32 channels, UINT32 sampleRate,
                                         UINT32 bitsPerSample) {
    ComPtr<IMFMediaType> type = NewMediaType(MFMediaType_Audio, subtype);
    // Bytes of one frame across all channels. Multiplying before dividing keeps the bit count
    // exact: 2 channels of 16 bits give 32 / 8 = 4, and at 48000 frames a second the average rate
    // below is 192000.
    const UINT32 blockAlign = channels * bitsPerSample / 8;
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bitsPerSample);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, blockAlign * sampleRate);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    return type;
}

} // namespace

ComPtr<IMFMediaType> NewMediaType(REFGUID major, REFGUID subtype) {
    ComPtr<IMFMediaType> type;
    // The conditions run left to right and stop at the first failure, so SetGUID is reached only
    // once a type exists. A type that got just one of its two GUIDs is dropped, not handed out
    // half described.
    if (FAILED(MFCreateMediaType(type.Put())) || FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, major)) ||
        FAILED(type->SetGUID(MF_MT_SUBTYPE, subtype))) {
        return {};
    }
    return type;
}

ComPtr<IMFMediaType> MakePcmType(UINT32 channels, UINT32 sampleRate, UINT32 bitsPerSample) {
    return MakeLinearAudioType(MFAudioFormat_PCM, channels, sampleRate, bitsPerSample);
}

ComPtr<IMFMediaType> MakeAacType(UINT32 channels, UINT32 sampleRate,
                                 const std::vector<uint8_t>& audioSpecificConfig) {
    ComPtr<IMFMediaType> type = NewMediaType(MFMediaType_Audio, MFAudioFormat_AAC);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // AAC packets vary in length, so there is no fixed frame size to align to and the unit is a
    // single byte.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 16000);
    type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0); // raw
    type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
    // HEAACWAVEINFO after its WAVEFORMATEX: payload type, profile and level, structure
    // type, two reserved fields; then the AudioSpecificConfig.
    std::vector<uint8_t> userData;
    // The five fields take 2 + 2 + 2 + 2 + 4 = 12 bytes, so the config starts at offset 12: a
    // 2-byte config makes a blob of 14 bytes. The first two repeat the payload type and profile
    // level attributes set above and have to change together with them.
    PutLittleEndian(&userData, 0, 2);
    PutLittleEndian(&userData, 0x29, 2);
    PutLittleEndian(&userData, 0, 2);
    PutLittleEndian(&userData, 0, 2);
    PutLittleEndian(&userData, 0, 4);
    userData.insert(userData.end(), audioSpecificConfig.begin(), audioSpecificConfig.end());
    type->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
    return type;
}

ComPtr<IMFMediaType> MakeDolbyType(REFGUID subtype, UINT32 channels, UINT32 sampleRate,
                                   UINT32 averageBytesPerSecond) {
    ComPtr<IMFMediaType> type = NewMediaType(MFMediaType_Audio, subtype);
    type->SetUINT32(CodecGuid::MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    // The caller supplies this rate because, for compressed audio, it does not follow from the
    // channels and sample rate as it does for PCM.
    type->SetUINT32(CodecGuid::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, averageBytesPerSecond);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    return type;
}

ComPtr<IMFMediaType> MakeFloatType(UINT32 channels, UINT32 sampleRate, UINT32 bitsPerSample) {
    return MakeLinearAudioType(CodecGuid::MFAudioFormat_Float, channels, sampleRate, bitsPerSample);
}

ComPtr<IMFMediaType> MakeOpusType(UINT32 channels, UINT32 sampleRate,
                                  const std::vector<uint8_t>& opusHead) {
    ComPtr<IMFMediaType> type =
        NewMediaType(MFMediaType_Audio, CodecGuid::FourccSubtype(DWORD{0x704F}));
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sampleRate);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    // The header goes in unchanged from its first byte, with no fields before it as in the AAC
    // blob.
    type->SetBlob(MF_MT_USER_DATA, opusHead.data(), static_cast<UINT32>(opusHead.size()));
    return type;
}

namespace {

ComPtr<IMFMediaType> MakeCompressedVideoType(REFGUID subtype, UINT32 width, UINT32 height,
                                             UINT32 frameRateNumerator, UINT32 frameRateDenominator,
                                             const std::vector<uint8_t>& sequenceHeader) {
    ComPtr<IMFMediaType> type = NewMediaType(MFMediaType_Video, subtype);
    // Width and height share one 64-bit attribute, width in the high half: 1920 by 1080 is stored
    // as 0x0000078000000438.
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, width, height);
    // A ratio keeps rates exact that no whole number can express, such as 30000 / 1001.
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, frameRateNumerator, frameRateDenominator);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    // With no header the attribute stays absent instead of holding an empty blob, so its presence
    // alone tells a reader that there are bytes to use.
    if (!sequenceHeader.empty()) {
        type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequenceHeader.data(),
                      static_cast<UINT32>(sequenceHeader.size()));
    }
    return type;
}

} // namespace

ComPtr<IMFMediaType> MakeH264Type(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                  UINT32 frameRateDenominator,
                                  const std::vector<uint8_t>& sequenceHeader) {
    return MakeCompressedVideoType(MFVideoFormat_H264, width, height, frameRateNumerator,
                                   frameRateDenominator, sequenceHeader);
}

ComPtr<IMFMediaType> MakeAv1Type(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                 UINT32 frameRateDenominator,
                                 const std::vector<uint8_t>& sequenceHeader) {
    return MakeCompressedVideoType(CodecGuid::MFVideoFormat_AV1, width, height, frameRateNumerator,
                                   frameRateDenominator, sequenceHeader);
}

ComPtr<IMFMediaType> MakeHevcType(UINT32 width, UINT32 height, UINT32 frameRateNumerator,
                                  UINT32 frameRateDenominator,
                                  const std::vector<uint8_t>& sequenceHeader) {
    return MakeCompressedVideoType(CodecGuid::MFVideoFormat_HEVC, width, height, frameRateNumerator,
                                   frameRateDenominator, sequenceHeader);
}

// Zero fields are skipped, not written, so an attribute already on the type keeps its value; a
// default VideoColour therefore changes nothing, and this cannot be used to clear an earlier
// description.
void SetVideoColour(IMFMediaType* type, const VideoColour& colour) {
    const std::pair<const GUID*, UINT32> values[] = {
        {&CodecGuid::MF_MT_VIDEO_PRIMARIES, colour.primaries},
        {&CodecGuid::MF_MT_TRANSFER_FUNCTION, colour.transfer},
        {&CodecGuid::MF_MT_YUV_MATRIX, colour.matrix},
        {&CodecGuid::MF_MT_VIDEO_NOMINAL_RANGE, colour.nominalRange},
        {&CodecGuid::MF_MT_VIDEO_CHROMA_SITING, colour.chromaSiting},
        {&CodecGuid::MF_MT_MAX_LUMINANCE_LEVEL, colour.maxCll},
        {&CodecGuid::MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL, colour.maxFall},
        {&CodecGuid::MF_MT_MAX_MASTERING_LUMINANCE, colour.maxMastering}};
    for (const auto& [key, value] : values) {
        if (value != 0) {
            type->SetUINT32(*key, value);
        }
    }
    // Zero is a meaningful minimum luminance, so it cannot also stand for "not set" as it does in
    // the table above; the flag decides.
    if (colour.hasMinMastering) {
        type->SetUINT32(CodecGuid::MF_MT_MIN_MASTERING_LUMINANCE, colour.minMastering);
    }
    if (!colour.customPrimaries.empty()) {
        // MT_CUSTOM_VIDEO_PRIMARIES: the floats in the platform's (little-endian) order.
        std::vector<uint8_t> blob(colour.customPrimaries.size() * sizeof(float));
        // The blob is as long as the vector makes it: eight floats of 4 bytes give the 32 bytes of
        // the structure.
        std::memcpy(blob.data(), colour.customPrimaries.data(), blob.size());
        type->SetBlob(CodecGuid::MF_MT_CUSTOM_VIDEO_PRIMARIES, blob.data(),
                      static_cast<UINT32>(blob.size()));
    }
}

ComPtr<IMFMediaType> MakeUtf8SubtitleType(const std::string& language, const std::u16string& name) {
    ComPtr<IMFMediaType> type =
        NewMediaType(CodecGuid::SubtitleMajorType, CodecGuid::SubtitleUtf8Subtype);
    type->SetGUID(MF_MT_AM_FORMAT_TYPE, CodecGuid::SubtitleInfoFormat);
    // The subtitle format block: the offset of the codec data (0: none), a 4-byte language
    // field, then the name in UTF-16 with its terminating zero.
    std::vector<uint8_t> block;
    PutLittleEndian(&block, 0, 4);
    for (size_t i = 0; i < 4; ++i) {
        // At most three characters are kept, so the fourth byte is always zero and ends the code:
        // "eng" becomes 65 6E 67 00, "en" becomes 65 6E 00 00, and a longer tag is cut after its
        // third character.
        block.push_back(i < language.size() && i < 3 ? static_cast<uint8_t>(language[i]) : 0);
    }
    // UTF-16 units are copied one by one, so a surrogate pair stays two units in the same order.
    for (char16_t c : name) {
        PutLittleEndian(&block, c, 2);
    }
    // Written even for an empty name, which makes the smallest block 4 + 4 + 2 = 10 bytes.
    PutLittleEndian(&block, 0, 2);
    type->SetBlob(MF_MT_USER_DATA, block.data(), static_cast<UINT32>(block.size()));
    return type;
}

} // namespace zrhost
