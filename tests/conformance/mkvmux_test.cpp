// The mkvmux program as a user meets it: the demo, usage errors, the WebM check, streams it
// cannot write, several inputs, and files cut short by an interrupt, by SIGKILL and by a
// session that never finalizes, each judged by ffprobe and mkvinfo.
#include "codec/codecguids.h"
#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/structurecheck.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "input.h"
#include "module.h"
#include "platform/unknownimpl.h"
#include "refusals.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string Input(const std::string& name) {
    return SharedSource(name, "conformance/make_input.sh");
}

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Blocks (SimpleBlock and BlockGroup) in the clusters that were written whole, and whether
// the file ended inside a cluster or after one.
int BlocksInCompleteClusters(const Bytes& file) {
    const std::vector<EbmlElement> top = ReadElements(file, 0, file.size());
    if (top.size() < 2) {
        return -1;
    }
    const EbmlElement& segment = top[1];
    int blocks = 0;
    for (uint64_t at = segment.PayloadOffset(); at < file.size();) {
        EbmlElement element;
        if (!ReadElementAt(file, at, file.size(), &element)) {
            break; // the cut-off cluster
        }
        if (element.id == 0x1F43B675) {
            for (const EbmlElement& child : ReadChildren(file, element)) {
                blocks += child.id == 0xA3 || child.id == 0xA0 ? 1 : 0;
            }
        }
        at = element.End();
    }
    return blocks;
}

// The packets ffprobe reads from a file, and whether it read them without complaint.
ToolResult ProbePackets(const std::string& file) {
    return RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts", "-of", "csv=p=0", file});
}

TEST(Mkvmux, DemoWritesTheBundledSample) {
    const std::string output = TestOutputPath("demo.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "--demo", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("3 tracks"), std::string::npos) << result.output;
    const ToolResult probe = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output});
    EXPECT_EQ(probe.output, "h264\naac\nsubrip\n");
    EXPECT_EQ(RunTool({"mkvinfo", output}).exitCode, 0);
}

// The samples ffmpeg decodes from a file's sound (16-bit stereo), decoded into the test's own
// folder.
long long DecodedSamples(const std::string& file) {
    const std::string out = TestOutputPath(file.substr(file.find_last_of('/') + 1) + ".s16");
    const ToolResult decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file,
                                        "-map", "0:a:0", "-ac", "2", "-f", "s16le", out});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    struct stat info {};
    return stat(out.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) / 4 : -1;
}

// An input whose demuxer trims the end of its last packet is remuxed with the trim, as a last
// sample shorter than its frame: a WebM's Opus end trimming (skip-samples side data) decodes
// to as many samples as FFmpeg's own remux; Ogg's Opus and Vorbis, whose durations already
// leave the trim out, to what the input decodes to (trimmed once, not twice); and an MP4's AAC
// edit list to the samples the input's packet durations add up to.
TEST(Mkvmux, EndTrimmingOfTheInputSurvivesTheRemux) {
    // 2 s and 2.0123 s of sound at 48 kHz.
    for (const auto& [name, samples] :
         {std::pair<const char*, long long>{"conf-opus.ogg", 96000},
          std::pair<const char*, long long>{"conf-vorbis-trim.ogg", 96590}}) {
        SCOPED_TRACE(name);
        const std::string input = Input(name);
        ASSERT_FALSE(input.empty());
        const std::string output = TestOutputPath(std::string(name) + ".mka");
        ASSERT_EQ(RunTool({MKVMUX_PATH, "-q", input, "-o", output}).exitCode, 0);
        EXPECT_EQ(DecodedSamples(input), samples);
        EXPECT_EQ(DecodedSamples(output), samples);
    }
    {
        const std::string input = Input("conf-opus-trim.webm");
        ASSERT_FALSE(input.empty());
        const std::string output = TestOutputPath("opus-trim.webm");
        const std::string remux = TestOutputPath("opus-trim.ffmpeg.webm");
        ASSERT_EQ(RunTool({MKVMUX_PATH, "-q", input, "-o", output}).exitCode, 0);
        const ToolResult copied =
            RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-c", "copy", remux});
        ASSERT_EQ(copied.exitCode, 0) << copied.output;
        // Two seconds at 48 kHz: the input's last packet trims 648 of its 960 samples.
        EXPECT_EQ(DecodedSamples(remux), 96000);
        EXPECT_EQ(DecodedSamples(output), DecodedSamples(remux));
    }
    {
        const std::string input = Input("conf-aac-trim.mp4");
        ASSERT_FALSE(input.empty());
        const std::string output = TestOutputPath("aac-trim.mka");
        ASSERT_EQ(RunTool({MKVMUX_PATH, "-q", input, "-o", output}).exitCode, 0);
        const ToolResult durations =
            RunTool({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries",
                     "packet=duration", "-of", "csv=p=0", input});
        long long total = 0;
        for (const std::string& line : NonEmptyLines(durations.output)) {
            total += std::atoll(line.c_str()); // in 1/48000 s, the stream's time base
        }
        EXPECT_EQ(total % 1024, 768); // the last frame keeps 768 of its 1024 samples
        EXPECT_EQ(DecodedSamples(output), total);
    }
}

// A 10-bit HDR10 stream keeps its colour description, mastering display and light levels
// through the remux: ffprobe reads the same from the output as from the input.
TEST(Mkvmux, Hdr10ColourSurvivesTheRemux) {
    const std::string input = Input("conf-hevc-hdr10.mkv");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("hdr10.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const auto colour = [](const std::string& file) {
        return RunTool({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                        "stream=color_range,color_space,color_transfer,color_primaries,"
                        "chroma_location:stream_side_data",
                        "-of", "flat", file});
    };
    const ToolResult before = colour(input);
    ASSERT_EQ(before.exitCode, 0) << before.output;
    for (const char* expected :
         {"color_primaries=\"bt2020\"", "color_transfer=\"smpte2084\"", "max_content=1000",
          "max_luminance=\"1000/1\"", "white_point_x="}) {
        ASSERT_NE(before.output.find(expected), std::string::npos) << before.output;
    }
    EXPECT_EQ(colour(output).output, before.output);
}

// The first video stream of a file: its decoder configuration and every packet's bytes.
struct VideoPackets {
    Bytes extradata;
    std::vector<Bytes> packets;
};

VideoPackets ReadVideoPackets(const std::string& path) {
    VideoPackets video;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) {
        return video;
    }
    const int index = avformat_find_stream_info(context, nullptr) < 0
                          ? -1
                          : av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index >= 0) {
        const AVCodecParameters* par = context->streams[index]->codecpar;
        video.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(context, packet) >= 0) {
            if (packet->stream_index == index) {
                video.packets.emplace_back(packet->data, packet->data + packet->size);
            }
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&context);
    return video;
}

// H.264 and H.265 whose packets carry 4-byte lengths are presented as the length-prefixed
// types with the file's own configuration record, and go into the blocks as they are: the
// output holds the input's record and every packet byte for byte, and decodes the same.
TEST(Mkvmux, LengthPrefixedVideoGoesIntoTheBlocksAsItIs) {
    const struct {
        const char* input;
        GUID subtype;
    } cases[] = {{"conf-h264.mp4", CodecGuid::FourccSubtype("avc1")},
                 {"conf-hevc.mkv", CodecGuid::FourccSubtype("hvc1")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const std::string input = Input(c.input);
        ASSERT_FALSE(input.empty());
        {
            zrhost::CPlatformScope platform;
            mkvmux::CInput opened;
            std::string error;
            ASSERT_TRUE(opened.Open(input, &error)) << error;
            const mkvmux::StreamPlan plan =
                mkvmux::PlanStream(opened.Context()->streams[0], opened.Context()->iformat->name);
            ASSERT_TRUE(plan.type);
            GUID subtype = GUID_NULL;
            plan.type->GetGUID(MF_MT_SUBTYPE, &subtype);
            EXPECT_TRUE(subtype == c.subtype);
            EXPECT_EQ(plan.form, mkvmux::PacketForm::AsIs);
        }
        const std::string output = TestOutputPath(std::string("as-it-is-") + c.input + ".mkv");
        const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", output});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        const VideoPackets before = ReadVideoPackets(input);
        const VideoPackets after = ReadVideoPackets(output);
        ASSERT_FALSE(before.packets.empty());
        EXPECT_EQ(after.extradata, before.extradata);
        EXPECT_TRUE(after.packets == before.packets)
            << after.packets.size() << " packets against " << before.packets.size();
        const auto decoded = [](const std::string& file) {
            return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-f",
                            "md5", "-"});
        };
        EXPECT_EQ(decoded(output).output, decoded(input).output);
    }
}

