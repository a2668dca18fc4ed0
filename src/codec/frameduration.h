// How long a frame plays when its sample does not say: what the track's type tells of it.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// The duration (100-ns units) of a frame of the track: the frame period of a video track
// with a frame rate; for audio, the frame length of the codec (PCM from the frame's bytes,
// Opus from the packet's TOC). 0 when the type does not tell.
LONGLONG FrameDurationFromTrack(const CMkvTrackEntry& entry, const BYTE* frame, DWORD length);

// Whether the entry's CodecID is codecId.
bool TrackCodecIs(const CMkvTrackEntry& entry, const char* codecId);

// Whether the track's blocks can say, with DiscardPadding, how much of a frame's end is not
// played: audio whose frames have a length the codec fixes (AAC, MPEG audio, AC-3, E-AC-3),
// the packet tells (Opus) or the stream's headers tell (Vorbis, CVorbisPacketLengths).
bool HasDiscardPadding(const CMkvTrackEntry& entry);

// The DiscardPadding (ns) of a frame of frameSamples samples at `rate` whose sample lasts
// sampleDuration (100-ns units): the samples it plays beyond its sample, when they are a
// millisecond or more (less is the rounding of a host's millisecond durations, as a Matroska
// source gives them); 0 otherwise, and without a duration.
int64_t DiscardPaddingOfFrame(int64_t frameSamples, double rate, LONGLONG sampleDuration);

// The DiscardPadding (ns) of a frame whose sample lasts sampleDuration (100-ns units): what
// the frame plays beyond its sample, counted in whole samples of the track's rate, as Windows'
// encoders mark the stream's end with a last sample shorter than its frame. 0 when the sample
// covers the frame (for the fixed-length codecs: falls short of it by less than a millisecond,
// the rounding of a host's millisecond durations), has no duration, or the track has no
// DiscardPadding. MF_E_INVALID_STREAM_DATA for an Opus packet that is not Opus.
HRESULT GetDiscardPadding(const CMkvTrackEntry& entry, const BYTE* frame, DWORD length,
                          LONGLONG sampleDuration, int64_t* padding);
