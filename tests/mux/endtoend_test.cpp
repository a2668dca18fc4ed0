// Real compressed frames through the multiplexer, judged by readers no one here wrote.
//
// The source is made at test time by ffmpeg, once for all the tests that read it (2 s of
// libx264 320x240 with B-frames and a key frame every 12, and of AAC, bit-exact: see
// fixtures/make_e2e_source.sh). Its frames are fed as a Media Foundation source would: H.264 as
// Annex B with the parameter sets in the first frame (so CodecPrivate comes from the first sample)
// and a mix of three- and four-byte start codes, AAC raw with its AudioSpecificConfig in the
// media type. The media types go through the real conversion and codec mapping.
#include "muxfixture.h"

#include "codec/codecguids.h"
#include "codec/formatblock.h"
#include "common/outsidereader.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace {

struct SourceFrame {
    uint64_t track;
    int64_t timeMs;
    bool key;
    Bytes data;
};

struct Source {
    Bytes avcC;
    Bytes audioConfig;
    std::vector<SourceFrame> frames; // in file order
    std::string path;
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool MakeSource(Source* source) {
    source->path = SharedSource("e2e-source.mkv", "mux/fixtures/make_e2e_source.sh");
    if (source->path.empty()) {
        return false;
    }
    const Bytes bytes = ReadFile(source->path);
    const FileLayout layout = ReadLayout(bytes);
    for (const EbmlElement& entry : ReadChildren(bytes, layout.Find(MkvId::Tracks))) {
        const uint64_t number = ReadUnsigned(bytes, FindChild(bytes, entry, MkvId::TrackNumber));
        const Bytes codecPrivate = ReadPayload(bytes, FindChild(bytes, entry, MkvId::CodecPrivate));
        (number == 1 ? source->avcC : source->audioConfig) = codecPrivate;
    }
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        const bool key = block.simple ? (block.flags & 0x80) != 0 : !block.hasReference;
        source->frames.push_back(SourceFrame{block.track, block.time, key, block.frame});
    }
    return !source->avcC.empty() && !source->audioConfig.empty() && !source->frames.empty();
}

// The parameter sets of an avcC record, each behind a start code.
Bytes ParameterSetsAnnexB(const Bytes& avcC) {
    Bytes out;
    size_t at = 5;
    for (int group = 0; group < 2; ++group) {
        const int count = group == 0 ? (avcC.at(at) & 0x1F) : avcC.at(at);
        ++at;
        for (int i = 0; i < count; ++i) {
            const size_t length = (avcC.at(at) << 8) | avcC.at(at + 1);
            at += 2;
            out = Concat(out, FromHex("00 00 00 01"));
            out.insert(out.end(), avcC.begin() + static_cast<long>(at),
                       avcC.begin() + static_cast<long>(at + length));
            at += length;
        }
    }
    return out;
}

// Length-prefixed NAL units (4-byte lengths) to Annex B: the first unit behind a four-byte
// start code, the others behind three-byte ones.
Bytes ToAnnexB(const Bytes& frame) {
    Bytes out;
    size_t at = 0;
    bool first = true;
    while (at + 4 <= frame.size()) {
        const size_t length = (size_t{frame[at]} << 24) | (size_t{frame[at + 1]} << 16) |
                              (size_t{frame[at + 2]} << 8) | frame[at + 3];
        at += 4;
        out = Concat(out, first ? FromHex("00 00 00 01") : FromHex("00 00 01"));
        out.insert(out.end(), frame.begin() + static_cast<long>(at),
                   frame.begin() + static_cast<long>(at + length));
        at += length;
        first = false;
    }
    return out;
}

struct TypeDeleter {
    void operator()(IMFMediaType* type) const { type->Release(); }
};
using TypePtr = std::unique_ptr<IMFMediaType, TypeDeleter>;

TypePtr NewType(REFGUID major, REFGUID subtype) {
    IMFMediaType* type = nullptr;
    EXPECT_EQ(S_OK, MFCreateMediaType(&type));
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return TypePtr(type);
}