// Packet times become 100-ns units exactly as FFmpeg rescales them, halves and negative
// times included, in time bases that fit the shortcut and in those that do not.
TEST(Mkvmux, PacketTimesRescaleAsFfmpegDoes) {
    const AVRational bases[] = {{1, 90000},    {1, 48000}, {1, 44100}, {1, 12800}, {1, 1000},
                                {1001, 30000}, {1, 25},    {3, 7},     {1, 3},     {1, 20000000},
                                {214, 1},      {215, 1},   {1, 1},     {0, 1}};
    std::vector<int64_t> values = {0,
                                   1,
                                   -1,
                                   2,
                                   -2,
                                   3,
                                   -3,
                                   1500,
                                   -1500,
                                   0x7FFFFFFF,
                                   -0x7FFFFFFF,
                                   0x80000000LL,
                                   -0x80000000LL,
                                   1LL << 40,
                                   -(1LL << 40),
                                   INT64_MAX / 3};
    uint64_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        values.push_back(static_cast<int64_t>(state >> 33) - (1LL << 30));
    }
    for (const AVRational& base : bases) {
        for (const int64_t value : values) {
            ASSERT_EQ(mkvmux::ToHundredNanoseconds(value, base),
                      av_rescale_q(value, base, AVRational{1, 10000000}))
                << value << " in " << base.num << "/" << base.den;
        }
    }
}

// A stream's sample is made again for the next packet once nothing else holds it, with only
// what that packet gives it; one still held is left alone.
TEST(Mkvmux, ASampleIsReusedOnlyOnceReleased) {
    const std::string path = Input("conf-h264.mp4");
    ASSERT_FALSE(path.empty());
    zrhost::CPlatformScope platform;
    mkvmux::CInput input;
    mkvmux::RunState run;
    std::string error;
    ASSERT_TRUE(input.Open(path, &error)) << error;
    mkvmux::StreamPlan plan =
        mkvmux::PlanStream(input.Context()->streams[0], input.Context()->iformat->name);
    ASSERT_TRUE(plan.type);
    input.Use(0);
    mkvmux::CStreamSource source(&input, 0, plan, &run);
    zrhost::ComPtr<IMFSample> first;
    zrhost::ComPtr<IMFSample> second;
    ASSERT_EQ(source.NextSample(first.Put()), S_OK);
    first->SetUINT32(MFSampleExtension_Discontinuity, TRUE); // as a host might
    first->SetSampleFlags(1);
    ASSERT_EQ(source.NextSample(second.Put()), S_OK);
    EXPECT_NE(first.Get(), second.Get()) << "the first is still held";
    IMFSample* const released = first.Get();
    first.Reset();
    second.Reset();
    zrhost::ComPtr<IMFSample> third;
    ASSERT_EQ(source.NextSample(third.Put()), S_OK);
    EXPECT_NE(third.Get(), released) << "only the sample handed out last is kept";
    IMFSample* const kept = third.Get();
    third.Reset();
    zrhost::ComPtr<IMFSample> fourth;
    ASSERT_EQ(source.NextSample(fourth.Put()), S_OK);
    EXPECT_EQ(fourth.Get(), kept);
    DWORD buffers = 0;
    UINT32 items = 0;
    DWORD flags = 7;
    LONGLONG time = -1;
    fourth->GetBufferCount(&buffers);
    fourth->GetCount(&items);
    fourth->GetSampleFlags(&flags);
    EXPECT_EQ(buffers, 1u);
    EXPECT_EQ(items, 1u) << "only the clean point";
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(fourth->GetSampleTime(&time), S_OK);
    EXPECT_GT(time, 0);

    // The buffer over a packet goes with the sample, and is pointed at the next packet only
    // once nothing else holds it: one a sink kept keeps showing its own packet's bytes.
    const auto bytesOf = [](IMFMediaBuffer* buffer) {
        BYTE* data = nullptr;
        DWORD length = 0;
        EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
        std::vector<uint8_t> bytes(data, data + length);
        buffer->Unlock();
        return bytes;
    };
    zrhost::ComPtr<IMFMediaBuffer> keptBuffer;
    ASSERT_EQ(fourth->GetBufferByIndex(0, keptBuffer.Put()), S_OK);
    const std::vector<uint8_t> keptBytes = bytesOf(keptBuffer.Get());
    fourth.Reset();
    zrhost::ComPtr<IMFSample> fifth;
    ASSERT_EQ(source.NextSample(fifth.Put()), S_OK);
    EXPECT_EQ(fifth.Get(), kept) << "the sample itself is free again";
    zrhost::ComPtr<IMFMediaBuffer> fifthBuffer;
    ASSERT_EQ(fifth->GetBufferByIndex(0, fifthBuffer.Put()), S_OK);
    EXPECT_NE(fifthBuffer.Get(), keptBuffer.Get());
    EXPECT_EQ(bytesOf(keptBuffer.Get()), keptBytes);
    const std::vector<uint8_t> fifthBytes = bytesOf(fifthBuffer.Get());
    EXPECT_NE(fifthBytes, keptBytes);
    // Released everywhere, the buffer serves the next packet, with that packet's bytes.
    IMFMediaBuffer* const pooled = fifthBuffer.Get();
    fifthBuffer.Reset();
    fifth.Reset();
    zrhost::ComPtr<IMFSample> sixth;
    ASSERT_EQ(source.NextSample(sixth.Put()), S_OK);
    zrhost::ComPtr<IMFMediaBuffer> sixthBuffer;
    ASSERT_EQ(sixth->GetBufferByIndex(0, sixthBuffer.Put()), S_OK);
    EXPECT_EQ(sixthBuffer.Get(), pooled);
    EXPECT_NE(bytesOf(sixthBuffer.Get()), fifthBytes);
    EXPECT_EQ(bytesOf(keptBuffer.Get()), keptBytes);
}

TEST(Mkvmux, UsageErrorsExitWith2) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"in.mkv"},
        {"-o", "out.mkv"},
        {"--no-such-option", "in.mkv", "-o", "out.mkv"},
        {"-q", "-v", "in.mkv", "-o", "out.mkv"},
        {"--fps", "fast", "in.h264", "-o", "out.mkv"},
        {"--demo", "a.mkv", "b.mkv"},
    };
    for (const auto& arguments : cases) {
        std::vector<std::string> args = {MKVMUX_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const ToolResult result = RunTool(args);
        EXPECT_EQ(result.exitCode, 2) << result.output;
    }
    EXPECT_EQ(RunTool({MKVMUX_PATH, "--help"}).exitCode, 0);
    const ToolResult version = RunTool({MKVMUX_PATH, "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output.rfind("mkvmux ", 0), 0u) << version.output;
}

// The first `bytes` bytes of a file (negative: all but that many), as a download cut short.
std::string CutCopy(const std::string& from, long bytes, const std::string& name) {
    Bytes data = ReadFile(from);
    const size_t keep = bytes < 0 ? data.size() - static_cast<size_t>(-bytes)
                                  : std::min(data.size(), static_cast<size_t>(bytes));
    data.resize(keep);
    const std::string path = TestOutputPath(name);
    return WriteFileBytes(path, data) ? path : std::string();
}

// The H.264 and AAC input as an MP4 with its index first (the form a download plays from).
std::string FastStartMp4() {
    const std::string path = TestOutputPath("av.mp4");
    const ToolResult made =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", Input("conf-av.mkv"), "-c",
                 "copy", "-movflags", "+faststart", path});
    return made.exitCode == 0 ? path : std::string();
}

// An input that cannot be opened, missing or cut inside its header, is a failure that leaves
// no output.
TEST(Mkvmux, AnInputThatCannotBeReadFailsWithNothingWritten) {
    const std::string mp4 = FastStartMp4();
    ASSERT_FALSE(mp4.empty());
    const std::string header = CutCopy(mp4, 2000, "header.mp4");
    ASSERT_FALSE(header.empty());
    for (const std::string& input : {TestOutputPath("missing.mp4"), header}) {
        SCOPED_TRACE(input);
        const std::string output = TestOutputPath("none.mkv");
        const ToolResult result = RunTool({MKVMUX_PATH, input, "-o", output});
        EXPECT_EQ(result.exitCode, 1) << result.output;
        EXPECT_NE(result.output.find("cannot read"), std::string::npos) << result.output;
        EXPECT_FALSE(Exists(output));
    }
}

// Each stream's packet times, in seconds, as ffprobe reads them.
std::vector<std::vector<double>> StreamPacketTimes(const std::string& file) {
    const ToolResult result = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                       "packet=stream_index,pts_time", "-of", "csv=p=0", file});
    std::vector<std::vector<double>> streams;
    for (const std::string& line : NonEmptyLines(result.output)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        const size_t index = std::stoul(line.substr(0, comma));
        if (index >= streams.size()) {
            streams.resize(index + 1);
        }
        streams[index].push_back(std::stod(line.substr(comma + 1)));
    }
    return streams;
}

