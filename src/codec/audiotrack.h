// Track entries for audio and subtitle streams: the CodecID, the Audio settings, the
// subtitle track's name and language, and CodecPrivate, all taken from the stream's media type
// record. MapMediaType calls these once the multiplexer has made the fresh entry and the major
// type is known.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// The audio rules over a media type record into a fresh entry. S_OK; E_UNEXPECTED for a
// format type no rule takes or a format block that contradicts itself; E_OUTOFMEMORY when
// CodecPrivate cannot be stored. The subtitle rules (plain text, SubtitleMajorType, line 21),
// likewise.
// The media type's attributes, when given (they may be null), give the rate and channels of the
// types that have no WAVEFORMATEX of their own (AC-3, E-AC-3).
HRESULT MapAudioType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry,
                     IMFMediaType* attributes = nullptr);
HRESULT MapSubtitleType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry);

// Completes the track that the audio rules made of a type, for the AAC framings: *adts tells
// whether its samples are ADTS frames. Such a track is A_AAC whatever the size of its
// HEAACWAVEINFO, with the config the type carries: S_OK, or E_PENDING when it carries none
// and the first frame's header must give it. ADIF and LOAS (and unknown framings):
// MF_E_INVALIDMEDIATYPE. Any other type: S_OK, the entry unchanged.
HRESULT CompleteAacFraming(const AM_MEDIA_TYPE& record, IMFMediaType* attributes,
                           CMkvTrackEntry& entry, bool* adts);

// Whether the type is MPEG audio (WAVE_FORMAT_MPEG) whose wave format names no layer (no
// MPEG1WAVEFORMAT after it, or a layer field of none of the three): the audio rules make it
// A_MPEG/L1, and the first frame's header tells the layer.
bool MpegLayerFromFirstFrame(const AM_MEDIA_TYPE& type);
// The codec ID of the layer an MPEG audio frame header says (A_MPEG/L1, L2 or L3); null when
// the bytes do not start with one.
const char* MpegAudioCodecId(const BYTE* frame, DWORD length);