// What the stream sink does with a new current type.
void SetType(CZRMkvMuxInputPin* input, IMFMediaType* type, REFGUID formatType) {
    ASSERT_EQ(S_OK, input->CheckMediaType(type));
    AM_MEDIA_TYPE converted;
    std::memset(&converted, 0, sizeof(converted));
    ASSERT_EQ(S_OK, MediaTypeFromMFType(type, formatType, &converted));
    ASSERT_EQ(S_OK, input->SetMediaType(&converted));
    CoTaskMemFree(converted.pbFormat);
    ASSERT_EQ(S_OK, input->CompleteMediaType());
}

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (ToolAvailable("ffmpeg") && ToolAvailable("ffprobe") && ToolAvailable("mkvinfo")) {
            s_source = new Source();
            if (!MakeSource(s_source)) {
                delete s_source;
                s_source = nullptr;
            }
        }
    }
    static void TearDownTestSuite() {
        delete s_source;
        s_source = nullptr;
    }
    void SetUp() override {
        if (s_source == nullptr) {
            GTEST_SKIP() << "ffmpeg, ffprobe and mkvinfo are needed";
        }
    }

    // Sets up an H.264 and an AAC input through the real mapping and starts the file.
    void StartSession(CMuxSession* session) {
        m_video = session->AddInput(TrackKind::H264);
        m_audio = session->AddInput(TrackKind::Aac);
        TypePtr video = NewType(MFMediaType_Video, MFVideoFormat_H264);
        MFSetAttributeSize(video.get(), MF_MT_FRAME_SIZE, 320, 240);
        MFSetAttributeRatio(video.get(), MF_MT_FRAME_RATE, 25, 1);
        MFSetAttributeRatio(video.get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
        video->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
        SetType(m_video, video.get(), CodecGuid::FORMAT_MPEG2Video);
        // No sequence header in the type: CodecPrivate comes from the first sample (the
        // file's decoding shows it, and the start codes rewritten).
        EXPECT_EQ(0u, m_video->m_trackEntry->m_codecPrivate.m_data.Length());

        TypePtr audio = NewType(MFMediaType_Audio, MFAudioFormat_AAC);
        audio->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1);
        audio->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        audio->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        audio->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
        audio->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 12000);
        audio->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
        audio->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
        Bytes userData = FromHex("00 00 29 00 00 00 00 00 00 00 00 00");
        userData = Concat(userData, s_source->audioConfig);
        audio->SetBlob(MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
        SetType(m_audio, audio.get(), CodecGuid::FORMAT_WaveFormatEx);
        EXPECT_NE(0u, m_audio->m_trackEntry->m_codecPrivate.m_data.Length());

        ASSERT_EQ(S_OK, session->Start());
    }

    // Feeds frames [0, count) in file order.
    void Feed(CMuxSession* session, size_t count) {
        bool firstVideo = true;
        for (size_t i = 0; i < count; ++i) {
            const SourceFrame& frame = s_source->frames[i];
            if (frame.track == 1) {
                Bytes data = ToAnnexB(frame.data);
                if (firstVideo) {
                    data = Concat(ParameterSetsAnnexB(s_source->avcC), data);
                    firstVideo = false;
                }
                ASSERT_EQ(S_OK, session->Send(m_video, data, Ms(frame.timeMs), 400000,
                                              frame.key ? 1 : 0));
            } else {
                ASSERT_EQ(S_OK, session->Send(m_audio, frame.data, Ms(frame.timeMs), 213333));
            }
        }
    }

    static Source* s_source;
    CZRMkvMuxInputPin* m_video = nullptr;
    CZRMkvMuxInputPin* m_audio = nullptr;
};

Source* EndToEnd::s_source = nullptr;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The checksum column of ffmpeg's framecrc output.
std::vector<std::string> FrameChecksums(const std::string& path,
                                        const std::vector<std::string>& before) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", path, "-map", "0:v:0", "-f", "framecrc", "-"});
    ToolResult result = RunTool(args);
    EXPECT_EQ(0, result.exitCode) << result.output;
    std::vector<std::string> checksums;
    for (const std::string& line : Lines(result.output)) {
        if (!line.empty() && line[0] != '#') {
            checksums.push_back(line.substr(line.rfind(' ') + 1));
        }
    }
    return checksums;
}

std::string Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ToolResult result = RunTool(args);
    EXPECT_EQ(0, result.exitCode) << result.output;
    return result.output;
}

size_t PacketCount(const std::string& path, const char* stream) {
    return Lines(Probe({"-select_streams", stream, "-show_entries", "packet=pts", "-of", "csv=p=0",
                        path}))
        .size();
}

