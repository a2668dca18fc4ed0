// Every identifier the codec mapping compares media types against, declared once for both
// platforms with its published value, and the FOURCC subtype helpers.
//
// The names are the platform's own where the platform has one; they live in the namespace
// CodecGuid so that they never clash with the SDK's declarations of the same GUIDs (some of
// which mingw-w64 lacks). Write CodecGuid::FORMAT_MPEG2Video, CodecGuid::SubtitleMajorType.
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
ZR_CODEC_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
              0x71);
ZR_CODEC_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
              0x71);
ZR_CODEC_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
              0x71);
ZR_CODEC_GUID(MEDIATYPE_AUXLine21Data, 0x670aea80, 0x3a82, 0x11d0, 0xb7, 0x9b, 0x00, 0xaa, 0x00,
              0x37, 0x67, 0xa7);
// Subtitle streams whose subtype names the text or picture format.
ZR_CODEC_GUID(SubtitleMajorType, 0xe487eb08, 0x6b26, 0x4be9, 0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3,
              0x13, 0xfd);

// Video subtypes that are not FOURCC subtypes.
ZR_CODEC_GUID(MEDIASUBTYPE_MPEG1Payload, 0xe436eb81, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf,
              0x0b, 0xa7, 0x70);
ZR_CODEC_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xe06d8026, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f,
              0x6c, 0xbb, 0xea);
// H.264 in ISO form: the format block carries an 'avcC' box behind a VIDEOINFOHEADER.
ZR_CODEC_GUID(Avc1IsoSubtype, 0x31637661, 0x5349, 0x4d4f, 0x45, 0x44, 0x49, 0x41, 0x54, 0x59, 0x50,
              0x45);
// Video subtypes whose CodecPrivate may have to come from the first sample.
inline constexpr GUID MFVideoFormat_H264 = FourccSubtype("H264");
inline constexpr GUID MFVideoFormat_HEVC = FourccSubtype("HEVC");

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

// Format types.
ZR_CODEC_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31,
              0x96);
ZR_CODEC_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
              0x59, 0x5a);
ZR_CODEC_GUID(FORMAT_VideoInfo2, 0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc,
              0x16, 0xba);
ZR_CODEC_GUID(FORMAT_MPEGVideo, 0x05589f82, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
              0x59, 0x5a);
ZR_CODEC_GUID(FORMAT_MPEG2Video, 0xe06d80e3, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c,
              0xbb, 0xea);
ZR_CODEC_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
              0x59, 0x5a);
// Vorbis described by channels and rate only.
ZR_CODEC_GUID(VorbisPlainFormat, 0x6bddfa7e, 0x9f22, 0x46a9, 0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29,
              0x4d, 0x9f);
// Vorbis with its three header packets in the format block.
ZR_CODEC_GUID(VorbisHeadersFormat, 0xb36e107f, 0xa938, 0x4387, 0x93, 0xc7, 0x55, 0xe9, 0x66, 0x75,
              0x74, 0x73);

// Media type attribute keys.
ZR_CODEC_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9,
              0x6a, 0x8f);
ZR_CODEC_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35,
              0xe5);
ZR_CODEC_GUID(MF_MT_AM_FORMAT_TYPE, 0x73d1072d, 0x1870, 0x4174, 0xa0, 0x63, 0x29, 0xff, 0x4f, 0xf6,
              0xc1, 0x1e);

#undef ZR_CODEC_GUID

} // namespace CodecGuid
