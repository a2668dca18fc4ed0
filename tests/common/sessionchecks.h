// How the whole-session tests judge a finished file: only with readers no one here wrote
// (ffprobe and ffmpeg for tracks, durations, every packet, decoded pictures and sound against
// the sources, subtitle texts and times; mkvinfo and mkvextract for the structure and the
// cues). The Linux suite and the Windows suite judge their files with the same checks.
#pragma once

#include "common/outsidereader.h"
#include "common/sessionstreams.h"

#include <string>
#include <vector>

namespace sessionstreams {

// The fixture streams with what their files must decode to: ffmpeg's checksums of the
// pictures and the ADTS references of the sound, made once per test program. `ok` false
// (with the problem) when the fixtures or the tools fall short.
const Streams& GetFixtures();

// Everything the readers must find in a finished file of one run. A live file (written to a
// byte stream that cannot seek) has no Duration and keeps its Segment of unknown size.
void ExpectFileHolds(const std::string& path, const Recording& run, bool live = false);

std::vector<std::string> Lines(const std::string& text);
std::vector<std::string> Split(const std::string& line, char separator);
bool StartsWith(const std::string& text, const char* prefix);

// The checksum of every picture ffmpeg decodes from the file's video, after `before` (input
// options such as a seek), and of the whole decoded sound of its first audio track.
std::vector<std::string> FrameChecksums(const std::string& path,
                                        const std::vector<std::string>& before = {});
std::string AudioChecksum(const std::string& path);
// ffprobe's output for the arguments (a failure is a test failure).
std::string Probe(const std::vector<std::string>& arguments);

// One packet as ffprobe lists it; times in the file's milliseconds.
struct Packet {
    long long pts = 0;
    long long duration = 0;
    size_t size = 0;
    bool key = false;
};
std::vector<Packet> Packets(const std::string& path, const std::string& stream,
                            const std::vector<std::string>& extra = {});

// The subtitle track as ffmpeg copies it out into SubRip: each subtitle's times and text.
std::vector<Subtitle> ExtractedSubtitles(const std::string& path);

// One cue point of the video track as mkvextract lists it: its time and the file position
// of the cluster it names. A live file's Cues are found only by reading it whole: no SeekHead
// at its front can name them.
struct CuePoint {
    long long timeMs;
    long long clusterPosition;
};
std::vector<CuePoint> CuePoints(const std::string& path, bool live = false);

} // namespace sessionstreams