// A file cut short (a download that stopped): mkvmux writes what it holds, as FFmpeg's own
// remux keeps it, leaves out the packet the cut went through, says so, and exits 3. The MP4's
// cut packet comes flagged as corrupt; the Matroska demuxer drops the cut block itself and
// says only in its log that the file ended early.
TEST(Mkvmux, ACutInputKeepsWhatItHoldsAndExitsWithWarnings) {
    struct CutCase {
        const char* name;
        bool mp4;
        bool packetLeftOut;
    };
    const CutCase cases[] = {{"cut.mp4", true, true}, {"cut.mkv", false, false}};
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = c.mp4 ? FastStartMp4() : Input("conf-av.mkv");
        ASSERT_FALSE(whole.empty());
        const std::string cut =
            CutCopy(whole, static_cast<long>(ReadFile(whole).size() / 2), c.name);
        ASSERT_FALSE(cut.empty());
        const std::string output = TestOutputPath(std::string(c.name) + ".out.mkv");
        const ToolResult result = RunTool({MKVMUX_PATH, cut, "-o", output});
        EXPECT_EQ(result.exitCode, 3) << result.output;
        EXPECT_NE(result.output.find("input 0 (" + cut + ") could not be read to its end"),
                  std::string::npos)
            << result.output;
        if (c.packetLeftOut) {
            EXPECT_NE(result.output.find("1 packet left out; the first: input 0 (" + cut +
                                         "), stream 0 at 00:00:0"),
                      std::string::npos)
                << result.output;
        } else {
            EXPECT_EQ(result.output.find("left out"), std::string::npos) << result.output;
        }
        EXPECT_NE(result.output.find("mkvmux: wrote"), std::string::npos) << result.output;
        ASSERT_TRUE(Exists(output));

        // What FFmpeg's remux of the same cut input keeps, to within a cluster (1 s).
        const std::string remuxed = TestOutputPath(std::string(c.name) + ".ffmpeg.mkv");
        ASSERT_EQ(
            RunTool({"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-i", cut, "-c", "copy", remuxed})
                .exitCode,
            0);
        const std::vector<std::vector<double>> expected = StreamPacketTimes(remuxed);
        const std::vector<std::vector<double>> written = StreamPacketTimes(output);
        ASSERT_EQ(expected.size(), 2u);
        ASSERT_EQ(written.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE("stream " + std::to_string(i));
            ASSERT_FALSE(expected[i].empty());
            ASSERT_FALSE(written[i].empty());
            const double end = *std::max_element(expected[i].begin(), expected[i].end());
            const double last = *std::max_element(written[i].begin(), written[i].end());
            EXPECT_LE(last, end + 0.001);
            EXPECT_GE(last, end - 1.0);
            const auto before = std::count_if(expected[i].begin(), expected[i].end(),
                                              [&](double t) { return t < end - 1.0; });
            EXPECT_LE(written[i].size(), expected[i].size());
            EXPECT_GE(static_cast<long>(written[i].size()), static_cast<long>(before));
        }
        // Whole and clean: mkvinfo reads it, and it decodes without a complaint.
        EXPECT_EQ(RunTool({"mkvinfo", output}).exitCode, 0);
        const ToolResult decode =
            RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_TRUE(decode.output.empty()) << decode.output;
    }
}

// An output named .webm (or --webm) refuses what WebM cannot carry before anything exists.
TEST(Mkvmux, WebmRefusesOtherCodecsBeforeWritingAnything) {
    const std::string vp9 = Input("conf-vp9.webm");
    const std::string h264 = Input("conf-h264.mp4");
    ASSERT_FALSE(vp9.empty());
    ASSERT_FALSE(h264.empty());
    for (const std::vector<std::string>& naming :
         {std::vector<std::string>{TestOutputPath("out.webm")},
          std::vector<std::string>{TestOutputPath("out.mkv"), "--webm"}}) {
        std::vector<std::string> args = {MKVMUX_PATH, vp9, h264, "-o"};
        args.insert(args.end(), naming.begin(), naming.end());
        const ToolResult refused = RunTool(args);
        EXPECT_EQ(refused.exitCode, 1) << refused.output;
        EXPECT_NE(refused.output.find("input 1"), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("stream 0 (h264)"), std::string::npos) << refused.output;
        EXPECT_FALSE(Exists(naming[0]));

        args.push_back("--skip-unsupported");
        const ToolResult skipped = RunTool(args);
        ASSERT_EQ(skipped.exitCode, 0) << skipped.output;
        const ToolResult probe = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                          "stream=codec_name", "-of", "csv=p=0", naming[0]});
        EXPECT_EQ(probe.output, "vp9\n");
        const ToolResult info = RunTool({"mkvinfo", naming[0]});
        EXPECT_NE(info.output.find("Document type: webm"), std::string::npos) << info.output;
        std::remove(naming[0].c_str());
    }
}

// A stream mkvmux has no type for is named with its input, index and codec; without
// --skip-unsupported nothing is written.
TEST(Mkvmux, AStreamItCannotPresentIsReported) {
    const std::string input = Input("conf-adpcm.mkv");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("out.mkv");
    const ToolResult refused = RunTool({MKVMUX_PATH, input, "-o", output});
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find("input 0"), std::string::npos) << refused.output;
    EXPECT_NE(refused.output.find("stream 1 (adpcm_ima_wav)"), std::string::npos) << refused.output;
    EXPECT_FALSE(Exists(output));
    const ToolResult skipped = RunTool({MKVMUX_PATH, "--skip-unsupported", input, "-o", output});
    EXPECT_EQ(skipped.exitCode, 0) << skipped.output;
    EXPECT_NE(skipped.output.find("1 track"), std::string::npos) << skipped.output;
}

// MP4's timed text becomes UTF-8 text, as mkvmerge converts it: the cue's text without its
// length and style boxes, at its times.
TEST(Mkvmux, MovTextBecomesUtf8Text) {
    const std::string input = Input("conf-movtext.mp4");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("movtext.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ToolResult info = RunTool({"mkvinfo", output});
    EXPECT_NE(info.output.find("Codec ID: S_TEXT/UTF8"), std::string::npos) << info.output;
    const std::string srt = TestOutputPath("movtext.srt");
    const ToolResult extracted = RunTool({"mkvextract", output, "tracks", "1:" + srt});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    const Bytes bytes = ReadFile(srt);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("00:00:00,250 --> 00:00:00,900\nOne\n"), std::string::npos) << text;
}

// WebVTT beside video: Matroska's S_TEXT/WEBVTT, which mkvextract writes back as a WebVTT
// file, and in WebM WebM's own D_WEBVTT/SUBTITLES, which ffmpeg reads back; each with the cues'
// texts at their times.
TEST(Mkvmux, WebVttBecomesTheWebVttTrackOfEachDocType) {
    const std::string vtt = Input("conf-webvtt.vtt");
    const std::string h264 = Input("conf-h264.mp4");
    const std::string vp9 = Input("conf-vp9.webm");
    ASSERT_FALSE(vtt.empty() || h264.empty() || vp9.empty());
    // The cues as each reader writes them: mkvextract with hours, ffmpeg without.
    const char* extractedCues[] = {"00:00:00.250 --> 00:00:00.900\nOne <i>cue</i>\n",
                                   "00:00:01.000 --> 00:00:01.600\nTwo, on\ntwo lines\n"};
    const char* copiedCues[] = {"00:00.250 --> 00:00.900\nOne <i>cue</i>\n",
                                "00:01.000 --> 00:01.600\nTwo, on\ntwo lines\n"};

    const std::string mkv = TestOutputPath("webvtt.mkv");
    ToolResult result = RunTool({MKVMUX_PATH, "-q", h264, vtt, "-o", mkv});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    ToolResult info = RunTool({"mkvinfo", mkv});
    EXPECT_NE(info.output.find("Codec ID: S_TEXT/WEBVTT"), std::string::npos) << info.output;
    const std::string extractedPath = TestOutputPath("extracted.vtt");
    result = RunTool({"mkvextract", mkv, "tracks", "1:" + extractedPath});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    Bytes bytes = ReadFile(extractedPath);
    std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("WEBVTT"), text.find_first_not_of("\xEF\xBB\xBF")) << text;
    for (const char* cue : extractedCues) {
        EXPECT_NE(text.find(cue), std::string::npos) << text;
    }

    const std::string webm = TestOutputPath("webvtt.webm");
    result = RunTool({MKVMUX_PATH, "-q", vp9, vtt, "-o", webm});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    info = RunTool({"mkvinfo", webm});
    EXPECT_NE(info.output.find("Document type: webm"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Codec ID: D_WEBVTT/SUBTITLES"), std::string::npos) << info.output;
    const std::string copiedPath = TestOutputPath("copied.vtt");
    result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", webm, "-map", "0:s:0", "-c",
                      "copy", copiedPath});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    bytes = ReadFile(copiedPath);
    text.assign(bytes.begin(), bytes.end());
    for (const char* cue : copiedCues) {
        EXPECT_NE(text.find(cue), std::string::npos) << text;
    }
}

