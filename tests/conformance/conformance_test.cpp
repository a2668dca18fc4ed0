// The conformance suite: for every codec family mkvmux presents, an input made by FFmpeg's
// encoders is muxed by the mkvmux program through the sink module, and the output is judged
// by readers no one here wrote: mkvinfo parses it, ffprobe reports the codec and format,
// ffmpeg decodes it to the same frames as the input, every packet keeps its time, a seek
// lands on a key frame of the Cues, and the index entries point at what they name.
#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/statisticstags.h"
#include "common/structurecheck.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

enum class Kind { Video, Audio, Subtitle };

struct Case {
    const char* name;  // the codec family, as the test's name
    const char* input; // the fixture's file
    Kind kind;
    const char* timesFrom; // the file whose packet times the output keeps (raw streams have none)
};

// Subtitles come with a video input, as they do in practice: a file starts at its first
// sample, and the video's first frame is at 0.
const Case kCases[] = {
    {"h264", "conf-h264.mp4", Kind::Video, nullptr},
    {"h264_raw", "conf-h264-raw.h264", Kind::Video, "conf-h264-raw-ref.mp4"},
    {"hevc", "conf-hevc.mkv", Kind::Video, nullptr},
    {"hevc_raw", "conf-hevc-raw.hevc", Kind::Video, "conf-hevc-raw-ref.mp4"},
    {"hevc_hdr10", "conf-hevc-hdr10.mkv", Kind::Video, nullptr},
    {"vp8", "conf-vp8.webm", Kind::Video, nullptr},
    {"vp9", "conf-vp9.webm", Kind::Video, nullptr},
    {"av1", "conf-av1.mkv", Kind::Video, nullptr},
    {"mpeg1", "conf-mpeg1.mpg", Kind::Video, nullptr},
    {"mpeg2", "conf-mpeg2.ts", Kind::Video, nullptr},
    {"mpeg4", "conf-mpeg4.avi", Kind::Video, nullptr},
    {"mjpeg", "conf-mjpeg.mkv", Kind::Video, nullptr},
    {"aac_adts", "conf-aac.aac", Kind::Audio, nullptr},
    {"mp3", "conf-mp3.mp3", Kind::Audio, nullptr},
    {"mp2", "conf-mp2.mp2", Kind::Audio, nullptr},
    {"ac3", "conf-ac3.ac3", Kind::Audio, nullptr},
    {"eac3", "conf-eac3.eac3", Kind::Audio, nullptr},
    {"flac", "conf-flac.flac", Kind::Audio, nullptr},
    {"opus", "conf-opus.ogg", Kind::Audio, nullptr},
    {"vorbis", "conf-vorbis.mkv", Kind::Audio, nullptr},
    {"pcm_s16", "conf-pcm16.wav", Kind::Audio, nullptr},
    {"pcm_s24", "conf-pcm24.wav", Kind::Audio, nullptr},
    {"pcm_float", "conf-float.wav", Kind::Audio, nullptr},
    {"srt", "conf-srt.srt", Kind::Subtitle, nullptr},
    {"ass", "conf-ass.ass", Kind::Subtitle, nullptr},
};

std::string Input(const std::string& name) {
    return SharedSource(name, "conformance/make_input.sh");
}

// ffprobe's value of one entry (stream=codec_name, format=duration, ...) for a stream.
std::vector<std::string> Probe(const std::string& file, const std::string& select,
                               const std::string& entries) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    if (!select.empty()) {
        args.insert(args.end(), {"-select_streams", select});
    }
    args.insert(args.end(), {"-show_entries", entries, "-of", "csv=p=0", file});
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return NonEmptyLines(result.output);
}

const char* Selector(Kind kind) {
    return kind == Kind::Video ? "v:0" : kind == Kind::Audio ? "a:0" : "s:0";
}

