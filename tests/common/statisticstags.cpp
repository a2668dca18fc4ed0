/*
 * Checks a muxed file's statistics tags against two separate readings of it. The mkvinfo listing
 * comes first and gives the number of tracks, how often each tag name occurs and the codec delay
 * of each track. A live file stops there; for others ffprobe lists the stream tags and the
 * packets, the packets are summed per stream, and the sums are set against the tag texts.
 * mkvinfo's tracks and ffprobe's streams are matched by position alone, so the delay list must
 * keep the track order.
 */
#include "common/statisticstags.h"

#include "common/outsidereader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Get(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
}

// "HH:MM:SS.nnnnnnnnn" in seconds; -1 when it is not that.
double TagSeconds(const std::string& text) {
    // Wants two colons, then a dot with nine characters after it, which makes 10 with the dot
    // itself. "00:01:02.500000000" is 18 long with its dot at 8, and gives 0 * 3600 + 1 * 60 + 2.5
    // = 62.5.
    const size_t first = text.find(':');
    const size_t second = text.find(':', first + 1);
    const size_t dot = text.find('.', second + 1);
    if (first == std::string::npos || second == std::string::npos || dot == std::string::npos ||
        text.size() - dot != 10) {
        return -1;
    }
    return std::atof(text.substr(0, first).c_str()) * 3600 +
           std::atof(text.substr(first + 1, second - first - 1).c_str()) * 60 +
           std::atof(text.substr(second + 1).c_str());
}

} // namespace

void ExpectStatisticsTags(const std::string& path, bool live) {
    // Read past the clusters, where the Tags are.
    const ToolResult info = RunTool({"mkvinfo", "-v", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    size_t tracks = 0;
    size_t durations = 0;
    std::map<std::string, size_t> named = {
        {"BPS", 0}, {"NUMBER_OF_FRAMES", 0}, {"NUMBER_OF_BYTES", 0}};
    // ffprobe presents a track's times less its CodecDelay (Opus); its tag counts from the
    // blocks' own times.
    std::vector<double> delays;
    for (const std::string& line : NonEmptyLines(info.output)) {
        if (line.rfind("| + Track", 0) == 0 && line.find("Tracks") == std::string::npos) {
            ++tracks;
            delays.push_back(0);
        }
        const size_t delay = line.find("Codec-inherent delay: ");
        // A delay belongs to the track opened last. 22 is the length of the label, so the
        // substring starts at the time.
        if (delay != std::string::npos && !delays.empty()) {
            delays.back() = TagSeconds(line.substr(delay + 22));
        }
        durations += line.find("+ Name: DURATION") != std::string::npos ? 1 : 0;
        for (const char* name : {"BPS", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES"}) {
            if (line.find(std::string("+ Name: ") + name) != std::string::npos) {
                ++named[name];
            }
        }
    }
    EXPECT_EQ(durations, tracks) << info.output;
    for (const auto& [name, count] : named) {
        EXPECT_EQ(count, tracks) << name;
    }
    if (live) {
        return; // no SeekHead names the Tags of a live file: ffprobe does not find them
    }

    const std::map<std::string, std::string> streams =
        ProbeFlat({"-show_entries",
                   "stream=index,sample_rate:stream_tags=DURATION,NUMBER_OF_FRAMES,NUMBER_OF_BYTES",
                   "-of", "flat", path});
    const std::map<std::string, std::string> packets = ProbeFlat(
        {"-show_entries",
         "packet=stream_index,pts_time,duration_time,size:packet_side_data=discard_padding", "-of",
         "flat", path});
    struct Seen {
        long long frames = 0;
        long long bytes = 0;
        double end = 0;
    };
    std::map<int, Seen> seen;
    // The flat keys number the packets from 0 across all streams, so the first index without a
    // stream_index is the end.
    for (int i = 0;; ++i) {
        const std::string key = "packets.packet." + std::to_string(i) + ".";
        if (packets.find(key + "stream_index") == packets.end()) {
            break;
        }
        const int stream = std::atoi(Get(packets, key + "stream_index").c_str());
        Seen& s = seen[stream];
        ++s.frames;
        s.bytes += std::atoll(Get(packets, key + "size").c_str());
        double end = std::atof(Get(packets, key + "pts_time").c_str()) +
                     std::atof(Get(packets, key + "duration_time").c_str());
        const std::string padding =
            Get(packets, key + "side_data_list.side_data.0.discard_padding");
        const double rate = std::atof(
            Get(streams, "streams.stream." + std::to_string(stream) + ".sample_rate").c_str());
        // The padding is counted in samples: 312 of them at 48000 Hz take 0.0065 s off the end. A
        // stream without a sample_rate reads as rate 0 and skips the division.
        if (!padding.empty() && rate > 0) {
            end -= std::atof(padding.c_str()) / rate;
        }
        if (static_cast<size_t>(stream) < delays.size()) {
            end += delays[static_cast<size_t>(stream)];
        }
        // With reordered frames the last packet of a stream need not be the one that ends last,
        // hence the maximum.
        s.end = std::max(s.end, end);
    }
    // Without packets the loop below would check nothing and pass.
    ASSERT_FALSE(seen.empty()) << path;
    for (const auto& [stream, s] : seen) {
        SCOPED_TRACE(path + ", stream " + std::to_string(stream));
        const std::string tags = "streams.stream." + std::to_string(stream) + ".tags.";
        EXPECT_EQ(Get(streams, tags + "NUMBER_OF_FRAMES"), std::to_string(s.frames));
        EXPECT_EQ(Get(streams, tags + "NUMBER_OF_BYTES"), std::to_string(s.bytes));
        const std::string duration = Get(streams, tags + "DURATION");
        // Both are whole milliseconds, rounded on their own ways.
        EXPECT_NEAR(TagSeconds(duration), s.end, 0.001 + 1e-9) << duration;
    }
}
