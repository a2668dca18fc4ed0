// Whole sessions through the media sink with real video streams made at test time: the
// media type goes through the conversion and the video rules, the frames through the
// multiplexer, and the finished file must be read by ffprobe with the right codec and
// picture size and decode to exactly the frames the source decodes to.
#include "common/outsidereader.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"

#include "codec/codecguids.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrhost::ComPtr;

// Every test encodes a generated picture, cuts the coded stream into one sample per frame, and
// sends those samples with a hand-built media type through a host session into the in-process
// sink. The decoded frame checksums of the source and of the output must then agree. The cutting
// relies on the encoder options: H.264 and HEVC need a delimiter ahead of each frame, and without
// B-frames a sample's index times kFrame is also its display time. The count checks before each
// session make sure that the cutting and the decoder both see kFrames frames.
constexpr LONGLONG kFrame = 400000; // 25 frames per second
constexpr UINT32 kWidth = 160;
constexpr UINT32 kHeight = 96;
constexpr int kFrames = 30;

// A file that cannot be opened gives an empty result rather than an error; the callers notice it
// through their frame counts.
Bytes ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Encodes a test picture with ffmpeg into `path`; extra are the encoder arguments.
void Encode(const std::string& path, const std::vector<std::string>& extra) {
    // With lavfi, the -i argument names a picture generator instead of a file, and -y lets a rerun
    // overwrite the source left by an earlier one.
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc2=size=" + std::to_string(kWidth) + "x" +
                                         std::to_string(kHeight) + ":rate=25",
                                     "-frames:v",
                                     std::to_string(kFrames),
                                     "-pix_fmt",
                                     "yuv420p",
                                     "-threads",
                                     "1",
                                     "-flags",
                                     "+bitexact",
                                     "-fflags",
                                     "+bitexact"};
    // ffmpeg applies options to the next file named, so the encoder arguments have to stand after
    // the input and before the output path.
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    ToolResult result = RunTool(args);
    // A fatal assertion in a helper returns from the helper only. The calling test is marked as
    // failed but runs on.
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// The frame checksums ffmpeg's decoder gives for the file's first video stream.
std::vector<std::string> FrameChecksums(const std::string& path) {
    ToolResult result = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-f", "framecrc", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Only the last field is kept, because timestamps may differ between the source and the
        // container. A line "0, 3, 3, 1, 23040, 0x12345678" gives " 0x12345678"; the leading blank
        // is harmless as both sides carry it. A line without a comma is kept whole, since npos + 1
        // wraps to 0.
        sums.push_back(line.substr(line.rfind(',') + 1));
    }
    return sums;
}

// Annex B access units, each starting at an access unit delimiter (the encoders are asked for
// them). A unit is a key frame when it holds a NAL unit of one of the key types.
std::vector<zrhost::SampleDesc> AccessUnits(const Bytes& stream, bool hevc) {
    std::vector<size_t> starts;
    std::vector<size_t> nals;
    // The bound keeps the header byte at i + 4 inside the stream. Adding to i instead of
    // subtracting from the size also avoids an unsigned wrap for streams shorter than four bytes.
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 0 && stream[i + 3] == 1) {
            nals.push_back(i);
            const uint8_t header = stream[i + 4];
            // H.264 keeps the type in the low five bits, HEVC in the six bits below the top one.
            // The delimiters come out as 0x09 & 0x1F = 9 and, for HEVC, 0x46 >> 1 = 35.
            const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
            if (type == (hevc ? 35 : 9)) {
                starts.push_back(i);
            }
        }
    }
    std::vector<zrhost::SampleDesc> units;
    for (size_t u = 0; u < starts.size(); ++u) {
        // A unit reaches up to the next delimiter, the last one to the end of the stream. Bytes
        // ahead of the first delimiter belong to no unit.
        const size_t end = u + 1 < starts.size() ? starts[u + 1] : stream.size();
        zrhost::SampleDesc desc;
        // Unit 2 starts at 800000, which is 80 ms in units of 100 ns.
        desc.time = static_cast<LONGLONG>(u) * kFrame;
        desc.duration = kFrame;
        desc.data.assign(stream.begin() + starts[u], stream.begin() + end);
        bool key = false;
        for (size_t nal : nals) {
            if (nal >= starts[u] && nal < end) {
                const uint8_t header = stream[nal + 4];
                const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
                // HEVC types 16 to 21 are the random access pictures; H.264 type 5 is an IDR
                // slice.
                key = key || (hevc ? type >= 16 && type <= 21 : type == 5);
            }
        }
        desc.cleanPoint = key ? 1 : 0;
        units.push_back(desc);
    }
    return units;
}

// The NAL units of an Annex B stream: offset of the start code, offset of the header, end.
struct Nal {
    size_t start;
    size_t header;
    size_t end;
};

