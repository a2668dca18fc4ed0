// Wave format descriptions: WAVEFORMATEX, WAVEFORMATEXTENSIBLE, HEAACWAVEINFO and the
// wave format tags we meet. Our declarations of the published layouts for builds outside
// Windows. The structures are byte-packed as published (18, 40 and 30 bytes); code that reads
// a format block still reads it field by field.
#pragma once

#include "platform/posix/comtypes.h"

#pragma pack(push, 1)

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize; // extra bytes that follow the structure
};
typedef WAVEFORMATEX* PWAVEFORMATEX;

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;

// AAC: the WAVEFORMATEX (tag WAVE_FORMAT_MPEG_HEAAC) and 12 bytes of AAC description; the
// AudioSpecificConfig follows, counted by wfx.cbSize together with the 12 bytes.
struct HEAACWAVEINFO {
    WAVEFORMATEX wfx;
    WORD wPayloadType;
    WORD wAudioProfileLevelIndication;
    WORD wStructType;
    WORD wReserved1;
    DWORD dwReserved2;
};
typedef HEAACWAVEINFO* PHEAACWAVEINFO;

#pragma pack(pop)

static_assert(sizeof(WAVEFORMATEX) == 18, "published WAVEFORMATEX size");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "published WAVEFORMATEXTENSIBLE size");
static_assert(sizeof(HEAACWAVEINFO) == 30, "published HEAACWAVEINFO size");

#define WAVE_FORMAT_UNKNOWN 0x0000
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_IEEE_FLOAT 0x0003
#define WAVE_FORMAT_DTS 0x0008
#define WAVE_FORMAT_MPEG 0x0050
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_MPEG_HEAAC 0x1610
#define WAVE_FORMAT_OPUS 0x704F
#define WAVE_FORMAT_FLAC 0xF1AC
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Speaker positions of WAVEFORMATEXTENSIBLE::dwChannelMask.
#define SPEAKER_FRONT_LEFT 0x00000001
#define SPEAKER_FRONT_RIGHT 0x00000002
#define SPEAKER_FRONT_CENTER 0x00000004
#define SPEAKER_LOW_FREQUENCY 0x00000008
#define SPEAKER_BACK_LEFT 0x00000010
#define SPEAKER_BACK_RIGHT 0x00000020
#define SPEAKER_SIDE_LEFT 0x00000200
#define SPEAKER_SIDE_RIGHT 0x00000400
