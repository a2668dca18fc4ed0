// Test helpers: a small Matroska file around one track entry, written with the element
// classes (EBML header, Segment, Info, Tracks, clusters of SimpleBlocks), so that outside
// readers can judge a track entry before the multiplexer exists; and a walk over a written
// element's direct children.
#pragma once

#include "common/hex.h"
#include "common/ogg.h"

#include "mkv/mkvmasters.h"

#include <cstdint>
#include <string>
#include <vector>

struct MiniFrame {
    int64_t timeMs;
    Bytes data;
    int64_t durationMs = -1; // a BlockGroup with BlockDuration when not negative
};

// The file's bytes: the entry (given TrackNumber 1 and a TrackUID if it has none) and one
// block per frame, a SimpleBlock key frame unless the frame has a duration, in clusters of
// at most one second.
Bytes BuildMiniMkv(const CMkvTrackEntry& entry, const std::vector<MiniFrame>& frames,
                   const char* docType = "matroska");

// The IDs of the direct children of the element written at the start of bytes, in order.
std::vector<uint32_t> ChildIds(const Bytes& bytes);

// The bytes that element->Write produces.
Bytes WrittenBytes(CMkvID& element);

Bytes ReadFileBytes(const std::string& path);