std::vector<Nal> NalUnits(const Bytes& stream) {
    std::vector<Nal> nals;
    // The bound guarantees a byte after the start code, so ParameterSets may read the header of
    // each returned entry without a check.
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            // A zero in front of a three-byte start code counts as part of it; otherwise it would
            // be left at the end of the previous NAL unit. For 00 00 00 01 at offset 10 the match
            // is at 11, start becomes 10 and header 14.
            const size_t start = i > 0 && stream[i - 1] == 0 ? i - 1 : i;
            if (!nals.empty()) {
                nals.back().end = start;
            }
            // The end is provisional: the next start code pulls it back, and only the last NAL
            // unit keeps the stream size.
            nals.push_back(Nal{start, i + 3, stream.size()});
            i += 2;
        }
    }
    return nals;
}

// The parameter-set NAL units ahead of the stream's first picture, with their start codes,
// as a media type's sequence header carries them.
Bytes ParameterSets(const Bytes& stream, bool hevc) {
    Bytes sets;
    for (const Nal& nal : NalUnits(stream)) {
        const uint8_t header = stream[nal.header];
        const int type = hevc ? (header >> 1) & 0x3F : header & 0x1F;
        // Stopping at the first picture keeps out the sets that may be repeated at later key
        // frames.
        const bool picture = hevc ? type < 32 : type >= 1 && type <= 5;
        if (picture) {
            break;
        }
        // These are VPS, SPS and PPS for HEVC, SPS and PPS for H.264. Delimiters and SEI messages
        // ahead of the picture are passed over.
        if (hevc ? type >= 32 && type <= 34 : type == 7 || type == 8) {
            sets.insert(sets.end(), stream.begin() + nal.start, stream.begin() + nal.end);
        }
    }
    return sets;
}

// The frames of an IVF file (VP8), a key frame when bit 0 of the frame tag is clear.
std::vector<zrhost::SampleDesc> IvfFrames(const Bytes& ivf) {
    std::vector<zrhost::SampleDesc> frames;
    if (ivf.size() < 32) {
        return frames;
    }
    // The file header states its own length in bytes 6 and 7, low byte first.
    size_t at = ivf[6] | (ivf[7] << 8);
    for (LONGLONG index = 0; at + 12 <= ivf.size(); ++index) {
        // The top byte is widened before the shift, because shifting an int by 24 would reach the
        // sign bit for values from 0x80.
        const size_t size = ivf[at] | (ivf[at + 1] << 8) | (ivf[at + 2] << 16) |
                            (static_cast<size_t>(ivf[at + 3]) << 24);
        // The frame header has 12 bytes: four for the size and eight for a timestamp, which is
        // ignored as the times come from the index.
        at += 12;
        // A frame cut off by the end of the file is dropped, and the caller's count check then
        // fails.
        if (at + size > ivf.size()) {
            break;
        }
        zrhost::SampleDesc desc;
        desc.time = index * kFrame;
        desc.duration = kFrame;
        desc.data.assign(ivf.begin() + at, ivf.begin() + at + size);
        desc.cleanPoint = (desc.data[0] & 1) == 0 ? 1 : 0;
        frames.push_back(desc);
        at += size;
    }
    return frames;
}

ComPtr<IMFMediaType> VideoType(REFGUID subtype, const Bytes& sequenceHeader = {}) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, kWidth, kHeight);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    MFSetAttributeRatio(type.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    // Without parameter sets the attribute stays absent instead of being set to an empty blob.
    // SetBlob copies the bytes, so callers may pass a temporary.
    if (!sequenceHeader.empty()) {
        type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequenceHeader.data(),
                      static_cast<UINT32>(sequenceHeader.size()));
    }
    return type;
}

// Runs one whole session that writes `path`.
void RunSession(const std::string& path, IMFMediaType* type,
                std::vector<zrhost::SampleDesc> samples) {
    // Declared first so that it is destroyed last, after the session and the byte stream have been
    // released.
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    // Each byte becomes one UTF-16 unit, so the path has to be plain ASCII.
    const std::u16string widePath(path.begin(), path.end());
    ComPtr<IMFByteStream> output;
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put()),
              S_OK);
    {
        // The inner block destroys the session, and what it holds, before the byte stream is
        // closed below.
        zrhost::CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        // The samples were passed by value, so moving them here leaves the caller's list intact
        // for its second round.
        ASSERT_EQ(
            session.AddStream(0, type, std::make_unique<zrhost::CListSource>(std::move(samples))),
            S_OK);
        ASSERT_EQ(session.RunSession(), S_OK);
    }
    // The tools read the file by path afterwards, so it has to be closed by then.
    output->Close();
}