// AAC in LATM (a DVB transport stream's) becomes raw AAC with its AudioSpecificConfig: every
// frame, decoding to exactly what the input decodes to.
TEST(Mkvmux, LatmAacBecomesRawAac) {
    const std::string input = Input("conf-aac-latm.ts");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("latm.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ToolResult info = RunTool({"mkvinfo", output});
    EXPECT_NE(info.output.find("Codec ID: A_AAC"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Codec's private data: size 2"), std::string::npos) << info.output;
    const auto probe = [](const std::string& file, const std::string& entries) {
        return RunTool({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        entries, "-of", "csv=p=0", file});
    };
    EXPECT_EQ(probe(output, "stream=codec_name,sample_rate,channels").output, "aac,48000,2\n");
    const auto packets = [&probe](const std::string& file) {
        return NonEmptyLines(probe(file, "packet=size").output).size();
    };
    EXPECT_EQ(packets(output), packets(input));
    const auto decoded = [](const std::string& file) {
        return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-f",
                        "md5", "-"})
            .output;
    };
    const std::string expected = decoded(input);
    EXPECT_EQ(expected.compare(0, 4, "MD5="), 0) << expected;
    EXPECT_EQ(decoded(output), expected);
}

// Several inputs: each one's streams become tracks, in order, each keeping its times.
TEST(Mkvmux, SeveralInputsBecomeTracksInOrder) {
    const std::vector<std::string> inputs = {Input("conf-av.mkv"), Input("conf-flac.flac"),
                                             Input("conf-srt.srt")};
    std::vector<std::string> args = {MKVMUX_PATH, "-q"};
    for (const std::string& input : inputs) {
        ASSERT_FALSE(input.empty());
        args.push_back(input);
    }
    const std::string output = TestOutputPath("out.mkv");
    args.insert(args.end(), {"-o", output});
    const ToolResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_TRUE(result.output.empty()) << "-q prints nothing: " << result.output;
    const ToolResult probe = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output});
    EXPECT_EQ(probe.output, "h264\naac\nflac\nsubrip\n");
    const ToolResult decoded = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-map", "0:a:1", "-f", "md5", "-"});
    const ToolResult source = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", inputs[1], "-map", "0:a:0", "-f", "md5", "-"});
    EXPECT_EQ(decoded.output, source.output);
}

// Twenty inputs, a track each (a multi-microphone recording): every one is written, past
// any limit on the number of streams.
TEST(Mkvmux, TwentyTracksAreWritten) {
    const std::string input = Input("conf-pcm16.wav");
    ASSERT_FALSE(input.empty());
    std::vector<std::string> args = {MKVMUX_PATH, "-q"};
    for (int i = 0; i < 20; ++i) {
        args.push_back(input);
    }
    const std::string output = TestOutputPath("twenty.mkv");
    args.insert(args.end(), {"-o", output});
    const ToolResult result = RunTool(args);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ToolResult probe = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", output});
    EXPECT_EQ(NonEmptyLines(probe.output), std::vector<std::string>(20, "pcm_s16le"));
    const ToolResult decoded = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-map", "0:a:19", "-f", "md5", "-"});
    const ToolResult source =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", input, "-f", "md5", "-"});
    EXPECT_EQ(decoded.output, source.output);
}

