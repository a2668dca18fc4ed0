// The media type identifiers that mkvmux presents streams with and that the platform header
// does not declare: the codec layer's, where it has them, else each with its published value. They
// live in a namespace of their own so that they never clash with a platform declaration of the same
// name.
#pragma once

#include "codec/codecguids.h"
#include "platform/platform.h"

namespace MkvmuxGuid {

inline constexpr GUID VideoH264 = CodecGuid::MFVideoFormat_H264;
inline constexpr GUID VideoHevc = CodecGuid::MFVideoFormat_HEVC;
// H.264 as the MP4 file holds it (length-prefixed, an 'avcC' box behind a VIDEOINFOHEADER).
inline constexpr GUID VideoAvc1 = CodecGuid::FourccSubtype("avc1");
// H.265 likewise: its 'hvcC' record behind the fixed header.
inline constexpr GUID VideoHvc1 = CodecGuid::FourccSubtype("hvc1");
inline constexpr GUID VideoInfoFormat = CodecGuid::FORMAT_VideoInfo;
inline constexpr GUID AmFormatType = CodecGuid::MF_MT_AM_FORMAT_TYPE;
inline constexpr GUID VideoVp8 = CodecGuid::FourccSubtype("VP80");
inline constexpr GUID VideoVp9 = CodecGuid::FourccSubtype("VP90");
inline constexpr GUID VideoAv1 = CodecGuid::MFVideoFormat_AV1;
inline constexpr GUID VideoMp4v = CodecGuid::FourccSubtype("MP4V");
inline constexpr GUID VideoMjpeg = CodecGuid::FourccSubtype("MJPG");
// MFVideoFormat_MPG1 and MFVideoFormat_MPEG2 are the DirectShow MPEG-1 payload and MPEG-2
// video subtypes.
inline constexpr GUID VideoMpeg1 = CodecGuid::MEDIASUBTYPE_MPEG1Payload;
inline constexpr GUID VideoMpeg2 = CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO;

inline constexpr GUID AudioPcm = CodecGuid::FourccSubtype(DWORD{0x0001});
inline constexpr GUID AudioFloat = CodecGuid::MFAudioFormat_Float;
inline constexpr GUID AudioMpeg = CodecGuid::FourccSubtype(DWORD{0x0050});
inline constexpr GUID AudioMp3 = CodecGuid::FourccSubtype(DWORD{0x0055});
inline constexpr GUID AudioAac = CodecGuid::MFAudioFormat_AAC;
inline constexpr GUID AudioFlac = CodecGuid::FourccSubtype(DWORD{0xF1AC});
inline constexpr GUID AudioOpus = CodecGuid::FourccSubtype(DWORD{0x704F});
inline constexpr GUID AudioDts = CodecGuid::FourccSubtype(DWORD{0x0008});
// Dolby Digital and Dolby Digital Plus are not wave format tags.
inline constexpr GUID AudioDolbyAc3 = CodecGuid::MFAudioFormat_Dolby_AC3;
inline constexpr GUID AudioDolbyDDPlus = CodecGuid::MFAudioFormat_Dolby_DDPlus;
// Vorbis as the DirectShow Xiph filters present it: its three header packets in the format
// block (the sink reads the format type, not the subtype).
inline constexpr GUID AudioVorbis = {
    0x8d2fd10b, 0x5841, 0x4a6b, {0x89, 0x05, 0x58, 0x8f, 0xec, 0x1a, 0xde, 0xd9}};
inline constexpr GUID VorbisHeadersFormat = CodecGuid::VorbisHeadersFormat;

// Subtitle streams: the major type, the text subtypes and the format type of the DirectShow
// subtitle filters, whose block carries the language, the name and the script header.
inline constexpr GUID SubtitleMajor = CodecGuid::SubtitleMajorType;
inline constexpr GUID SubtitleUtf8 = CodecGuid::SubtitleUtf8Subtype;
inline constexpr GUID SubtitleSsa = CodecGuid::SubtitleSsaSubtype;
inline constexpr GUID SubtitleAss = CodecGuid::SubtitleAssSubtype;
inline constexpr GUID SubtitleInfoFormat = CodecGuid::SubtitleInfoFormat;

} // namespace MkvmuxGuid
