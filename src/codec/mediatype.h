// Media type acceptance and track setup, as values in and values out: the multiplexer hands
// over a media type (and its DirectShow record) and gets a verdict, a track entry or a codec
// private record back. Nothing here knows the multiplexer's input.
#pragma once

#include "codec/mediatyperecord.h"
#include "mkv/mkvmasters.h"
#include "platform/platform.h"
#include "support/buffer.h"

// The verdict on a media type and the DirectShow record the multiplexer's input takes for it,
// from one walk of the rules, so that the stream sink converts a type once.
//
// The result is the verdict: S_OK when the sink can write a stream of this type; a failure
// otherwise (E_POINTER for null, the attribute store's failure when the major type or subtype
// is missing, a conversion's failure, E_FAIL). `record` must be initialised (MediaTypeInit);
// *converted is S_OK when the type converted, else the conversion's failure. The record holds
// the converted type when both succeed and is left empty otherwise; the caller frees it
// (MediaTypeFree) either way.
//
// The record's format type is the first that a rule yields: FORMAT_MPEG2Video for the "HEVC"
// subtype (its failure is the conversion's); MF_MT_AM_FORMAT_TYPE when the conversion with it
// succeeds; for AC-3 and E-AC-3 the record made here (InitAudioRecordWithoutWaveTag); for
// audio that a WAVEFORMATEX describes FORMAT_WaveFormatEx; else the conversion's own choice.
// The verdict reads the format type the same way, but an "HEVC" conversion that fails and a
// declared MF_MT_AM_FORMAT_TYPE are taken as they are, so a type can be accepted that does not
// convert (an "HEVC" subtype under another major type, a subtitle type declaring a video
// format type): setting it fails with the conversion's failure.
HRESULT ConvertStreamType(IMFMediaType* type, AM_MEDIA_TYPE* record, HRESULT* converted);

// Whether the audio subtype is one whose frames the sink writes but that is no wave format tag
// (AC-3, E-AC-3), so that the wave format conversion cannot express it.
bool IsAudioWithoutWaveTag(REFGUID subtype);

// Fills an initialised (empty) record for such a type: FORMAT_WaveFormatEx with a plain
// WAVEFORMATEX of the type's rate, channels, average bytes per second and block alignment
// (0 where the type has none). E_INVALIDARG for a type that is not one of them; the
// attribute store's failure without a subtype; E_OUTOFMEMORY.
HRESULT InitAudioRecordWithoutWaveTag(IMFMediaType* type, AM_MEDIA_TYPE* record);

// Fills a fresh entry with the track settings of the type (TrackType, CodecID, CodecPrivate,
// Video or Audio) by the video, audio or subtitle rules. *annexB tells whether the frames
// carry start codes that must become lengths. S_OK when CodecPrivate is complete; E_PENDING
// when it must come from the first sample (CodecPrivateFromFirstSample); the rule's failure
// otherwise. The record's format type may change (a block read as its VIDEOINFOHEADER2).
// May throw CHResultError(E_OUTOFMEMORY) from the element model.
// The media type's attributes, when given, add what the DirectShow record cannot say: colour,
// the picture's shape, fields, turn and stereo packing, the AV1 sequence header, the rate and
// channels of AC-3 and E-AC-3, the header of a Windows 10 subtitle format; and the track's
// language, name and flags (ApplyTrackIdentity).
HRESULT MapMediaType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB,
                     IMFMediaType* attributes = nullptr);

// Whether WebM allows the track's codec (VP8, VP9, AV1, Opus, Vorbis, WebVTT): a file of only
// such tracks is a WebM file.
bool IsWebmTrack(const CMkvTrackEntry& entry);

// Whether a track of this subtype can take its CodecPrivate from its first sample.
bool HasCodecPrivateFromSample(REFGUID subtype);

// The CodecPrivate of a track whose type left it pending, from the track's first sample.
// S_OK with the record in `out` (never empty); MF_E_INVALIDMEDIATYPE when the subtype has no
// record that a sample can give, or the sample holds none; E_OUTOFMEMORY.
HRESULT CodecPrivateFromFirstSample(REFGUID subtype, const BYTE* data, DWORD length,
                                    CBaseBuffer* out);