// Writes `bytes` of the file into a pipe that mkvmux reads, then waits until the output
// holds at least `clusters` clusters (or mkvmux is done).
class CFedRun {
public:
    // standardOutput: a file for mkvmux's standard output (for "-o -"); empty for none.
    bool Start(const std::string& input, const std::string& output,
               const std::string& standardOutput = std::string()) {
        m_fifo = TestOutputPath("input.fifo");
        if (mkfifo(m_fifo.c_str(), 0600) != 0) {
            return false;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDERR_FILENO);
            if (!standardOutput.empty()) {
                dup2(open(standardOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644),
                     STDOUT_FILENO);
            }
            execl(MKVMUX_PATH, MKVMUX_PATH, "-q", m_fifo.c_str(), "-o", output.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        m_fd = open(m_fifo.c_str(), O_WRONLY);
        m_data = ReadFile(input);
        return m_pid > 0 && m_fd >= 0 && !m_data.empty();
    }
    // Feeds a share of the input and waits for the output to hold that many clusters.
    bool FeedAndWait(double share, const std::string& output, int clusters) {
        const size_t count = static_cast<size_t>(static_cast<double>(m_data.size()) * share);
        for (size_t done = 0; done < count;) {
            const ssize_t written = write(m_fd, m_data.data() + done, count - done);
            if (written <= 0) {
                return false;
            }
            done += static_cast<size_t>(written);
        }
        for (int i = 0; i < 300; ++i) {
            const Bytes file = ReadFile(output);
            int found = 0;
            for (size_t at = 0; at + 4 <= file.size(); ++at) {
                found += file[at] == 0x1F && file[at + 1] == 0x43 && file[at + 2] == 0xB6 &&
                                 file[at + 3] == 0x75
                             ? 1
                             : 0;
            }
            if (found >= clusters) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Sends the signal while the input stays open, and returns the exit status (or the
    // signal number + 128); -1 when mkvmux has not ended within `seconds`.
    int SignalKeepingInputOpen(int signal, int seconds) {
        kill(m_pid, signal);
        int status = 0;
        for (int i = 0; i < seconds * 50; ++i) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Sends the signal and returns the exit status (or the signal number + 128).
    int Signal(int signal) {
        kill(m_pid, signal);
        close(m_fd);
        m_fd = -1;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~CFedRun() {
        if (m_fd >= 0) {
            close(m_fd);
        }
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    std::string m_fifo;
    pid_t m_pid = -1;
    int m_fd = -1;
    Bytes m_data;
};

// An interrupt finishes the file at once, also while the input is a pipe that stays open and
// sends nothing (the read that waits is cut short).
TEST(Mkvmux, InterruptFinalizesWhatWasWrittenAndExits130) {
    const std::string input = Input("conf-long.ts");
    ASSERT_FALSE(input.empty());
    for (const bool inputStaysOpen : {false, true}) {
        SCOPED_TRACE(inputStaysOpen ? "the input stays open" : "the input is closed");
        const std::string output = TestOutputPath("interrupted.mkv");
        CFedRun run;
        ASSERT_TRUE(run.Start(input, output));
        ASSERT_TRUE(run.FeedAndWait(0.6, output, 3));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(inputStaysOpen ? run.SignalKeepingInputOpen(SIGINT, 20) : run.Signal(SIGINT),
                  130);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        // A whole file: Cues, a Duration, and every packet readable.
        const ToolResult info = RunTool({"mkvinfo", "-v", output});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_NE(info.output.find("|+ Cues"), std::string::npos) << info.output;
        const ToolResult packets = ProbePackets(output);
        EXPECT_EQ(packets.exitCode, 0);
        EXPECT_GT(NonEmptyLines(packets.output).size(), 50u);
        EXPECT_LT(NonEmptyLines(packets.output).size(), 300u);
        const ToolResult decode =
            RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_TRUE(decode.output.empty()) << decode.output;
        std::remove(TestOutputPath("input.fifo").c_str());
    }
}

TEST(Mkvmux, KilledMidFileLeavesAFileReadableToItsLastCompleteCluster) {
    const std::string input = Input("conf-long.ts");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("killed.mkv");
    CFedRun run;
    ASSERT_TRUE(run.Start(input, output));
    ASSERT_TRUE(run.FeedAndWait(0.6, output, 3));
    EXPECT_EQ(run.Signal(SIGKILL), 128 + SIGKILL);
    // What was written keeps the element rules, and no Duration claims a length: readers
    // compute it.
    const StructureReport structure = ExpectFileWellFormed(output);
    EXPECT_FALSE(structure.Holds(0x4489));
    const int blocks = BlocksInCompleteClusters(ReadFile(output));
    ASSERT_GT(blocks, 0);
    const ToolResult packets = ProbePackets(output);
    EXPECT_EQ(packets.exitCode, 0) << packets.output;
    EXPECT_GE(static_cast<int>(NonEmptyLines(packets.output).size()), blocks);
}

// A write that fails on the writer thread fails the run, though the sink may never hear of
// it: /dev/full takes nothing.
TEST(Mkvmux, AWriteThatFailsBehindTheSinkExitsWith1) {
    const std::string input = Input("conf-av.mkv");
    ASSERT_FALSE(input.empty());
    const ToolResult result = RunTool({MKVMUX_PATH, input, "-o", "/dev/full"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_EQ(result.output.find("mkvmux: wrote"), std::string::npos) << result.output;
}

// The file blanked where every run differs: the DateUTC and the random TrackUIDs.
Bytes WithoutRunMarks(Bytes file) {
    // DateUTC and the TrackUIDs near the start; the statistics tags' TagTrackUIDs at the end.
    const std::ptrdiff_t span =
        static_cast<std::ptrdiff_t>(std::min<size_t>(file.size(), 64 * 1024));
    const struct {
        std::vector<uint8_t> mark;
        Bytes::iterator from, to;
    } marks[] = {{{0x44, 0x61, 0x88}, file.begin(), file.begin() + span},
                 {{0x73, 0xC5, 0x88}, file.begin(), file.begin() + span},
                 {{0x63, 0xC5, 0x88}, file.end() - span, file.end()}};
    for (const auto& m : marks) {
        for (auto at = std::search(m.from, m.to, m.mark.begin(), m.mark.end()); at != m.to;
             at = std::search(at + 1, m.to, m.mark.begin(), m.mark.end())) {
            if (at + 11 <= file.end()) {
                std::fill(at + 3, at + 11, 0);
            }
        }
    }
    return file;
}

// Whether every TrackUID of the file takes all 8 bytes. One in 256 random UIDs has a zero top
// byte and is written shorter, which moves everything after it; such a run is made again, so
// that the files compare byte for byte.
bool TrackUIDsAreFullLength(const Bytes& file) {
    const std::vector<EbmlElement> top = ReadElements(file);
    if (top.size() < 2) {
        return false;
    }
    const EbmlElement tracks = FindChild(file, top[1], 0x1654AE6B);
    if (tracks.id == 0) {
        return false;
    }
    for (const EbmlElement& entry : ReadChildren(file, tracks)) {
        const EbmlElement uid = FindChild(file, entry, 0x73C5);
        if (entry.id == 0xAE && (uid.id == 0 || uid.size != 8)) {
            return false;
        }
    }
    return true;
}

// The file of one input made in process as mkvmux made it before it read ahead: each packet
// read from the input when the sink asks for it, and every byte written straight to the
// file (with readAhead: the input read on its thread, as mkvmux does).
bool MuxInProcess(const std::string& path, const std::string& output, bool readAhead) {
    zrhost::CPlatformScope platform;
    mkvmux::CSinkModule module;
    std::string error;
    mkvmux::RunState run;
    mkvmux::CInput input;
    if (FAILED(platform.Result()) || !module.Load(mkvmux::DefaultModulePath(), &error) ||
        !input.Open(path, &error, &run.interrupted)) {
        ADD_FAILURE() << error;
        return false;
    }
    struct Track {
        int stream;
        mkvmux::StreamPlan plan;
        int64_t first = 0;
    };
    std::vector<Track> tracks;
    int64_t offset = INT64_MAX;
    for (unsigned s = 0; s < input.Context()->nb_streams; ++s) {
        Track track{static_cast<int>(s), mkvmux::PlanStream(input.Context()->streams[s],
                                                            input.Context()->iformat->name)};
        if (!track.plan.type) {
            continue;
        }
        input.Use(track.stream, track.plan.form == mkvmux::PacketForm::LengthPrefixed &&
                                    track.plan.lengthSize == 4);
        tracks.push_back(track);
    }
    for (Track& track : tracks) {
        if (!track.plan.rawTiming && input.FirstTime(track.stream, &track.first)) {
            offset = std::min(offset, track.first);
        }
    }
    input.SetStartOffset(offset == INT64_MAX ? 0 : offset);
    zrhost::ComPtr<IMFByteStream> file;
    std::u16string wide(output.begin(), output.end());
    if (FAILED(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                            reinterpret_cast<LPCWSTR>(wide.c_str()), file.Put()))) {
        return false;
    }
    HRESULT hr = S_OK;
    {
        zrhost::CHostSession session([&module](IMFByteStream* stream, IUnknown** sink) {
            return module.MakeSink(stream, sink);
        });
        session.SetKeepEvents(false);
        hr = session.CreateSink(file.Get());
        int64_t earliest = INT64_MAX;
        for (size_t i = 0; i < tracks.size() && SUCCEEDED(hr); ++i) {
            auto source = std::make_unique<mkvmux::CStreamSource>(&input, tracks[i].stream,
                                                                  tracks[i].plan, &run);
            if (tracks[i].first - input.StartOffset() < earliest) {
                earliest = tracks[i].first - input.StartOffset();
                run.firstSource = source.get();
            }
            const DWORD id = static_cast<DWORD>(i + 1);
            hr = session.AddStream(id, tracks[i].plan.type.Get(), std::move(source));
            if (SUCCEEDED(hr)) {
                hr = session.SetType(id);
            }
        }
        if (readAhead) {
            input.StartReading();
        }
        if (SUCCEEDED(hr)) {
            hr = session.AttachClock();
        }
        if (SUCCEEDED(hr)) {
            hr = session.StartClock(0);
        }
        if (SUCCEEDED(hr)) {
            hr = session.RunToEnd();
        }
        if (SUCCEEDED(hr)) {
            hr = session.StopClock();
        }
        if (SUCCEEDED(hr)) {
            session.Pump();
            hr = session.Finalize();
        }
        session.Shutdown();
    }
    file->Close();
    return hr == S_OK;
}

// Reading ahead and writing behind change nothing in the file: it is the one that reading each
// packet on demand and writing every byte at once makes, byte for byte (but for the marks
// every run has its own), for length-prefixed H.264 with AAC and for a raw H.264 stream; and
// so is the file of a run on one processor, which reads and writes without threads.
TEST(Mkvmux, ReadingAheadAndWritingBehindWriteTheSameFile) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) {
        ++cpu;
    }
    for (const char* name : {"conf-av.mkv", "conf-h264-raw.h264", "conf-long.ts"}) {
        SCOPED_TRACE(name);
        const std::string input = Input(name);
        ASSERT_FALSE(input.empty());
        const std::string program = TestOutputPath("program.mkv");
        const std::string onOne = TestOutputPath("oneprocessor.mkv");
        const std::string onDemand = TestOutputPath("ondemand.mkv");
        const std::string ahead = TestOutputPath("ahead.mkv");
        for (int attempt = 0; attempt < 4; ++attempt) {
            const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", program});
            ASSERT_EQ(result.exitCode, 0) << result.output;
            const ToolResult pinned = RunTool(
                {"taskset", "-c", std::to_string(cpu), MKVMUX_PATH, "-q", input, "-o", onOne});
            ASSERT_EQ(pinned.exitCode, 0) << pinned.output;
            ASSERT_TRUE(MuxInProcess(input, onDemand, false));
            ASSERT_TRUE(MuxInProcess(input, ahead, true));
            if (TrackUIDsAreFullLength(ReadFile(program)) &&
                TrackUIDsAreFullLength(ReadFile(onOne)) &&
                TrackUIDsAreFullLength(ReadFile(onDemand)) &&
                TrackUIDsAreFullLength(ReadFile(ahead))) {
                break;
            }
        }
        ASSERT_TRUE(TrackUIDsAreFullLength(ReadFile(program))) << "four runs in a row";
        const Bytes expected = WithoutRunMarks(ReadFile(onDemand));
        ASSERT_GT(expected.size(), 10000u);
        EXPECT_TRUE(WithoutRunMarks(ReadFile(program)) == expected);
        EXPECT_TRUE(WithoutRunMarks(ReadFile(onOne)) == expected);
        EXPECT_TRUE(WithoutRunMarks(ReadFile(ahead)) == expected);
    }
}

// How the stream sink in front of the sink's own answers every `every`-th sample.
enum class Refusal {
    ByResult,     // refused by the result alone; the next sample is asked for
    FailureEvent, // taken, but an MEError of another failure follows (a write that failed)
};

// A stream sink in front of the sink's own: every `every`-th sample never reaches the sink
// and is refused with `refusal`, as the sink refuses one, or goes through and is followed by
// an MEError; everything else goes through.
class CRefusingStream final
    : public CUnknownImpl<IMFStreamSink, IID_IMFStreamSink, IID_IMFMediaEventGenerator> {
public:
    CRefusingStream(IMFStreamSink* inner, Refusal mode, HRESULT refusal, size_t every)
        : m_inner(inner), m_mode(mode), m_refusal(refusal), m_every(every) {}

    STDMETHODIMP ProcessSample(IMFSample* sample) override {
        if (++m_count % m_every != 0) {
            return m_inner->ProcessSample(sample);
        }
        if (m_mode == Refusal::ByResult) {
            m_inner->QueueEvent(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
            return m_refusal;
        }
        const HRESULT hr = m_inner->ProcessSample(sample);
        m_inner->QueueEvent(MEError, GUID_NULL, E_FAIL, nullptr);
        return hr;
    }
    STDMETHODIMP GetEvent(DWORD flags, IMFMediaEvent** event) override {
        return m_inner->GetEvent(flags, event);
    }
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override {
        return m_inner->BeginGetEvent(callback, state);
    }
    STDMETHODIMP EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override {
        return m_inner->EndGetEvent(result, event);
    }
    STDMETHODIMP QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                            const PROPVARIANT* value) override {
        return m_inner->QueueEvent(type, extended, status, value);
    }
    STDMETHODIMP GetMediaSink(IMFMediaSink** sink) override { return m_inner->GetMediaSink(sink); }
    STDMETHODIMP GetIdentifier(DWORD* id) override { return m_inner->GetIdentifier(id); }
    STDMETHODIMP GetMediaTypeHandler(IMFMediaTypeHandler** handler) override {
        return m_inner->GetMediaTypeHandler(handler);
    }
    STDMETHODIMP PlaceMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* value,
                             const PROPVARIANT* context) override {
        return m_inner->PlaceMarker(type, value, context);
    }
    STDMETHODIMP Flush() override { return m_inner->Flush(); }

private:
    zrhost::ComPtr<IMFStreamSink> m_inner;
    Refusal m_mode;
    HRESULT m_refusal;
    size_t m_every;
    size_t m_count = 0;
};

// The sink as the host driver meets it, but for stream 1, which it gets behind a
// CRefusingStream. The clock notifications go to the sink's own clock state sink.
class CRefusingSink final
    : public CUnknownImpl<IMFFinalizableMediaSink, IID_IMFMediaSink, IID_IMFFinalizableMediaSink> {
public:
    CRefusingSink(IMFFinalizableMediaSink* inner, Refusal mode, HRESULT refusal, size_t every)
        : m_inner(inner), m_mode(mode), m_refusal(refusal), m_every(every) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv != nullptr && riid == IID_IMFClockStateSink) {
            return m_inner->QueryInterface(riid, ppv);
        }
        return CUnknownImpl::QueryInterface(riid, ppv);
    }
    STDMETHODIMP AddStreamSink(DWORD id, IMFMediaType* type, IMFStreamSink** stream) override {
        zrhost::ComPtr<IMFStreamSink> inner;
        const HRESULT hr = m_inner->AddStreamSink(id, type, inner.Put());
        if (SUCCEEDED(hr)) {
            *stream = id == 1 ? new CRefusingStream(inner.Get(), m_mode, m_refusal, m_every)
                              : inner.Detach();
        }
        return hr;
    }
    STDMETHODIMP GetCharacteristics(DWORD* flags) override {
        return m_inner->GetCharacteristics(flags);
    }
    STDMETHODIMP RemoveStreamSink(DWORD id) override { return m_inner->RemoveStreamSink(id); }
    STDMETHODIMP GetStreamSinkCount(DWORD* count) override {
        return m_inner->GetStreamSinkCount(count);
    }
    STDMETHODIMP GetStreamSinkByIndex(DWORD index, IMFStreamSink** stream) override {
        return m_inner->GetStreamSinkByIndex(index, stream);
    }
    STDMETHODIMP GetStreamSinkById(DWORD id, IMFStreamSink** stream) override {
        return m_inner->GetStreamSinkById(id, stream);
    }
    STDMETHODIMP SetPresentationClock(IMFPresentationClock* clock) override {
        return m_inner->SetPresentationClock(clock);
    }
    STDMETHODIMP GetPresentationClock(IMFPresentationClock** clock) override {
        return m_inner->GetPresentationClock(clock);
    }
    STDMETHODIMP Shutdown() override { return m_inner->Shutdown(); }
    STDMETHODIMP BeginFinalize(IMFAsyncCallback* callback, IUnknown* state) override {
        return m_inner->BeginFinalize(callback, state);
    }
    STDMETHODIMP EndFinalize(IMFAsyncResult* result) override {
        return m_inner->EndFinalize(result);
    }

private:
    zrhost::ComPtr<IMFFinalizableMediaSink> m_inner;
    Refusal m_mode;
    HRESULT m_refusal;
    size_t m_every;
};

// One in-process delivery of conf-av.mkv (H.264, then AAC) as mkvmux makes it, with the
// video's stream sink behind a CRefusingStream and an output that reports `output`.
struct RefusalCase {
    const char* name;
    Refusal mode;
    HRESULT refusal;
    HRESULT output;
    HRESULT delivered; // what RunToEnd returns
    bool leftOut;      // whether the refused samples are left out and the run goes on
};

// What RunToEnd returned; the run's account of what was left out and taken, and the file
// finished whatever happened.
HRESULT DeliverRefusingVideo(const RefusalCase& c, size_t every, const std::string& output,
                             mkvmux::RunState* run) {
    zrhost::CPlatformScope platform;
    mkvmux::CSinkModule module;
    std::string error;
    mkvmux::CInput input;
    if (FAILED(platform.Result()) || !module.Load(mkvmux::DefaultModulePath(), &error) ||
        !input.Open(Input("conf-av.mkv"), &error, &run->interrupted)) {
        ADD_FAILURE() << error;
        return E_FAIL;
    }
    zrhost::ComPtr<IMFByteStream> file;
    std::u16string wide(output.begin(), output.end());
    if (FAILED(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                            reinterpret_cast<LPCWSTR>(wide.c_str()), file.Put()))) {
        return E_FAIL;
    }
    HRESULT delivered = E_FAIL;
    {
        zrhost::CHostSession session([&](IMFByteStream* stream, IUnknown** sink) {
            zrhost::ComPtr<IUnknown> made;
            zrhost::ComPtr<IMFFinalizableMediaSink> inner;
            HRESULT hr = module.MakeSink(stream, made.Put());
            if (SUCCEEDED(hr)) {
                hr = made.As(&inner, IID_IMFFinalizableMediaSink);
            }
            if (SUCCEEDED(hr)) {
                *sink = new CRefusingSink(inner.Get(), c.mode, c.refusal, every);
            }
            return hr;
        });
        session.SetKeepEvents(false);
        HRESULT hr = session.CreateSink(file.Get());
        std::map<DWORD, const mkvmux::CStreamSource*> sources;
        for (unsigned s = 0; s < input.Context()->nb_streams && SUCCEEDED(hr); ++s) {
            const mkvmux::StreamPlan plan =
                mkvmux::PlanStream(input.Context()->streams[s], "matroska");
            input.Use(static_cast<int>(s));
            auto source =
                std::make_unique<mkvmux::CStreamSource>(&input, static_cast<int>(s), plan, run);
            const DWORD id = s + 1;
            sources[id] = source.get();
            hr = session.AddStream(id, plan.type.Get(), std::move(source));
            if (SUCCEEDED(hr)) {
                hr = session.SetType(id);
            }
        }
        if (FAILED(hr)) {
            ADD_FAILURE() << "the sink took no streams: " << std::hex << hr;
            return hr;
        }
        run->firstSource = sources[1]; // both start at 0
        mkvmux::LeaveOutRefusedSamples(&session, run, sources, [&c] { return c.output; });
        hr = session.AttachClock();
        if (SUCCEEDED(hr)) {
            hr = session.StartClock(0);
        }
        if (SUCCEEDED(hr)) {
            delivered = session.RunToEnd();
            hr = session.StopClock();
        }
        if (SUCCEEDED(hr)) {
            session.SetAnswerRequests(false);
            session.Pump();
            hr = session.Finalize();
        }
        EXPECT_EQ(hr, S_OK);
        session.Shutdown();
    }
    file->Close();
    return delivered;
}

// A sample the sink refuses is left out and the stream goes on; a refusal that says the sink
// cannot go on, a refusal while the output has failed, and an MEError of another failure (one
// the host cannot learn from its own call) end the delivery with that failure.
TEST(Mkvmux, ARefusedSampleIsLeftOutAndAFailureEndsTheRun) {
    const std::vector<std::vector<double>> source = StreamPacketTimes(Input("conf-av.mkv"));
    ASSERT_EQ(source.size(), 2u);
    const size_t every = 7;
    const size_t refused = source[0].size() / every;
    ASSERT_GT(refused, 3u);
    const RefusalCase cases[] = {
        {"refused", Refusal::ByResult, MF_E_INVALIDMEDIATYPE, S_OK, S_OK, true},
        {"sink gone", Refusal::ByResult, MF_E_SHUTDOWN, S_OK, MF_E_SHUTDOWN, false},
        {"no memory", Refusal::ByResult, E_OUTOFMEMORY, S_OK, E_OUTOFMEMORY, false},
        {"output failed", Refusal::ByResult, MF_E_INVALIDMEDIATYPE, STG_E_MEDIUMFULL,
         STG_E_MEDIUMFULL, false},
        {"MEError", Refusal::FailureEvent, S_OK, S_OK, E_FAIL, false},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string output = TestOutputPath("refused.mkv");
        mkvmux::RunState run;
        EXPECT_EQ(DeliverRefusingVideo(c, every, output, &run), c.delivered);
        if (!c.leftOut) {
            EXPECT_EQ(run.leftOut, 0u);
            // Nothing more went once the failure came.
            EXPECT_LT(run.accepted, every + source[1].size());
            continue;
        }
        EXPECT_EQ(run.leftOut, refused);
        EXPECT_EQ(run.firstLeftOut.stream, 0);
        EXPECT_NE(run.firstLeftOut.reason.find("MF_E_INVALIDMEDIATYPE"), std::string::npos);
        EXPECT_NEAR(static_cast<double>(run.firstLeftOut.time) / 1e7, source[0][every - 1], 0.001);
        EXPECT_EQ(run.accepted, source[0].size() + source[1].size() - refused);
        const std::vector<std::vector<double>> written = StreamPacketTimes(output);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0].size(), source[0].size() - refused);
        EXPECT_EQ(written[1], source[1]);
        EXPECT_EQ(RunTool({"mkvinfo", output}).exitCode, 0);
    }
}

