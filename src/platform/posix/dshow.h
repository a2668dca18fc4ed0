// DirectShow media type records and video format blocks: our declarations of the documented
// API (published layouts and GUID values), for builds outside Windows. The sink converts media
// types into them with its own code (codec/formatblock.h), not with the platform's.
//
// The structures describe the little-endian layouts that format blocks have; code that reads
// a block reads it field by field at these offsets, with bounds checks, and never casts a
// pointer into it.
#pragma once

#include "platform/posix/mfattributes.h"

#include <cstddef>

typedef LONGLONG REFERENCE_TIME;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    BYTE bSequenceHeader[1];
};

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    DWORD dwSequenceHeader[1];
};

// The size of a block with its sequence header (the structure's own size counts the first
// element of the header array, which is padding when the header is shorter).
#define SIZE_MPEG1VIDEOINFO(pv) (offsetof(MPEG1VIDEOINFO, bSequenceHeader) + (pv)->cbSequenceHeader)
#define SIZE_MPEG2VIDEOINFO(pv)                                                                    \
    (offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + (pv)->cbSequenceHeader)

static_assert(sizeof(BITMAPINFOHEADER) == 40, "published layout");
static_assert(sizeof(VIDEOINFOHEADER) == 88, "published layout");
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40, "published layout");
static_assert(offsetof(VIDEOINFOHEADER, bmiHeader) == 48, "published layout");
static_assert(sizeof(VIDEOINFOHEADER2) == 112, "published layout");
static_assert(offsetof(VIDEOINFOHEADER2, dwPictAspectRatioX) == 56, "published layout");
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72, "published layout");
static_assert(offsetof(MPEG1VIDEOINFO, cbSequenceHeader) == 92, "published layout");
static_assert(offsetof(MPEG1VIDEOINFO, bSequenceHeader) == 96, "published layout");
static_assert(offsetof(MPEG2VIDEOINFO, cbSequenceHeader) == 116, "published layout");
static_assert(offsetof(MPEG2VIDEOINFO, dwFlags) == 128, "published layout");
static_assert(offsetof(MPEG2VIDEOINFO, dwSequenceHeader) == 132, "published layout");

// VIDEOINFOHEADER2 dwInterlaceFlags.
#define AMINTERLACE_IsInterlaced 0x00000001
#define AMINTERLACE_1FieldPerSample 0x00000002
#define AMINTERLACE_Field1First 0x00000004
#define AMINTERLACE_FieldPatField1Only 0x00000000
#define AMINTERLACE_FieldPatField2Only 0x00000010
#define AMINTERLACE_FieldPatBothRegular 0x00000020
#define AMINTERLACE_FieldPatBothIrregular 0x00000030
#define AMINTERLACE_DisplayModeBobOnly 0x00000000
#define AMINTERLACE_DisplayModeWeaveOnly 0x00000040
#define AMINTERLACE_DisplayModeBobOrWeave 0x00000080

// Major types, subtypes and format types.
ZR_DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
               0x9b, 0x71);
ZR_DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
               0x9b, 0x71);
ZR_DEFINE_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b,
               0x71);
ZR_DEFINE_GUID(MEDIATYPE_AUXLine21Data, 0x670aea80, 0x3a82, 0x11d0, 0xb7, 0x9b, 0x00, 0xaa, 0x00,
               0x37, 0x67, 0xa7);
ZR_DEFINE_GUID(MEDIASUBTYPE_MPEG1Payload, 0xe436eb81, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf,
               0x0b, 0xa7, 0x70);
ZR_DEFINE_GUID(MEDIASUBTYPE_MPEG2_VIDEO, 0xe06d8026, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f,
               0x6c, 0xbb, 0xea);
ZR_DEFINE_GUID(FORMAT_None, 0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31,
               0x96);
ZR_DEFINE_GUID(FORMAT_VideoInfo, 0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
               0x59, 0x5a);
ZR_DEFINE_GUID(FORMAT_VideoInfo2, 0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc,
               0x16, 0xba);
ZR_DEFINE_GUID(FORMAT_MPEGVideo, 0x05589f82, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
               0x59, 0x5a);
ZR_DEFINE_GUID(FORMAT_MPEG2Video, 0xe06d80e3, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c,
               0xbb, 0xea);
ZR_DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55,
               0x59, 0x5a);
