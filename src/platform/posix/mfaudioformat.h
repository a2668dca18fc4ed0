// Audio media types: the audio attribute keys and the audio subtypes. Our declarations of the
// documented Media Foundation API for builds outside Windows.
#pragma once

#include "platform/posix/mfattributes.h"
#include "platform/posix/mmreg.h"

// Audio attribute keys (published values).
ZR_DEFINE_GUID(MF_MT_AUDIO_NUM_CHANNELS, 0x37e48bf5, 0x645e, 0x4c5b, 0x89, 0xde, 0xad, 0xa9, 0xe2,
               0x9b, 0x69, 0x6a);
ZR_DEFINE_GUID(MF_MT_AUDIO_SAMPLES_PER_SECOND, 0x5faeeae7, 0x0290, 0x4c31, 0x9e, 0x8a, 0xc5, 0x34,
               0xf6, 0x8d, 0x9d, 0xba);
ZR_DEFINE_GUID(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 0x1aab75c8, 0xcfef, 0x451c, 0xab, 0x95, 0xac, 0x03,
               0x4b, 0x8e, 0x17, 0x31);
ZR_DEFINE_GUID(MF_MT_AUDIO_BLOCK_ALIGNMENT, 0x322de230, 0x9eeb, 0x43bd, 0xab, 0x7a, 0xff, 0x41,
               0x22, 0x51, 0x54, 0x1d);
ZR_DEFINE_GUID(MF_MT_AUDIO_BITS_PER_SAMPLE, 0xf2deb57f, 0x40fa, 0x4764, 0xaa, 0x33, 0xed, 0x4f,
               0x2d, 0x1f, 0xf6, 0x69);
ZR_DEFINE_GUID(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, 0xd9bf8d6a, 0x9530, 0x4b7c, 0x9d, 0xdf, 0xff,
               0x6f, 0xd5, 0x8b, 0xbd, 0x06);
ZR_DEFINE_GUID(MF_MT_AUDIO_CHANNEL_MASK, 0x55fb5765, 0x644a, 0x4caf, 0x84, 0x79, 0x93, 0x89, 0x83,
               0xbb, 0x15, 0x88);
ZR_DEFINE_GUID(MF_MT_AAC_PAYLOAD_TYPE, 0xbfbabe79, 0x7434, 0x4d1c, 0x94, 0xf0, 0x72, 0xa3, 0xb9,
               0xe1, 0x71, 0x88);
ZR_DEFINE_GUID(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x7632f0e6, 0x9538, 0x4d61, 0xac, 0xda,
               0xea, 0x29, 0xc8, 0xc1, 0x44, 0x56);

// Audio subtypes that are wave format tags: the tag in the first field of the FOURCC form.
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_PCM, WAVE_FORMAT_PCM);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_Float, WAVE_FORMAT_IEEE_FLOAT);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_DTS, WAVE_FORMAT_DTS);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_MPEG, WAVE_FORMAT_MPEG);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_MP3, WAVE_FORMAT_MPEGLAYER3);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_AAC, WAVE_FORMAT_MPEG_HEAAC);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_FLAC, WAVE_FORMAT_FLAC);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFAudioFormat_Opus, WAVE_FORMAT_OPUS);
// Dolby AC-3 is not a wave format tag: its subtype is the DirectShow AC-3 subtype.
ZR_DEFINE_GUID(MFAudioFormat_Dolby_AC3, 0xe06d802c, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f,
               0x6c, 0xbb, 0xea);
