// How long a frame plays when its sample does not say: what the track's type tells of it.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// The duration (100-ns units) of a frame of the track: the frame period of a video track
// with a frame rate; for audio, the frame length of the codec (PCM from the frame's bytes,
// Opus from the packet's TOC). 0 when the type does not tell.
LONGLONG FrameDurationFromTrack(const CMkvTrackEntry& entry, const BYTE* frame, DWORD length);
