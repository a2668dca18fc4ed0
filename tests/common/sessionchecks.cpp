#include "common/sessionchecks.h"

#include "common/statisticstags.h"
#include "common/structurecheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace sessionstreams {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) {
        fields.push_back(field);
    }
    return fields;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The checksum of every picture ffmpeg decodes from the file's video, after `before` (input
// options such as a seek).
std::vector<std::string> FrameChecksums(const std::string& path,
                                        const std::vector<std::string>& before) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", path, "-map", "0:v:0", "-f", "framecrc", "-"});
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    for (const std::string& line : Lines(result.output)) {
        if (!line.empty() && line[0] != '#') {
            sums.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return sums;
}

// The checksum of the whole decoded sound.
std::string AudioChecksum(const std::string& path) {
    ToolResult result = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "md5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::string Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::vector<Packet> Packets(const std::string& path, const std::string& stream,
                            const std::vector<std::string>& extra) {
    std::vector<std::string> args = {
        "-select_streams", stream, "-show_entries", "packet=pts,duration,size,flags", "-of",
        "csv=p=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    std::vector<Packet> packets;
    for (const std::string& line : Lines(Probe(args))) {
        const std::vector<std::string> fields = Split(line, ',');
        if (fields.size() != 4) {
            ADD_FAILURE() << "unexpected packet line: " << line;
            continue;
        }
        Packet packet;
        packet.pts = std::atoll(fields[0].c_str());
        packet.duration = fields[1] == "N/A" ? -1 : std::atoll(fields[1].c_str());
        packet.size = static_cast<size_t>(std::atoll(fields[2].c_str()));
        packet.key = !fields[3].empty() && fields[3][0] == 'K';
        packets.push_back(packet);
    }
    return packets;
}

// "HH:MM:SS,mmm" in milliseconds.
long long SrtTime(const std::string& text) {
    if (text.size() != 12) {
        ADD_FAILURE() << "unexpected SubRip time: " << text;
        return -1;
    }
    return std::atoll(text.substr(0, 2).c_str()) * 3600000 +
           std::atoll(text.substr(3, 2).c_str()) * 60000 +
           std::atoll(text.substr(6, 2).c_str()) * 1000 + std::atoll(text.substr(9, 3).c_str());
}

// The subtitle track as ffmpeg copies it out into SubRip: each subtitle's times and text.
std::vector<Subtitle> ExtractedSubtitles(const std::string& path) {
    ToolResult result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:s:0",
                                 "-c:s", "copy", "-f", "srt", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<Subtitle> subtitles;
    const std::vector<std::string> lines = Lines(result.output);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const size_t arrow = lines[i + 1].find(" --> ");
        if (lines[i].empty() || arrow == std::string::npos) {
            continue;
        }
        Subtitle subtitle;
        subtitle.startMs = SrtTime(lines[i + 1].substr(0, arrow));
        subtitle.durationMs = SrtTime(lines[i + 1].substr(arrow + 5)) - subtitle.startMs;
        for (i += 2; i < lines.size() && !lines[i].empty(); ++i) {
            subtitle.text += (subtitle.text.empty() ? "" : "\n") + lines[i];
        }
        subtitles.push_back(subtitle);
    }
    return subtitles;
}

std::vector<CuePoint> CuePoints(const std::string& path, bool live) {
    const std::string listing = path + ".subtitles.txt";
    std::vector<std::string> args = {"mkvextract", path, "cues", "0:" + listing};
    if (live) {
        args.insert(args.begin() + 1, "--parse-fully");
    }
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::ifstream in(listing);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CuePoint> points;
    for (const std::string& line : Lines(text)) {
        // timestamp=HH:MM:SS.nnnnnnnnn duration=... cluster_position=N relative_position=...
        const size_t position = line.find("cluster_position=");
        if (!StartsWith(line, "timestamp=") || line.size() < 28 || position == std::string::npos) {
            ADD_FAILURE() << "unexpected cue line: " << line;
            continue;
        }
        const long long ms = std::atoll(line.substr(10, 2).c_str()) * 3600000 +
                             std::atoll(line.substr(13, 2).c_str()) * 60000 +
                             std::atoll(line.substr(16, 2).c_str()) * 1000 +
                             std::atoll(line.substr(19, 3).c_str());
        points.push_back(CuePoint{ms, std::atoll(line.c_str() + position + 17)});
    }
    return points;
}

namespace {

// Writes the ADTS frames [first, last) as a file of their own, the reference for the sound.
// Every test program that loads the fixtures writes it, so it is written aside and renamed
// into place: a test that runs in parallel never reads it half-written.
std::string WriteAdts(const std::vector<Bytes>& frames, size_t first, size_t last,
                      const std::string& name) {
    Bytes bytes;
    for (size_t i = first; i < last; ++i) {
        bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
    }
    const std::string path = TestOutputPath(name);
    const std::string aside = path + "." + std::to_string(getpid());
    return WriteFileBytes(aside, bytes) && std::rename(aside.c_str(), path.c_str()) == 0
               ? path
               : std::string();
}

Streams LoadFixtures() {
    Streams fixtures = LoadStreams(std::string(ZR_SOURCE_DIR) + "/tests/mf/fixtures/");
    if (!fixtures.ok) {
        return fixtures;
    }
    fixtures.ok = false;
    fixtures.whole.videoChecksums =
        FrameChecksums(std::string(ZR_SOURCE_DIR) + "/tests/mf/fixtures/video.h264");
    fixtures.whole.audioReference = std::string(ZR_SOURCE_DIR) + "/tests/mf/fixtures/audio.aac";
    if (fixtures.whole.videoChecksums.size() != fixtures.whole.video.size()) {
        fixtures.problem = "ffmpeg does not decode every picture of the video fixture";
        return fixtures;
    }
    // The second run is pictures 25 to 37 of the whole.
    fixtures.second.videoChecksums.assign(fixtures.whole.videoChecksums.begin() + 25,
                                          fixtures.whole.videoChecksums.begin() + 38);
    fixtures.second.audioReference = WriteAdts(fixtures.adtsFrames, fixtures.secondAudioFirst,
                                               fixtures.secondAudioLast, "sink-e2e-second.aac");
    fixtures.ok = !fixtures.second.audioReference.empty();
    if (!fixtures.ok) {
        fixtures.problem = "the second run's sound reference cannot be written";
    }
    return fixtures;
}

} // namespace

const Streams& GetFixtures() {
    static const Streams fixtures = LoadFixtures();
    return fixtures;
}

// Everything the readers must find in a finished file of one run.
void ExpectFileHolds(const std::string& path, const Recording& run, bool live) {
    // Three tracks, with the codecs of the streams.
    EXPECT_EQ(Probe({"-show_entries", "stream=codec_name,codec_type", "-of", "csv=p=0", path}),
              "h264,video\naac,audio\nsubrip,subtitle\n");

    // What the types said of each track beyond its codec: languages (ISO 639-2 as ffprobe
    // reads them), the video's name and shape, the dispositions of the flags.
    const std::string identity =
        Probe({"-show_entries",
               "stream=sample_aspect_ratio,display_aspect_ratio:stream_tags=language,title:"
               "stream_disposition=default,forced,original",
               "-of", "compact=p=0:nk=1", path});
    // (ffprobe lists the dispositions default, original, forced.)
    EXPECT_EQ(identity, "4:3|16:9|1|0|0|jpn|映像 — Bild\n"
                        "1|1|0|por\n"
                        "1|0|1|ger|Untertitel ü\n");

    // The file lasts as long as its longest track.
    const long long longest = std::max(EndMs(run.video), EndMs(run.audio));
    const double duration =
        std::atof(Probe({"-show_entries", "format=duration", "-of", "csv=p=0", path}).c_str());
    if (!live) {
        EXPECT_NEAR(duration, longest / 1000.0, 0.0015);
    }

    // Every picture, at its time, key pictures where the source has them, and the video track
    // ends where its last picture ends.
    const std::vector<Packet> video = Packets(path, "v");
    ASSERT_EQ(video.size(), run.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(video[i].pts, run.video[i].time / kMs);
        EXPECT_EQ(video[i].key, run.video[i].cleanPoint == 1);
    }
    EXPECT_EQ(video.back().pts + video.back().duration, EndMs(run.video));

    // Every audio frame, byte for byte in size, within the millisecond of its time.
    const std::vector<Packet> audio = Packets(path, "a");
    ASSERT_EQ(audio.size(), run.audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(audio[i].size, run.audio[i].data.size());
        EXPECT_NEAR(static_cast<double>(audio[i].pts), run.audio[i].time / 10000.0, 0.5);
    }

    // Every subtitle with its text, start and duration.
    const std::vector<Subtitle> subtitles = ExtractedSubtitles(path);
    ASSERT_EQ(subtitles.size(), run.subtitles.size());
    for (size_t i = 0; i < subtitles.size(); ++i) {
        SCOPED_TRACE("subtitle " + std::to_string(i));
        EXPECT_EQ(subtitles[i].text, run.subtitles[i].text);
        EXPECT_EQ(subtitles[i].startMs, run.subtitles[i].startMs);
        EXPECT_EQ(subtitles[i].durationMs, run.subtitles[i].durationMs);
    }

    // The pictures and the sound decode exactly as the sources do.
    EXPECT_EQ(FrameChecksums(path), run.videoChecksums);
    EXPECT_EQ(AudioChecksum(path), AudioChecksum(run.audioReference));

    // mkvinfo reads the whole structure: a Segment of known size (unknown when live), three
    // tracks, Cues.
    ToolResult info = RunTool({"mkvinfo", "--all", "--positions", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    size_t tracks = 0;
    size_t cuesElements = 0;
    std::set<long long> clusters;
    for (const std::string& line : Lines(info.output)) {
        tracks += StartsWith(line, "| + Track at ") ? 1 : 0;
        cuesElements += StartsWith(line, "|+ Cues at ") ? 1 : 0;
        if (StartsWith(line, "|+ Cluster at ")) {
            clusters.insert(std::atoll(line.c_str() + std::strlen("|+ Cluster at ")));
        }
    }
    EXPECT_EQ(tracks, 3u) << info.output;
    EXPECT_EQ(cuesElements, 1u) << info.output;
    EXPECT_EQ(info.output.find("size unknown") != std::string::npos, live) << info.output;
    EXPECT_NE(info.output.find("Name: Untertitel ü"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Language: ger"), std::string::npos) << info.output;
    for (const char* codec : {"V_MPEG4/ISO/AVC", "A_AAC", "S_TEXT/UTF8"}) {
        EXPECT_NE(info.output.find(std::string("Codec ID: ") + codec), std::string::npos)
            << info.output;
    }
    EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;

    // The elements keep their rules, and the DocTypeVersion is the highest one they need.
    const StructureReport structure = ExpectFileWellFormed(path);
    EXPECT_EQ(structure.docTypeVersion, structure.highestMinver);
    // Every track's statistics tags agree with its packets.
    ExpectStatisticsTags(path, live);

    // The Cues, as mkvextract reads them, index the video track from its first picture on:
    // each cue point names a key picture and the position where mkvinfo finds a cluster.
    const std::vector<CuePoint> points = CuePoints(path, live);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0].timeMs, 0);
    for (const CuePoint& point : points) {
        SCOPED_TRACE("cue point at " + std::to_string(point.timeMs) + " ms");
        EXPECT_EQ(clusters.count(point.clusterPosition), 1u);
        EXPECT_TRUE(std::any_of(video.begin(), video.end(), [&](const Packet& packet) {
            return packet.key && packet.pts == point.timeMs;
        }));
    }
}

} // namespace sessionstreams