// A host that stops and shuts the sink down without finalizing: the clusters written so far
// stay readable.
TEST(Session, StoppedAndShutDownWithoutFinalizingLeavesAReadableFile) {
    const std::string input = Input("conf-long.ts");
    ASSERT_FALSE(input.empty());
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    mkvmux::CSinkModule module;
    std::string error;
    ASSERT_TRUE(module.Load(mkvmux::DefaultModulePath(), &error)) << error;
    mkvmux::CInput source;
    ASSERT_TRUE(source.Open(input, &error)) << error;
    source.Use(0);
    mkvmux::RunState run;
    run.delivered = true;
    mkvmux::StreamPlan plan = mkvmux::PlanStream(source.Context()->streams[0], "mpegts");
    ASSERT_TRUE(plan.type);

    // Five seconds of the stream, then the stream ends without the file being finished.
    class CFirstSeconds final : public zrhost::ISampleSource {
    public:
        explicit CFirstSeconds(std::unique_ptr<mkvmux::CStreamSource> inner)
            : m_inner(std::move(inner)) {}
        bool Next(zrhost::SampleDesc* sample) override { return m_inner->Next(sample); }
        HRESULT NextSample(IMFSample** sample) override {
            if (m_inner->EndTime() >= 50000000) {
                return S_FALSE;
            }
            return m_inner->NextSample(sample);
        }

    private:
        std::unique_ptr<mkvmux::CStreamSource> m_inner;
    };

    const std::string output = TestOutputPath("unfinished.mkv");
    {
        zrhost::ComPtr<IMFByteStream> file;
        std::u16string path(output.begin(), output.end());
        ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST,
                               MF_FILEFLAGS_NONE, reinterpret_cast<LPCWSTR>(path.c_str()),
                               file.Put()),
                  S_OK);
        zrhost::CHostSession session([&module](IMFByteStream* stream, IUnknown** sink) {
            return module.MakeSink(stream, sink);
        });
        ASSERT_EQ(session.CreateSink(file.Get()), S_OK);
        mkvmux::StreamPlan kept = plan;
        ASSERT_EQ(
            session.AddStream(1, kept.type.Get(),
                              std::make_unique<CFirstSeconds>(
                                  std::make_unique<mkvmux::CStreamSource>(&source, 0, plan, &run))),
            S_OK);
        ASSERT_EQ(session.SetTypes(), S_OK);
        ASSERT_EQ(session.AttachClock(), S_OK);
        ASSERT_EQ(session.StartClock(0), S_OK);
        ASSERT_EQ(session.RunToEnd(), S_OK);
        ASSERT_EQ(session.StopClock(), S_OK);
        EXPECT_EQ(session.Shutdown(), S_OK);
        file->Close();
    }
    const Bytes written = ReadFile(output);
    const int blocks = BlocksInCompleteClusters(written);
    ASSERT_GT(blocks, 50);
    const ToolResult packets = ProbePackets(output);
    EXPECT_EQ(packets.exitCode, 0) << packets.output;
    EXPECT_GE(static_cast<int>(NonEmptyLines(packets.output).size()), blocks);
    const ToolResult decode =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << decode.output;
}