// The presentation times of a stream's packets, in seconds, in order of time.
std::vector<double> PacketTimes(const std::string& file, const std::string& select) {
    std::vector<double> times;
    for (const std::string& line : Probe(file, select, "packet=pts_time")) {
        if (line != "N/A") {
            times.push_back(std::stod(line));
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The earliest packet time of the file's video and audio streams: where mkvmux starts it.
double FileStart(const std::string& file) {
    double start = 1e18;
    for (const char* select : {"v", "a"}) {
        for (double time : PacketTimes(file, select)) {
            start = std::min(start, time);
        }
    }
    return start == 1e18 ? 0 : start;
}

// What a decoder makes of a stream: the frame checksums of video, the MD5 of the whole
// decoded audio, the subtitles as SubRip text.
std::string Decode(const std::string& file, Kind kind) {
    std::vector<std::string> args = {
        "ffmpeg", "-nostdin", "-v",   "error",
        "-i",     file,       "-map", std::string("0:") + Selector(kind)};
    if (kind == Kind::Video) {
        args.insert(args.end(), {"-f", "framecrc", "-"});
    } else if (kind == Kind::Audio) {
        args.insert(args.end(), {"-f", "md5", "-"});
    } else {
        args.insert(args.end(), {"-f", "srt", "-"});
    }
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    if (kind != Kind::Video) {
        return result.output;
    }
    // The checksum column only: the header lines may differ harmlessly.
    std::string sums;
    for (const std::string& line : NonEmptyLines(result.output)) {
        if (line[0] != '#') {
            sums += line.substr(line.rfind(',') + 1) + "\n";
        }
    }
    return sums;
}

std::string Mkvmux() {
    return MKVMUX_PATH;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The times of the cue points, in milliseconds, as mkvinfo reads them.
std::vector<long long> CueTimesMs(const std::string& file) {
    const ToolResult info = RunTool({"mkvinfo", "-v", "-v", file});
    std::vector<long long> times;
    for (const std::string& line : NonEmptyLines(info.output)) {
        const size_t at = line.find("Cue time: ");
        if (at != std::string::npos) {
            int h = 0;
            int m = 0;
            double s = 0;
            if (std::sscanf(line.c_str() + at + 10, "%d:%d:%lf", &h, &m, &s) == 3) {
                times.push_back(std::llround((h * 3600 + m * 60 + s) * 1000));
            }
        }
    }
    return times;
}

// A time of the file's first track that has it ("Codec-inherent delay", "Seek pre-roll"),
// in seconds, as mkvinfo reads it; 0 when no track has one.
double TrackTime(const std::string& file, const std::string& label) {
    const ToolResult info = RunTool({"mkvinfo", file});
    for (const std::string& line : NonEmptyLines(info.output)) {
        const size_t at = line.find(label + ": ");
        if (at != std::string::npos) {
            int h = 0;
            int m = 0;
            double s = 0;
            if (std::sscanf(line.c_str() + at + label.size() + 2, "%d:%d:%lf", &h, &m, &s) == 3) {
                return h * 3600 + m * 60 + s;
            }
        }
    }
    return 0;
}

// Readers present the packets earlier by the track's codec delay (Opus pre-skip).
double CodecDelay(const std::string& file) {
    return TrackTime(file, "Codec-inherent delay");
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class Conformance : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        m_input = Input(GetParam().input);
        ASSERT_FALSE(m_input.empty());
        std::vector<std::string> args = {Mkvmux(), "-q"};
        if (GetParam().kind == Kind::Subtitle) {
            m_video = Input("conf-h264.mp4");
            ASSERT_FALSE(m_video.empty());
            args.push_back(m_video);
        }
        args.push_back(m_input);
        m_output = TestOutputPath("out.mkv");
        args.insert(args.end(), {"-o", m_output});
        const ToolResult result = RunTool(args);
        ASSERT_EQ(result.exitCode, 0) << result.output;
        m_timesFrom = GetParam().timesFrom != nullptr ? Input(GetParam().timesFrom)
                                                      : (m_video.empty() ? m_input : m_video);
    }

    std::string m_input;
    std::string m_video; // beside a subtitle input
    std::string m_output;
    std::string m_timesFrom;
};

TEST_P(Conformance, MkvinfoParsesTheWholeFile) {
    const ToolResult info = RunTool({"mkvinfo", "-v", m_output});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    for (const std::string& line : NonEmptyLines(info.output)) {
        EXPECT_EQ(line.find("rror"), std::string::npos) << line;
        EXPECT_EQ(line.find("arning"), std::string::npos) << line;
    }
}

// The elements keep their rules with the DocTypeVersion they need, and the track's statistics
// tags agree with its packets.
TEST_P(Conformance, KeepsTheElementRulesAndTagsItsTrack) {
    const StructureReport structure = ExpectFileWellFormed(m_output);
    EXPECT_EQ(structure.docTypeVersion, structure.highestMinver);
    EXPECT_TRUE(structure.Holds(0x7373)) << "a Tag";
    ExpectStatisticsTags(m_output);
}

TEST_P(Conformance, FfprobeReportsTheCodecAndFormat) {
    const Kind kind = GetParam().kind;
    const char* select = Selector(kind);
    const std::string entries = kind == Kind::Video   ? "stream=codec_name,width,height"
                                : kind == Kind::Audio ? "stream=codec_name,sample_rate,channels"
                                                      : "stream=codec_name";
    // (A transport stream lists its streams once more under its program.)
    const std::vector<std::string> in = Probe(m_input, select, entries);
    const std::vector<std::string> out = Probe(m_output, select, entries);
    ASSERT_FALSE(in.empty());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], in[0]);
    if (kind == Kind::Subtitle) {
        return;
    }
    // The duration within one frame of the input's.
    const std::vector<std::string> frame = Probe(m_timesFrom, select, "packet=duration_time");
    ASSERT_FALSE(frame.empty());
    double longest = 0;
    for (const std::string& value : frame) {
        if (value != "N/A") {
            longest = std::max(longest, std::stod(value));
        }
    }
    const std::vector<std::string> inDuration = Probe(m_timesFrom, "", "format=duration");
    const std::vector<std::string> outDuration = Probe(m_output, "", "format=duration");
    ASSERT_EQ(inDuration.size(), 1u);
    ASSERT_EQ(outDuration.size(), 1u);
    EXPECT_NEAR(std::stod(outDuration[0]), std::stod(inDuration[0]), longest + 0.0011);
}

TEST_P(Conformance, DecodesToTheSameFramesAsTheInput) {
    const std::string expected = Decode(m_input, GetParam().kind);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(Decode(m_output, GetParam().kind), expected);
}

TEST_P(Conformance, KeepsEveryPacketAtItsTime) {
    const char* select = Selector(GetParam().kind);
    const std::string source = GetParam().kind == Kind::Subtitle ? m_input : m_timesFrom;
    const std::vector<double> in = PacketTimes(source, select);
    const std::vector<double> out = PacketTimes(m_output, select);
    ASSERT_EQ(out.size(), in.size());
    // The output starts at the input's first packet; a reader shows it earlier by the
    // track's codec delay (Opus pre-skip), as it does FFmpeg's own remux.
    const double shift = FileStart(m_timesFrom) + CodecDelay(m_output);
    for (size_t i = 0; i < in.size(); ++i) {
        EXPECT_NEAR(out[i], in[i] - shift, 0.0011) << "packet " << i;
    }
}

// Subtitle tracks are not indexed: the seek is tried on the video and audio cases.
class IndexedConformance : public Conformance {};

std::vector<Case> IndexedCases() {
    std::vector<Case> cases;
    for (const Case& c : kCases) {
        if (c.kind != Kind::Subtitle) {
            cases.push_back(c);
        }
    }
    return cases;
}

TEST_P(IndexedConformance, SeeksToAKeyFrameListedInTheCues) {
    // The cue point nearest the middle of the file: a seek just after it must start on the
    // key frame it lists, and decoding must go on from there without an error.
    const std::vector<long long> cues = CueTimesMs(m_output);
    ASSERT_FALSE(cues.empty());
    const std::vector<std::string> duration = Probe(m_output, "", "format=duration");
    ASSERT_EQ(duration.size(), 1u);
    const long long middle = std::llround(std::stod(duration[0]) * 500);
    long long cue = cues[0];
    for (long long time : cues) {
        if (std::llabs(time - middle) < std::llabs(cue - middle)) {
            cue = time;
        }
    }
    // Readers show the blocks earlier by the codec delay (Opus pre-skip).
    const double delay = CodecDelay(m_output);
    const std::string target = std::to_string((cue + 1) / 1000.0 - delay);
    const ToolResult seek = RunTool(
        {"ffprobe", "-v", "error", "-select_streams", Selector(GetParam().kind), "-read_intervals",
         target + "%+#1", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0", m_output});
    ASSERT_EQ(seek.exitCode, 0) << seek.output;
    const std::vector<std::string> lines = NonEmptyLines(seek.output);
    ASSERT_FALSE(lines.empty());
    const std::string& first = lines[0];
    EXPECT_NE(first.find(",K"), std::string::npos) << first;
    // A track with a seek pre-roll (Opus) starts decoding that much before the target,
    // wherever the reader finds a packet for it; every other starts at the cue.
    if (TrackTime(m_output, "Seek pre-roll") == 0) {
        EXPECT_NEAR(std::stod(first.substr(0, first.find(','))) + delay, cue / 1000.0, 0.0011)
            << "a seek to " << target << " s";
    }
    const ToolResult decode =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-ss", target, "-i", m_output, "-map",
                 std::string("0:") + Selector(GetParam().kind), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
    EXPECT_TRUE(decode.output.empty()) << decode.output;
}

// Matroska IDs of the elements the index entries name.
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kSeek = 0x4DBB;
constexpr uint32_t kSeekId = 0x53AB;
constexpr uint32_t kSeekPosition = 0x53AC;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueClusterPosition = 0xF1;
constexpr uint32_t kCluster = 0x1F43B675;

TEST_P(Conformance, IndexEntriesPointAtWhatTheyName) {
    const Bytes file = ReadFile(m_output);
    const std::vector<EbmlElement> top = ReadElements(file);
    ASSERT_EQ(top.size(), 2u);
    const EbmlElement& segment = top[1];
    ASSERT_EQ(segment.id, kSegment);
    ASSERT_FALSE(segment.unknownSize);
    EXPECT_EQ(segment.End(), file.size()) << "the Segment size covers the rest of the file";
    const uint64_t base = segment.PayloadOffset();
    size_t seeks = 0;
    size_t cues = 0;
    for (const EbmlElement& child : ReadChildren(file, segment)) {
        if (child.id == kSeekHead) {
            for (const EbmlElement& seek : ReadChildren(file, child)) {
                if (seek.id != kSeek) {
                    continue;
                }
                const Bytes id = ReadPayload(file, FindChild(file, seek, kSeekId));
                uint32_t named = 0;
                for (uint8_t byte : id) {
                    named = (named << 8) | byte;
                }
                const uint64_t position = ReadUnsigned(file, FindChild(file, seek, kSeekPosition));
                EbmlElement target;
                ASSERT_TRUE(ReadElementAt(file, base + position, segment.End(), &target))
                    << "Seek to " << position;
                EXPECT_EQ(target.id, named) << "Seek to " << position;
                ++seeks;
            }
        } else if (child.id == kCues) {
            for (const EbmlElement& point : ReadChildren(file, child)) {
                if (point.id != kCuePoint) {
                    continue;
                }
                const EbmlElement positions = FindChild(file, point, kCueTrackPositions);
                const uint64_t position =
                    ReadUnsigned(file, FindChild(file, positions, kCueClusterPosition));
                EbmlElement target;
                ASSERT_TRUE(ReadElementAt(file, base + position, segment.End(), &target));
                EXPECT_EQ(target.id, kCluster) << "CueClusterPosition " << position;
                ++cues;
            }
        }
    }
    EXPECT_GT(seeks, 0u);
    if (GetParam().kind != Kind::Subtitle) {
        EXPECT_GT(cues, 0u);
    }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Codecs, Conformance, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Codecs, IndexedConformance, ::testing::ValuesIn(IndexedCases()), CaseName);

} // namespace