TEST_F(EndToEnd, FinalizedFileReadsBackWhole) {
    CMuxSession session;
    StartSession(&session);
    Feed(&session, s_source->frames.size());
    ASSERT_EQ(S_OK, session.Finalize());
    const std::string path = TestOutputPath("e2e-finalized.mkv");
    ASSERT_TRUE(WriteFileBytes(path, session.Data()));
    const std::string& source = s_source->path;

    EXPECT_EQ("codec_name=h264\ncodec_name=aac\n",
              Probe({"-show_entries", "stream=codec_name", "-of", "default=nw=1", path}));
    // Every frame is there.
    EXPECT_EQ(PacketCount(source, "v"), PacketCount(path, "v"));
    EXPECT_EQ(PacketCount(source, "a"), PacketCount(path, "a"));
    // Decoded pictures and sound are those of the source.
    const std::vector<std::string> sourceFrames = FrameChecksums(source, {});
    EXPECT_EQ(50u, sourceFrames.size());
    EXPECT_EQ(sourceFrames, FrameChecksums(path, {}));
    auto audioMd5 = [](const std::string& file) {
        return RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:a:0", "-f",
                        "md5", "-"})
            .output;
    };
    EXPECT_EQ(audioMd5(source), audioMd5(path));

    // The tracks keep their places against each other: the video starts as much later than
    // the sound as in the source (to the millisecond of the block times).
    auto firstTime = [](const std::string& file, const char* stream) {
        return std::stod(Probe({"-select_streams", stream, "-read_intervals", "%+#1",
                                "-show_entries", "packet=pts_time", "-of", "csv=p=0", file}));
    };
    EXPECT_NEAR(firstTime(source, "v") - firstTime(source, "a"),
                firstTime(path, "v") - firstTime(path, "a"), 0.0011);

    // Durations within one frame.
    auto duration = [](const std::string& file) {
        return std::stod(Probe({"-show_entries", "format=duration", "-of", "csv=p=0", file}));
    };
    EXPECT_NEAR(duration(source), duration(path), 0.040);

    // mkvinfo reads the whole structure, Cues included.
    ToolResult info = RunTool({"mkvinfo", "-a", path});
    ASSERT_EQ(0, info.exitCode) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Codec ID: V_MPEG4/ISO/AVC"));
    EXPECT_NE(std::string::npos, info.output.find("Codec ID: A_AAC"));
    // Key frames at 21, 501, 981, 1461 and 1941 ms (the video starts 21 ms after the sound,
    // as in the source): one cue point per cluster, 21 and 1461.
    EXPECT_NE(std::string::npos, info.output.find("Cue time: 00:00:00.021000000")) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Cue time: 00:00:01.461000000")) << info.output;
    EXPECT_EQ(std::string::npos, info.output.find("rror")) << info.output;
    // The second SeekHead, after the Cues, lists every cluster.
    auto count = [&info](const std::string& text) {
        size_t n = 0;
        for (size_t at = info.output.find(text); at != std::string::npos;
             at = info.output.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(2u, count("|+ Seek head")) << info.output;
    EXPECT_EQ(3u, count("|+ Cluster")) << info.output;
    EXPECT_EQ(3u, count("(KaxCluster)")) << info.output;
    EXPECT_GT(info.output.find("(KaxCluster)"), info.output.rfind("|+ Cues")) << info.output;

    // Seeking through the Cues lands on the same picture as in the source: the first at or
    // after 1.51 s is picture 38 in both (the source's video starts 21 ms late).
    const std::vector<std::string> seeked = FrameChecksums(path, {"-ss", "1.51"});
    ASSERT_EQ(12u, seeked.size());
    EXPECT_EQ(sourceFrames[38], seeked[0]);
}

TEST_F(EndToEnd, AbandonedFileIsReadUpToItsLastCompleteCluster) {
    CMuxSession session;
    StartSession(&session);
    Feed(&session, s_source->frames.size() * 3 / 4);
    ASSERT_EQ(S_OK, session.Abandon());
    const Bytes bytes = session.Data();
    const std::string path = TestOutputPath("e2e-abandoned.mkv");
    ASSERT_TRUE(WriteFileBytes(path, bytes));

    EXPECT_TRUE(ReadLayout(bytes).segment.unknownSize);
    const std::vector<WrittenBlock> blocks = ReadBlocks(bytes);
    size_t videoBlocks = 0;
    for (const WrittenBlock& block : blocks) {
        videoBlocks += block.track == 1 ? 1 : 0;
    }
    ASSERT_GT(videoBlocks, 0u);
    EXPECT_EQ(videoBlocks, PacketCount(path, "v"));
    EXPECT_EQ(blocks.size() - videoBlocks, PacketCount(path, "a"));
    EXPECT_EQ(videoBlocks, FrameChecksums(path, {}).size());
}

} // namespace