// ---- live output: standard output, a FIFO, a device -------------------------------------------

// Runs a command line through the shell (every path in it is the test's own).
ToolResult Shell(const std::string& command) {
    return RunTool({"sh", "-c", command});
}

std::string Quote(const std::string& text) {
    return "'" + text + "'";
}

// The command line of mkvmux with the options and inputs given, writing to `output`.
std::string MkvmuxCommand(const std::vector<std::string>& arguments, const std::string& output) {
    std::string command = Quote(MKVMUX_PATH);
    for (const std::string& argument : arguments) {
        command += " " + Quote(argument);
    }
    return command + " -o " + Quote(output);
}

// ffprobe's list of every packet in file order; `source` is a file or "-".
const char kPacketProbe[] =
    "ffprobe -v error -show_entries packet=stream_index,pts,duration,size,flags -of csv=p=0 ";

std::vector<std::string> PacketLines(const std::string& file, int* exitCode = nullptr) {
    const ToolResult result = Shell(kPacketProbe + Quote(file) + " 2>/dev/null");
    if (exitCode != nullptr) {
        *exitCode = result.exitCode;
    }
    return NonEmptyLines(result.output);
}

// The checksum column of ffmpeg's framemd5 of the first video stream of what `command`
// hands it.
std::vector<std::string> FrameSums(const std::string& command) {
    std::vector<std::string> sums;
    const ToolResult result =
        Shell(command + " | ffmpeg -nostdin -v error -i - -map 0:v:0 -f framemd5 -");
    EXPECT_EQ(result.exitCode, 0) << result.output;
    for (const std::string& line : NonEmptyLines(result.output)) {
        if (line[0] != '#') {
            sums.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return sums;
}

bool IsLive(const Bytes& file) {
    const std::vector<EbmlElement> top = ReadElements(file, 0, file.size());
    return top.size() == 2 && top[1].unknownSize;
}

struct LiveCase {
    const char* name;
    std::vector<const char*> inputs;
    std::vector<const char*> options;
    const char* docType;
};

// mkvmux -o - writes the live form to standard output and its messages to standard error:
// read through a pipe it holds every packet of the seekable file of the same inputs and
// decodes as the sources do, and mkvinfo reads the whole of it.
TEST(LiveOutput, StandardOutputHoldsEveryPacketAndDecodesAsTheSources) {
    const LiveCase cases[] = {
        {"h264_aac", {"conf-av.mkv"}, {}, "matroska"},
        {"vp9_opus", {"conf-vp9.webm", "conf-opus.ogg"}, {"--webm"}, "webm"},
    };
    for (const LiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments(c.options.begin(), c.options.end());
        for (const char* name : c.inputs) {
            arguments.push_back(Input(name));
            ASSERT_FALSE(arguments.back().empty());
        }
        const std::string seekable = TestOutputPath(std::string(c.name) + ".seekable.mkv");
        const std::string live = TestOutputPath(std::string(c.name) + ".live.mkv");
        const std::string messages = TestOutputPath(std::string(c.name) + ".messages");
        ASSERT_EQ(Shell(MkvmuxCommand(arguments, seekable)).exitCode, 0);
        const std::string toStdout = MkvmuxCommand(arguments, "-") + " 2>/dev/null";

        // Every packet, read from the pipe as from the seekable file.
        const ToolResult piped = Shell(MkvmuxCommand(arguments, "-") + " 2>" + Quote(messages) +
                                       " | " + kPacketProbe + "-");
        EXPECT_EQ(piped.exitCode, 0) << piped.output;
        EXPECT_EQ(NonEmptyLines(piped.output), PacketLines(seekable));
        const Bytes said = ReadFile(messages);
        EXPECT_NE(std::string(said.begin(), said.end()).find("wrote standard output"),
                  std::string::npos);

        // The pictures and the sound decode to the sources'.
        EXPECT_EQ(FrameSums(toStdout), FrameSums("cat " + Quote(arguments[c.options.size()])));
        const char* decode = " | ffmpeg -nostdin -v error -i - -map 0:a:0 -f md5 -";
        const ToolResult sound = Shell(toStdout + decode);
        EXPECT_EQ(sound.exitCode, 0) << sound.output;
        EXPECT_EQ(sound.output, Shell("cat " + Quote(arguments.back()) + decode).output);

        // The finished live file: a Segment of unknown size that mkvinfo reads to its end.
        ASSERT_EQ(Shell(MkvmuxCommand(arguments, "-") + " > " + Quote(live)).exitCode, 0);
        EXPECT_TRUE(IsLive(ReadFile(live)));
        const ToolResult info = RunTool({"mkvinfo", "-v", live});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find(std::string("Document type: ") + c.docType), std::string::npos);
        EXPECT_NE(info.output.find("|+ Cues"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("|+ Tags"), std::string::npos) << info.output;
    }
}

// Cut anywhere (`| head -c N`), the live file reads as a run of the whole file's first
// packets, at least up to its last whole cluster.
TEST(LiveOutput, APipeCutShortReadsToItsLastWholeCluster) {
    const std::string input = Input("conf-long.ts");
    ASSERT_FALSE(input.empty());
    const std::string whole = TestOutputPath("whole.mkv");
    ASSERT_EQ(Shell(MkvmuxCommand({"-q", input}, "-") + " > " + Quote(whole)).exitCode, 0);
    const std::vector<std::string> all = PacketLines(whole);
    const size_t size = ReadFile(whole).size();
    ASSERT_EQ(all.size(), 300u); // 12 s at 25 fps
    for (size_t n : {size / 10, size / 4, size / 2 + 777, size * 3 / 4, size - 100}) {
        SCOPED_TRACE("the first " + std::to_string(n) + " bytes");
        const std::string part = TestOutputPath("part.mkv");
        Shell(MkvmuxCommand({"-q", input}, "-") + " | head -c " + std::to_string(n) + " > " +
              Quote(part));
        const Bytes cut = ReadFile(part);
        ASSERT_EQ(cut.size(), n);
        int exitCode = -1;
        const std::vector<std::string> read = PacketLines(part, &exitCode);
        EXPECT_EQ(exitCode, 0);
        const int blocks = BlocksInCompleteClusters(cut);
        ASSERT_GT(blocks, 0);
        EXPECT_GE(read.size(), static_cast<size_t>(blocks));
        ASSERT_LE(read.size(), all.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), all.begin()));
    }
}