void ExpectStream(const std::string& path, const std::string& codec, const std::string& codecId) {
    // mkvinfo shows the codec ID stored in the file, ffprobe below the codec it recognises; a
    // wrong ID does not stop the second check.
    ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Codec ID: " + codecId), std::string::npos) << info.output;
    ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_name,width,height:format=format_name", "-of", "flat", path});
    ASSERT_EQ(probed.exitCode, 0) << probed.output;
    // The flat format quotes strings but not numbers. Searching with both quotes matches the whole
    // codec name.
    EXPECT_NE(probed.output.find("codec_name=\"" + codec + "\""), std::string::npos)
        << probed.output;
    EXPECT_NE(probed.output.find("width=" + std::to_string(kWidth)), std::string::npos)
        << probed.output;
    EXPECT_NE(probed.output.find("height=" + std::to_string(kHeight)), std::string::npos)
        << probed.output;
}

class VideoSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo"}) {
            // A missing tool fails the test instead of skipping it, and after a fatal failure in
            // SetUp the test body does not run.
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
    }
};

TEST_F(VideoSession, H264WithAndWithoutParameterSetsInTheType) {
    const std::string source = TestOutputPath("video-session.h264");
    // aud=1 writes the delimiters AccessUnits cuts at, -bf 0 keeps coding order equal to display
    // order, and -g 10 puts at least three key frames into the 30 frames.
    Encode(source, {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "10",
                    "-x264-params", "aud=1:threads=1:sliced-threads=0", "-f", "h264"});
    const Bytes stream = ReadAll(source);
    const std::vector<std::string> expected = FrameChecksums(source);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    const std::vector<zrhost::SampleDesc> units = AccessUnits(stream, false);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));

    // From the type's sequence header, and from the first sample.
    for (bool inType : {true, false}) {
        SCOPED_TRACE(inType ? "parameter sets in the type" : "parameter sets in the first sample");
        const std::string output = TestOutputPath(inType ? "video-session-h264-type.mkv"
                                                         : "video-session-h264-sample.mkv");
        // An empty header leaves the sink with only the sets inside the first access unit.
        ComPtr<IMFMediaType> type =
            VideoType(MFVideoFormat_H264, inType ? ParameterSets(stream, false) : Bytes{});
        RunSession(output, type.Get(), units);
        ExpectStream(output, "h264", "V_MPEG4/ISO/AVC");
        EXPECT_EQ(FrameChecksums(output), expected);
    }
}

TEST_F(VideoSession, HevcWithAndWithoutParameterSetsInTheType) {
    const std::string source = TestOutputPath("video-session.h265");
    // The same needs as for H.264, stated through x265's own parameters: delimiters, no B-frames
    // and a key frame at least every 10 frames.
    Encode(source,
           {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
            "aud=1:bframes=0:keyint=10:pools=1:frame-threads=1:log-level=error", "-f", "hevc"});
    const Bytes stream = ReadAll(source);
    const std::vector<std::string> expected = FrameChecksums(source);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    const std::vector<zrhost::SampleDesc> units = AccessUnits(stream, true);
    ASSERT_EQ(units.size(), static_cast<size_t>(kFrames));

    for (bool inType : {true, false}) {
        SCOPED_TRACE(inType ? "parameter sets in the type" : "parameter sets in the first sample");
        const std::string output = TestOutputPath(inType ? "video-session-hevc-type.mkv"
                                                         : "video-session-hevc-sample.mkv");
        ComPtr<IMFMediaType> type =
            VideoType(MFVideoFormat_HEVC, inType ? ParameterSets(stream, true) : Bytes{});
        RunSession(output, type.Get(), units);
        ExpectStream(output, "hevc", "V_MPEGH/ISO/HEVC");
        EXPECT_EQ(FrameChecksums(output), expected);
    }
}

TEST_F(VideoSession, Vp8BecomesAWebmFile) {
    const std::string source = TestOutputPath("video-session.ivf");
    Encode(source, {"-c:v", "libvpx", "-b:v", "200k", "-g", "10", "-f", "ivf"});
    const std::vector<std::string> expected = FrameChecksums(source);
    ASSERT_EQ(expected.size(), static_cast<size_t>(kFrames));
    const std::vector<zrhost::SampleDesc> frames = IvfFrames(ReadAll(source));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));

    const std::string output = TestOutputPath("video-session-vp8.webm");
    // VP8 has no parameter sets outside its frames, so the type goes without a sequence header.
    ComPtr<IMFMediaType> type = VideoType(MFVideoFormat_VP80);
    RunSession(output, type.Get(), frames);
    ExpectStream(output, "vp8", "V_VP8");
    ToolResult format =
        RunTool({"ffprobe", "-v", "error", "-show_entries", "format=format_name", output});
    EXPECT_NE(format.output.find("webm"), std::string::npos) << format.output;
    EXPECT_EQ(FrameChecksums(output), expected);
}

} // namespace
