// What a file's DocType and DocTypeVersion ask of its track entries.
#pragma once

#include "mkv/mkvmasters.h"

#include <cstdint>

// The lowest DocTypeVersion whose readers know every element of the entry that the track
// identity and the picture geometry set (LanguageBCP47, the accessibility flags, FieldOrder,
// Projection: 4; StereoMode: 3); 2 when none of them is set.
uint64_t TrackEntryDocTypeVersion(const CMkvTrackEntry& entry);

// Makes a copy of an entry fit for a WebM file: leaves out what WebM does not carry
// (LanguageBCP47, FieldOrder, the flags beyond FlagDefault and FlagForced) and gives the
// display size in pixels, the only unit WebM players read. A WebVTT track's CodecID becomes
// WebM's own.
void FitTrackEntryToWebm(CMkvTrackEntry& entry);

// Whether the blocks of an entry made fit for WebM carry WebM's WebVTT cue framing: a cue
// identifier line and a settings line ahead of the cue text (Matroska's own WebVTT track
// holds the text alone).
bool HasWebmCueFraming(const CMkvTrackEntry& entry);
// Puts an empty identifier line and an empty settings line ahead of a cue's text.
// CHResultError(E_OUTOFMEMORY) when the frame cannot grow.
void AddWebmCueFraming(CMkvByteArray& frame);