// A FIFO and a character device named as the output are written live too, and are left in
// place whatever happens, even when the reader goes away early.
TEST(LiveOutput, AFifoAndADeviceAreWrittenLiveAndKept) {
    const std::string input = Input("conf-av.mkv");
    ASSERT_FALSE(input.empty());
    const std::string fifo = TestOutputPath("out.fifo");
    const std::string received = TestOutputPath("received.mkv");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ToolResult run = Shell("cat " + Quote(fifo) + " > " + Quote(received) + " & " +
                                 MkvmuxCommand({input}, fifo) + "; status=$?; wait; exit $status");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("wrote " + fifo), std::string::npos) << run.output;
    EXPECT_TRUE(IsLive(ReadFile(received)));
    const std::string direct = TestOutputPath("direct.mkv");
    ASSERT_EQ(Shell(MkvmuxCommand({"-q", input}, "-") + " > " + Quote(direct)).exitCode, 0);
    EXPECT_EQ(PacketLines(received), PacketLines(direct));

    // A reader that leaves after 1000 bytes: mkvmux cannot go on, and the FIFO stays.
    const ToolResult early =
        Shell("head -c 1000 " + Quote(fifo) + " > /dev/null & " +
              MkvmuxCommand({"-q", input}, fifo) + "; status=$?; wait; exit $status");
    EXPECT_NE(early.exitCode, 0);
    struct stat info {};
    ASSERT_EQ(stat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    const ToolResult device = RunTool({MKVMUX_PATH, "-q", input, "-o", "/dev/null"});
    EXPECT_EQ(device.exitCode, 0) << device.output;
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

// The file on standard output, read by ffprobe while mkvmux is still writing it (its input
// fed a share at a time): each state reads as a run of the finished file's first packets, up
// to its last whole cluster at least. An interrupt then finishes the live file.
TEST(LiveOutput, AGrowingFileReadsAtEveryStage) {
    const std::string input = Input("conf-long.ts");
    ASSERT_FALSE(input.empty());
    const std::string growing = TestOutputPath("growing.mkv");
    std::vector<std::vector<std::string>> stages;
    std::vector<int> blocks;
    {
        CFedRun run;
        ASSERT_TRUE(run.Start(input, "-", growing));
        for (const auto& stage : {std::make_pair(0.3, 2), std::make_pair(0.6, 5)}) {
            ASSERT_TRUE(run.FeedAndWait(stage.first, growing, stage.second));
            blocks.push_back(BlocksInCompleteClusters(ReadFile(growing)));
            stages.push_back(PacketLines(growing));
        }
        EXPECT_EQ(run.Signal(SIGINT), 130);
    }
    const std::vector<std::string> all = PacketLines(growing);
    for (size_t i = 0; i < stages.size(); ++i) {
        SCOPED_TRACE("stage " + std::to_string(i));
        ASSERT_GT(blocks[i], 0);
        EXPECT_GE(stages[i].size(), static_cast<size_t>(blocks[i]));
        ASSERT_LE(stages[i].size(), all.size());
        EXPECT_TRUE(std::equal(stages[i].begin(), stages[i].end(), all.begin()));
    }
    EXPECT_GT(all.size(), stages.back().size());
    EXPECT_TRUE(IsLive(ReadFile(growing)));
    const ToolResult info = RunTool({"mkvinfo", "-v", growing});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("|+ Cues"), std::string::npos) << info.output;
}

// The times of one kind of stream's packets ("v" or "a") as ffprobe reads them, in file order.
std::vector<std::string> StreamPacketTimesOf(const std::string& file, const char* kind) {
    return NonEmptyLines(RunTool({"ffprobe", "-v", "error", "-select_streams", kind,
                                  "-show_entries", "packet=pts_time", "-of", "csv=p=0", file})
                             .output);
}

// A stream whose packets stop for six seconds (a muted microphone): mkvmux reads no further
// ahead for it than the file's interleaving needs and tells the sink of the gap by stream
// ticks, so the others go on; every packet keeps its time and the file stays interleaved.
TEST(Mkvmux, AGapInAStreamIsTickedPastAndEveryPacketKeepsItsTime) {
    const std::string input = Input("conf-gap.mkv");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("gap.mkv");
    const ToolResult run = RunTool({MKVMUX_PATH, "-v", "-o", output, input});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    size_t audioMarkers = 0;
    for (const std::string& line : NonEmptyLines(run.output)) {
        audioMarkers += line.find("stream 2: Marker") != std::string::npos ? 1 : 0;
    }
    EXPECT_GT(audioMarkers, 1u) << "no tick besides the end of the stream";
    const std::vector<std::string> sound = StreamPacketTimesOf(input, "a");
    ASSERT_GT(sound.size(), 100u);
    EXPECT_EQ(StreamPacketTimesOf(output, "a"), sound);
    EXPECT_EQ(StreamPacketTimesOf(output, "v"), StreamPacketTimesOf(input, "v"));
    // In file order no packet comes more than half a second behind one before it (pictures
    // in decoding order come a few frames behind).
    const ToolResult order = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts_time", "-of", "csv=p=0", output});
    ASSERT_EQ(order.exitCode, 0) << order.output;
    double latest = 0;
    double lag = 0;
    for (const std::string& line : NonEmptyLines(order.output)) {
        const double time = std::stod(line);
        latest = std::max(latest, time);
        lag = std::max(lag, latest - time);
    }
    EXPECT_LT(lag, 0.5);
}

// mkvinfo's account of a file: for each cluster, its blocks as (track, key) in order.
std::vector<std::vector<std::pair<int, bool>>> ClusterBlocks(const std::string& file) {
    std::vector<std::vector<std::pair<int, bool>>> clusters;
    const ToolResult info = RunTool({"mkvinfo", "-v", file});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    for (const std::string& line : NonEmptyLines(info.output)) {
        if (line.rfind("|+ Cluster", 0) == 0) {
            clusters.emplace_back();
            continue;
        }
        const size_t block = line.find("Simple block: ");
        const size_t track = line.find("track number ");
        if (block == std::string::npos || track == std::string::npos || clusters.empty()) {
            continue;
        }
        const bool key = line.compare(block + 14, 4, "key,") == 0;
        clusters.back().emplace_back(std::stoi(line.substr(track + 13)), key);
    }
    return clusters;
}

// With two-second groups of pictures, every cluster after the first starts with a key
// picture, in the live form as in the seekable one, and the first picture of every cluster
// is a key picture: a player (or a browser's Media Source) can start at any cluster.
TEST(LiveOutput, EveryClusterOfAVideoFileStartsWithAKeyPicture) {
    const std::string input = Input("conf-gop2.mp4");
    ASSERT_FALSE(input.empty());
    const std::string seekable = TestOutputPath("gop2.mkv");
    const std::string live = TestOutputPath("gop2.live.mkv");
    ASSERT_EQ(Shell(MkvmuxCommand({input}, seekable)).exitCode, 0);
    ASSERT_EQ(Shell(MkvmuxCommand({input}, "-") + " > " + Quote(live) + " 2>/dev/null").exitCode,
              0);
    EXPECT_TRUE(IsLive(ReadFile(live)));
    for (const std::string& file : {seekable, live}) {
        SCOPED_TRACE(file);
        const auto clusters = ClusterBlocks(file);
        ASSERT_EQ(clusters.size(), 5u); // one for each key picture: 0, 2, 4, 6 and 8 s
        for (size_t i = 0; i < clusters.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_FALSE(clusters[i].empty());
            if (i > 0) {
                EXPECT_EQ(clusters[i][0], std::make_pair(1, true));
            }
            const auto picture = std::find_if(clusters[i].begin(), clusters[i].end(),
                                              [](const auto& block) { return block.first == 1; });
            ASSERT_NE(picture, clusters[i].end());
            EXPECT_TRUE(picture->second);
        }
    }
}

} // namespace
