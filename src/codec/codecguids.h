// Every identifier the codec mapping compares media types against, and the FOURCC subtype
// helpers. Write CodecGuid::FORMAT_MPEG2Video, CodecGuid::SubtitleMajorType.
//
// A name that the platform declares on both platforms (the SDK on Windows, our platform
// layer elsewhere) is brought in with `using`, so that each value is written once. The rest
// are defined here with their published values: names mingw-w64 lacks, and our own; the
// namespace keeps them from clashing with an SDK that has them.
#pragma once

#include "platform/platform.h"

#include <cstring>

namespace CodecGuid {

// A FOURCC as a 32-bit number: the first character in the lowest byte.
constexpr DWORD MakeFourcc(const char (&text)[5]) {
    return static_cast<DWORD>(static_cast<unsigned char>(text[0])) |
           (static_cast<DWORD>(static_cast<unsigned char>(text[1])) << 8) |
           (static_cast<DWORD>(static_cast<unsigned char>(text[2])) << 16) |
           (static_cast<DWORD>(static_cast<unsigned char>(text[3])) << 24);
}

// The FOURCC subtype {XXXXXXXX-0000-0010-8000-00AA00389B71} of a 32-bit code.
constexpr GUID FourccSubtype(DWORD fourcc) {
    return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr GUID FourccSubtype(const char (&text)[5]) {
    return FourccSubtype(MakeFourcc(text));
}

// True for any GUID ending in -0000-0010-8000-00AA00389B71, whatever its first field.
inline bool IsFourccForm(REFGUID subtype) {
    const GUID form = FourccSubtype(DWORD{0});
    return subtype.Data2 == form.Data2 && subtype.Data3 == form.Data3 &&
           std::memcmp(subtype.Data4, form.Data4, sizeof(form.Data4)) == 0;
}

// True when the subtype is exactly the FOURCC subtype of the text (case-sensitive).
inline bool IsFourcc(REFGUID subtype, const char (&text)[5]) {
    return IsFourccForm(subtype) && subtype.Data1 == MakeFourcc(text);
}

#define ZR_CODEC_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                             \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Major types.
using ::MEDIATYPE_Audio;
using ::MEDIATYPE_AUXLine21Data;
using ::MEDIATYPE_Text;
using ::MEDIATYPE_Video;
// Subtitle streams whose subtype names the text or picture format.
ZR_CODEC_GUID(SubtitleMajorType, 0xe487eb08, 0x6b26, 0x4be9, 0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3,
              0x13, 0xfd);

// Video subtypes that are not FOURCC subtypes.
using ::MEDIASUBTYPE_MPEG1Payload;
using ::MEDIASUBTYPE_MPEG2_VIDEO;
// H.264 in ISO form: the format block carries an 'avcC' box behind a VIDEOINFOHEADER.
ZR_CODEC_GUID(Avc1IsoSubtype, 0x31637661, 0x5349, 0x4d4f, 0x45, 0x44, 0x49, 0x41, 0x54, 0x59, 0x50,
              0x45);
// Video subtypes whose CodecPrivate may have to come from the first sample.
using ::MFVideoFormat_H264;
using ::MFVideoFormat_HEVC;

// AV1 (FOURCC "AV01").
inline constexpr GUID MFVideoFormat_AV1 = FourccSubtype("AV01");

// Audio subtypes that are not wave format tags: Dolby AC-3 (the DirectShow AC-3 subtype) and
// Dolby Digital Plus (E-AC-3).
using ::MFAudioFormat_Dolby_AC3;
ZR_CODEC_GUID(MFAudioFormat_Dolby_DDPlus, 0xa7fb87af, 0x2d02, 0x42fb, 0xa4, 0xd4, 0x05, 0xcd, 0x93,
              0x84, 0x3b, 0xdd);
// AC-3 over S/PDIF: the wave format tag WAVE_FORMAT_DOLBY_AC3_SPDIF.
inline constexpr GUID MFAudioFormat_Dolby_AC3_SPDIF = FourccSubtype(DWORD{0x0092});
// IEEE float samples: the wave format tag WAVE_FORMAT_IEEE_FLOAT, which is also the SubFormat of
// a WAVEFORMATEXTENSIBLE that carries them.
using ::MFAudioFormat_AAC;
using ::MFAudioFormat_Float;

// Audio subtypes. Vorbis whose first three samples are its header packets.
ZR_CODEC_GUID(VorbisInBandSubtype, 0xcddca2d5, 0x6d75, 0x4f98, 0x84, 0x0e, 0x73, 0x7b, 0xed, 0xd5,
              0xc6, 0x3b);

// Subtitle subtypes.
ZR_CODEC_GUID(MEDIASUBTYPE_Line21_BytePairs, 0x6e8d4a22, 0x310c, 0x11d0, 0xb7, 0x9a, 0x00, 0xaa,
              0x00, 0x37, 0x67, 0xa7);
ZR_CODEC_GUID(SubtitleUtf8Subtype, 0x87c0b230, 0x03a8, 0x4fdf, 0x80, 0x10, 0xb2, 0x7a, 0x58, 0x48,
              0x20, 0x0d);
ZR_CODEC_GUID(SubtitleSsaSubtype, 0x3020560f, 0x255a, 0x4ddc, 0x80, 0x6e, 0x6c, 0x5c, 0xc6, 0xdc,
              0xd7, 0x0a);
ZR_CODEC_GUID(SubtitleAssSubtype, 0x326444f7, 0x686f, 0x47ff, 0xa4, 0xb2, 0xc8, 0xc9, 0x63, 0x07,
              0xb4, 0xc2);
ZR_CODEC_GUID(SubtitleUsfSubtype, 0xb753b29a, 0x0a96, 0x45be, 0x98, 0x5f, 0x68, 0x35, 0x1d, 0x9c,
              0xab, 0x90);
ZR_CODEC_GUID(SubtitleVobSubSubtype, 0xf7239e31, 0x9599, 0x4e43, 0x8d, 0xd5, 0xfb, 0xaf, 0x75, 0xcf,
              0x37, 0xf1);

// Subtitle streams as Windows 10 and later present them (MFMediaType_Subtitle), by the
// format of their samples. mingw-w64 does not declare these; the values are Windows' own.
ZR_CODEC_GUID(MFMediaType_Subtitle, 0xa6d13581, 0xed50, 0x4e65, 0xae, 0x08, 0x26, 0x06, 0x55, 0x76,
              0xaa, 0xcc);
ZR_CODEC_GUID(MFSubtitleFormat_SRT, 0x5e467f2e, 0x77ca, 0x4ca5, 0x83, 0x91, 0xd1, 0x42, 0xed, 0x4b,
              0x76, 0xc8);
ZR_CODEC_GUID(MFSubtitleFormat_SSA, 0x57176a1b, 0x1a9e, 0x4eea, 0xab, 0xef, 0xc6, 0x17, 0x60, 0x19,
              0x8a, 0xc4);
ZR_CODEC_GUID(MFSubtitleFormat_WebVTT, 0xc886d215, 0xf485, 0x40bb, 0x8d, 0xb6, 0xfa, 0xdb, 0xc6,
              0x19, 0xa4, 0x5d);
ZR_CODEC_GUID(MFSubtitleFormat_PGS, 0x71f40e4a, 0x1278, 0x4442, 0xb3, 0x0d, 0x39, 0xdd, 0x1d, 0x77,
              0x22, 0xbc);
ZR_CODEC_GUID(MFSubtitleFormat_VobSub, 0x6b8e40f4, 0x8d2c, 0x4ced, 0xad, 0x91, 0x59, 0x60, 0xe4,
              0x5b, 0x44, 0x33);

// Format types. The subtitle format type is the one the DirectShow subtitle filters present;
// the sink reads the block, not the format type.
ZR_CODEC_GUID(SubtitleInfoFormat, 0xa33d2f7d, 0x96bc, 0x4337, 0xb2, 0x3b, 0xa8, 0xb9, 0xfb, 0xc2,
              0x95, 0xe9);
using ::FORMAT_MPEG2Video;
using ::FORMAT_MPEGVideo;
using ::FORMAT_None;
using ::FORMAT_VideoInfo;
using ::FORMAT_VideoInfo2;
using ::FORMAT_WaveFormatEx;
// Vorbis described by channels and rate only.
ZR_CODEC_GUID(VorbisPlainFormat, 0x6bddfa7e, 0x9f22, 0x46a9, 0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29,
              0x4d, 0x9f);
// Vorbis with its three header packets in the format block.
ZR_CODEC_GUID(VorbisHeadersFormat, 0xb36e107f, 0xa938, 0x4387, 0x93, 0xc7, 0x55, 0xe9, 0x66, 0x75,
              0x74, 0x73);

// Media type attribute keys.
using ::MF_MT_AM_FORMAT_TYPE;
using ::MF_MT_MAJOR_TYPE;
using ::MF_MT_SUBTYPE;

// Keys of the media type attributes that the format conversions read (formatblock.cpp).
using ::MF_MT_ALL_SAMPLES_INDEPENDENT;
using ::MF_MT_FIXED_SIZE_SAMPLES;
using ::MF_MT_SAMPLE_SIZE;
using ::MF_MT_USER_DATA;
// How AAC samples are framed: 0 raw, 1 ADTS, 2 ADIF, 3 LOAS.
using ::MF_MT_AAC_PAYLOAD_TYPE;
using ::MF_MT_AVG_BIT_ERROR_RATE;
using ::MF_MT_AVG_BITRATE;
using ::MF_MT_FRAME_RATE;
using ::MF_MT_FRAME_SIZE;
using ::MF_MT_INTERLACE_MODE;
using ::MF_MT_MPEG2_FLAGS;
using ::MF_MT_MPEG2_LEVEL;
using ::MF_MT_MPEG2_PROFILE;
using ::MF_MT_MPEG_SEQUENCE_HEADER;
using ::MF_MT_MPEG_START_TIME_CODE;
using ::MF_MT_PIXEL_ASPECT_RATIO;
// Audio attributes.
using ::MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
using ::MF_MT_AUDIO_BITS_PER_SAMPLE;
using ::MF_MT_AUDIO_BLOCK_ALIGNMENT;
using ::MF_MT_AUDIO_CHANNEL_MASK;
using ::MF_MT_AUDIO_NUM_CHANNELS;
using ::MF_MT_AUDIO_SAMPLES_PER_SECOND;
using ::MF_MT_AUDIO_VALID_BITS_PER_SAMPLE;
// Colour description of a video type.
ZR_CODEC_GUID(MF_MT_VIDEO_CHROMA_SITING, 0x65df2370, 0xc773, 0x4c33, 0xaa, 0x64, 0x84, 0x3e, 0x06,
              0x8e, 0xfb, 0x0c);
ZR_CODEC_GUID(MF_MT_TRANSFER_FUNCTION, 0x5fb0fce9, 0xbe5c, 0x4935, 0xa8, 0x11, 0xec, 0x83, 0x8f,
              0x8e, 0xed, 0x93);
ZR_CODEC_GUID(MF_MT_VIDEO_PRIMARIES, 0xdbfbe4d7, 0x0740, 0x4ee0, 0x81, 0x92, 0x85, 0x0a, 0xb0, 0xe2,
              0x19, 0x35);
ZR_CODEC_GUID(MF_MT_YUV_MATRIX, 0x3e23d450, 0x2c75, 0x4d25, 0xa0, 0x0e, 0xb9, 0x16, 0x70, 0xd1,
              0x23, 0x27);
ZR_CODEC_GUID(MF_MT_VIDEO_NOMINAL_RANGE, 0xc21b8ee5, 0xb956, 0x4071, 0x8d, 0xaf, 0x32, 0x5e, 0xdf,
              0x5c, 0xab, 0x11);
ZR_CODEC_GUID(MF_MT_CUSTOM_VIDEO_PRIMARIES, 0x47537213, 0x8cfb, 0x4722, 0xaa, 0x34, 0xfb, 0xc9,
              0xe2, 0x4d, 0x77, 0xb8);
// High dynamic range: light levels in candelas per square metre, the minimum mastering
// luminance in units of 0.0001 of one.
ZR_CODEC_GUID(MF_MT_MAX_LUMINANCE_LEVEL, 0x50253128, 0xc110, 0x4de4, 0x98, 0xae, 0x46, 0xa3, 0x24,
              0xfa, 0xe6, 0xda);
ZR_CODEC_GUID(MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL, 0x58d4bf57, 0x6f52, 0x4733, 0xa1, 0x95, 0xa9,
              0xe2, 0x9e, 0xcf, 0x9e, 0x27);
ZR_CODEC_GUID(MF_MT_MAX_MASTERING_LUMINANCE, 0xd6c6b997, 0x272f, 0x4ca1, 0x8d, 0x00, 0x80, 0x42,
              0x11, 0x1a, 0x0f, 0xf6);
ZR_CODEC_GUID(MF_MT_MIN_MASTERING_LUMINANCE, 0x839a4460, 0x4e7e, 0x4b4f, 0xae, 0x79, 0xcc, 0x08,
              0x90, 0x5c, 0x7b, 0x27);

// Picture geometry beyond size and pixel shape: the turn a player gives the picture
// (MFVideoRotationFormat), and stereoscopic 3D (MF_MT_VIDEO_3D_FORMAT is an
// MFVideo3DFormat).
ZR_CODEC_GUID(MF_MT_VIDEO_ROTATION, 0xc380465d, 0x2271, 0x428c, 0x9b, 0x83, 0xec, 0xea, 0x3b, 0x4a,
              0x85, 0xc1);
ZR_CODEC_GUID(MF_MT_VIDEO_3D, 0xcb5e88cf, 0x7b5b, 0x476b, 0x85, 0xaa, 0x1c, 0xa5, 0xae, 0x18, 0x75,
              0x55);
ZR_CODEC_GUID(MF_MT_VIDEO_3D_FORMAT, 0x5315d8a0, 0x87c5, 0x4697, 0xb7, 0x93, 0x66, 0x06, 0xc6, 0x7c,
              0x04, 0x9b);
ZR_CODEC_GUID(MF_MT_VIDEO_3D_FIRST_IS_LEFT, 0xec298493, 0x0ada, 0x4ea1, 0xa4, 0xfe, 0xcb, 0xbd,
              0x36, 0xce, 0x93, 0x31);
// What Windows' sources put on a stream descriptor, and a host copies onto the stream's type:
// its language (an RFC 5646 tag) and its name, both strings.
ZR_CODEC_GUID(MF_SD_LANGUAGE, 0x00af2180, 0xbdc2, 0x423c, 0xab, 0xca, 0xf5, 0x03, 0x59, 0x3b, 0xc1,
              0x21);
ZR_CODEC_GUID(MF_SD_STREAM_NAME, 0x4f1b099d, 0xd314, 0x41e5, 0xa7, 0x81, 0x7f, 0xef, 0xaa, 0x4c,
              0x50, 0x1f);

#undef ZR_CODEC_GUID

} // namespace CodecGuid
