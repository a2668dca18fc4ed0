// What FFmpeg says about an H.265 stream: ffprobe's stream values, the syntax elements its
// trace_headers filter prints for the first VPS, SPS and PPS, and its own configuration
// record. Read from a committed fixture's .facts file, or from the tools at test time.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct TraceValue {
    uint64_t position; // bit position in the unit, after emulation prevention, header included
    int64_t value;
};

// Section ("VPS", "SPS", "PPS") -> element name -> first occurrence.
using TraceFacts = std::map<std::string, std::map<std::string, TraceValue>>;

struct NalFact {
    int type;
    size_t offset;
    size_t size;
};

struct StreamFacts {
    std::map<std::string, std::string> probe; // profile, level, pix_fmt
    TraceFacts trace;
    std::vector<NalFact> nals;
};

// Parses a fixture's .facts file; false when it cannot be read.
bool ReadFactsFile(const std::string& path, StreamFacts* facts);

// Runs FFmpeg's trace_headers over a raw H.265 file; false when it prints no VPS, SPS or PPS.
bool TraceHeaders(const std::string& hevcPath, TraceFacts* trace);

// ffprobe's profile, level and pix_fmt of the first video stream.
bool ProbeStream(const std::string& path, std::map<std::string, std::string>* probe);

// The content of the first 'hvcC' box in an MP4 file, without its box header; empty when none.
Bytes HvccOfMp4(const Bytes& mp4);
