// The media type identifiers that mkvmux presents streams with and that the platform header
// does not declare, each with its published value. They live in a namespace of their own so
// that they never clash with a platform declaration of the same name.
#pragma once

#include "platform/platform.h"

namespace MkvmuxGuid {

// The FOURCC subtype {XXXXXXXX-0000-0010-8000-00AA00389B71}, first character lowest.
constexpr GUID Fourcc(char a, char b, char c, char d) {
    return GUID{static_cast<DWORD>(static_cast<unsigned char>(a)) |
                    (static_cast<DWORD>(static_cast<unsigned char>(b)) << 8) |
                    (static_cast<DWORD>(static_cast<unsigned char>(c)) << 16) |
                    (static_cast<DWORD>(static_cast<unsigned char>(d)) << 24),
                0x0000,
                0x0010,
                {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
// A wave format tag as a subtype.
constexpr GUID WaveTag(WORD tag) {
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

inline constexpr GUID VideoH264 = Fourcc('H', '2', '6', '4');
inline constexpr GUID VideoHevc = Fourcc('H', 'E', 'V', 'C');
inline constexpr GUID VideoVp8 = Fourcc('V', 'P', '8', '0');
inline constexpr GUID VideoVp9 = Fourcc('V', 'P', '9', '0');
inline constexpr GUID VideoAv1 = Fourcc('A', 'V', '0', '1');
inline constexpr GUID VideoMp4v = Fourcc('M', 'P', '4', 'V');
inline constexpr GUID VideoMjpeg = Fourcc('M', 'J', 'P', 'G');
// MFVideoFormat_MPG1 and MFVideoFormat_MPEG2 are the DirectShow MPEG-1 payload and MPEG-2
// video subtypes.
inline constexpr GUID VideoMpeg1 = {
    0xe436eb81, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
inline constexpr GUID VideoMpeg2 = {
    0xe06d8026, 0xdb46, 0x11cf, {0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea}};

inline constexpr GUID AudioPcm = WaveTag(0x0001);
inline constexpr GUID AudioFloat = WaveTag(0x0003);
inline constexpr GUID AudioMpeg = WaveTag(0x0050);
inline constexpr GUID AudioMp3 = WaveTag(0x0055);
inline constexpr GUID AudioAac = WaveTag(0x1610);
inline constexpr GUID AudioFlac = WaveTag(0xF1AC);
inline constexpr GUID AudioOpus = WaveTag(0x704F);
inline constexpr GUID AudioDts = WaveTag(0x0008);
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
