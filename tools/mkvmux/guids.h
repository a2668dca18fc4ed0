// The media type identifiers that mkvmux presents streams with and that the platform header
// does not declare, each with its published value. They live in a namespace of their own so
// that they never clash with a platform declaration of the same name.
#pragma once

#include "codec/codecguids.h"
#include "platform/platform.h"

namespace MkvmuxGuid {

inline constexpr GUID VideoH264 = CodecGuid::FourccSubtype("H264");
inline constexpr GUID VideoHevc = CodecGuid::FourccSubtype("HEVC");
inline constexpr GUID VideoVp8 = CodecGuid::FourccSubtype("VP80");
inline constexpr GUID VideoVp9 = CodecGuid::FourccSubtype("VP90");
inline constexpr GUID VideoAv1 = CodecGuid::FourccSubtype("AV01");
inline constexpr GUID VideoMp4v = CodecGuid::FourccSubtype("MP4V");
inline constexpr GUID VideoMjpeg = CodecGuid::FourccSubtype("MJPG");
// MFVideoFormat_MPG1 and MFVideoFormat_MPEG2 are the DirectShow MPEG-1 payload and MPEG-2
// video subtypes.
inline constexpr GUID VideoMpeg1 = {
    0xe436eb81, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID VideoMpeg2 = {
    0xe06d8026, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};

inline constexpr GUID AudioPcm = CodecGuid::FourccSubtype(DWORD{0x0001});
inline constexpr GUID AudioFloat = CodecGuid::FourccSubtype(DWORD{0x0003});
inline constexpr GUID AudioMpeg = CodecGuid::FourccSubtype(DWORD{0x0050});
inline constexpr GUID AudioMp3 = CodecGuid::FourccSubtype(DWORD{0x0055});
inline constexpr GUID AudioAac = CodecGuid::FourccSubtype(DWORD{0x1610});
inline constexpr GUID AudioFlac = CodecGuid::FourccSubtype(DWORD{0xF1AC});
inline constexpr GUID AudioOpus = CodecGuid::FourccSubtype(DWORD{0x704F});
inline constexpr GUID AudioDts = CodecGuid::FourccSubtype(DWORD{0x0008});
// Dolby Digital and Dolby Digital Plus are not wave format tags.
inline constexpr GUID AudioDolbyAc3 = {
    0xe06d802c, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};
inline constexpr GUID AudioDolbyDDPlus = {
    0xa7fb87af, 0x2d02, 0x42fb, {0xa4, 0xd4, 0x05, 0xcd, 0x93, 0x84, 0x3b, 0xdd}};
// Vorbis as the DirectShow Xiph filters present it: its three header packets in the format
// block (the sink reads the format type, not the subtype).
inline constexpr GUID AudioVorbis = {
    0x8d2fd10b, 0x5841, 0x4a6b, {0x89, 0x05, 0x58, 0x8f, 0xec, 0x1a, 0xde, 0xd9}};
inline constexpr GUID VorbisHeadersFormat = {
    0xb36e107f, 0xa938, 0x4387, {0x93, 0xc7, 0x55, 0xe9, 0x66, 0x75, 0x74, 0x73}};

// Subtitle streams: the major type, the text subtypes and the format type of the DirectShow
// subtitle filters, whose block carries the language, the name and the script header.
inline constexpr GUID SubtitleMajor = {
    0xe487eb08, 0x6b26, 0x4be9, {0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3, 0x13, 0xfd}};
inline constexpr GUID SubtitleUtf8 = {
    0x87c0b230, 0x03a8, 0x4fdf, {0x80, 0x10, 0xb2, 0x7a, 0x58, 0x48, 0x20, 0x0d}};
inline constexpr GUID SubtitleSsa = {
    0x3020560f, 0x255a, 0x4ddc, {0x80, 0x6e, 0x6c, 0x5c, 0xc6, 0xdc, 0xd7, 0x0a}};
inline constexpr GUID SubtitleAss = {
    0x326444f7, 0x686f, 0x47ff, {0xa4, 0xb2, 0xc8, 0xc9, 0x63, 0x07, 0xb4, 0xc2}};
inline constexpr GUID SubtitleInfoFormat = {
    0xa33d2f7d, 0x96bc, 0x4337, {0xb2, 0x3b, 0xa8, 0xb9, 0xfb, 0xc2, 0x95, 0xe9}};

} // namespace MkvmuxGuid
