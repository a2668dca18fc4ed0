// A small complete file built from the element classes, read back by readers no one here
// wrote: mkvinfo parses every element, ffprobe sees both tracks, and ffmpeg gives back the
// exact frame bytes and the subtitle's text and timing.
#include "common/capturestream.h"
#include "common/hex.h"
#include "common/outsidereader.h"

#include "mkv/mkvmasters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

namespace {

// These numbers tie each block and cue to its track. The subtitle entry goes into Tracks first and
// the audio entry second.
constexpr uint64_t kSubtitleTrack = 1;
constexpr uint64_t kAudioTrack = 2;
constexpr int kAudioFrames = 100; // 10 ms each: 1 s of 8 kHz mono 16-bit PCM
// 8000 samples a second give 80 samples in 10 ms, and at 2 bytes each that is 160 bytes. A change
// to the rate, depth or frame time has to change this number too.
constexpr uint32_t kAudioFrameBytes = 160;
const char kSubtitleText[] = "Hello, w\xC3\xB6rld";

// Builds one index entry. The position counts from the first byte of the Segment's data, not from
// the start of the file, so callers pass offsets within the Segment.
std::unique_ptr<CMkvSeekHead> SeekEntry(uint32_t target, uint64_t position) {
    auto seek = std::make_unique<CMkvSeekHead>();
    seek->m_seekID.m_target.m_id = target;
    seek->m_seekPosition.Set(position);
    return seek;
}

// Wraps one frame for the cluster. The time is relative to the cluster's timecode, which BuildFile
// sets to 0, so here it is also the time in the file. The caller decides afterwards whether the
// group is written as a SimpleBlock or gets a duration.
std::unique_ptr<CMkvBlockGroup> Block(uint64_t track, int64_t time, const Bytes& frame) {
    auto group = std::make_unique<CMkvBlockGroup>();
    group->m_block.m_trackNumber.m_value = track;
    group->m_block.m_timecode = time;
    auto data = std::make_unique<CMkvBinary>(0);
    data->Set(frame.data(), static_cast<uint32_t>(frame.size()));
    group->m_block.m_frames.Append(std::move(data));
    return group;
}

// Deterministic, not silent, PCM: the decoded bytes must come back exactly.
Bytes AudioFrame(int index) {
    Bytes frame(kAudioFrameBytes);
    for (uint32_t i = 0; i < kAudioFrameBytes; ++i) {
        // Each frame starts 31 higher than the one before, modulo 256: frame 0 begins 0, 7, 14 and
        // frame 1 begins 31, 38, 45. No two of the 100 frames are equal, so a lost, repeated or
        // swapped frame shows in the comparison.
        frame[i] = static_cast<uint8_t>((index * 31 + i * 7) & 0xFF);
    }
    return frame;
}

struct BuiltFile {
    Bytes bytes;
    Bytes audio; // every PCM frame, in order
};

// EBML header, Segment, SeekHead, Info, Tracks (subtitle and PCM audio), one Cluster of
// SimpleBlocks and a BlockGroup, Cues and Tags, laid out the way the multiplexer lays out a
// file: positions come from GetSize(true) before anything is written.
BuiltFile BuildFile(bool patchSegmentSize) {
    CMkvEBML ebml;
    ebml.m_ebmlVersion.Set(1);
    ebml.m_ebmlReadVersion.Set(1);
    ebml.m_ebmlMaxIDLength.Set(4);
    ebml.m_ebmlMaxSizeLength.Set(8);
    ebml.m_docType.Set("matroska");
    ebml.m_docTypeVersion.Set(2);
    ebml.m_docTypeReadVersion.Set(2);

    CMkvSegment segment;

    CMkvInfo info;
    // Duration counts ticks of the timestamp scale, which mkvinfo is expected to report as 1000000
    // ns. 1000 ticks are therefore 1 s, the length of 100 frames of 10 ms.
    info.m_duration.Set(1000.0f);
    // The title needs two, three and four bytes in UTF-8 for its last three visible characters,
    // and the last one is a surrogate pair in UTF-16, so the conversion meets each length.
    info.m_title.Set(u"Caf\u00E9 \u20AC \U0001F600");
    info.m_muxingApp.Set(u"VELT MKV Multiplexer");
    info.m_writingApp.Set(u"VELT MKV Multiplexer");

    CMkvTrack tracks;
    auto subtitle = std::make_unique<CMkvTrackEntry>();
    subtitle->m_trackNumber.Set(kSubtitleTrack);
    subtitle->m_trackUID.Set(0x5A17);
    // Matroska's track type for subtitles; the audio entry below has type 2.
    subtitle->m_trackType.Set(17);
    subtitle->m_flagLacing.Set(0);
    subtitle->m_language.Set("eng");
    subtitle->m_name.Set(u"Subtitles");
    subtitle->m_codecID.SetText("S_TEXT/UTF8");
    // The Tracks list holds copies, as the multiplexer builds it from each input's entry.
    auto subtitleCopy = std::make_unique<CMkvTrackEntry>();
    *subtitleCopy = *subtitle;
    // Appended before the audio entry, so ffprobe numbers this stream 0 and the audio 1, as
    // FfprobeSeesBothTracks expects.
    tracks.m_children.Append(std::move(subtitleCopy));

    auto audio = std::make_unique<CMkvTrackEntry>();
    audio->m_trackNumber.Set(kAudioTrack);
    // The Tag further down targets this same UID; the two must stay equal or the tag points at no
    // track.
    audio->m_trackUID.Set(0xA0D10);
    audio->m_trackType.Set(2);
    audio->m_flagLacing.Set(0);
    audio->m_codecID.SetText("A_PCM/INT/LIT");
    audio->m_trackKind = 2;
    audio->m_audio.m_samplingFrequency.Set(8000.0f);
    audio->m_audio.m_channels.Set(1);
    audio->m_audio.m_bitDepth.Set(16);
    tracks.m_children.Append(std::move(audio));

    BuiltFile built;
    CMkvCluster cluster;
    // Block times are signed 16-bit offsets from this value. With 0 here the last audio frame sits
    // at 990, well within range.
    cluster.m_timecode.Set(0);
    for (int i = 0; i < kAudioFrames; ++i) {
        Bytes frame = AudioFrame(i);
        built.audio.insert(built.audio.end(), frame.begin(), frame.end());
        auto block = Block(kAudioTrack, i * 10, frame);
        // A SimpleBlock cannot carry a duration, which suits PCM frames. The subtitle block leaves
        // this flag alone because it needs one.
        block->m_simpleBlock = true;
        cluster.m_children.Append(std::move(block));
        // Frame 20 starts at 20 * 10 = 200 ms, so adding the text right after it keeps the blocks
        // in time order. With a duration of 500 it ends at 700 ms, the times the ffmpeg test looks
        // for.
        if (i == 20) {
            auto text = Block(kSubtitleTrack, 200, Bytes(kSubtitleText, kSubtitleText + 14));
            text->m_blockDuration.Set(500);
            cluster.m_children.Append(std::move(text));
        }
    }

    // One Tag for the audio track: Tags hold at least one.
    CMkvTags tags;
    auto tag = std::make_unique<CMkvTag>();
    tag->m_targets.m_tagTrackUID.Set(0xA0D10);
    auto simple = std::make_unique<CMkvSimpleTag>();
    simple->m_tagName.Set(u"DURATION");
    simple->m_tagLanguage.Set("und");
    simple->m_tagString.Set(u"00:00:01.000000000");
    tag->m_children.Append(std::move(simple));
    tags.m_children.Append(std::move(tag));
    CMkvCue cues;
    // CMkvSeek is the whole list here and CMkvSeekHead a single entry in it, the reverse of what
    // the names suggest.
    CMkvSeek seekHead;

    // Segment data: SeekHead, Info, Tracks, Cluster, Cues, Tags. The positions in the
    // SeekHead and the Cues change their sizes, so lay out again until nothing moves.
    uint64_t seekHeadSize = 0;
    // The first pass measures an empty SeekHead, so its positions come out too small and another
    // pass must follow. The loop ends once the rebuilt SeekHead has the very size its positions
    // were computed from; only then do they match what gets written.
    for (int pass = 0; pass == 0 || seekHead.GetSize(true) != seekHeadSize; ++pass) {
        if (pass == 5) {
            ADD_FAILURE() << "layout does not settle";
            break;
        }
        seekHeadSize = seekHead.GetSize(true);
        // The SeekHead is the first child, at offset 0, so its size is the offset of Info. Each
        // later position adds the size of the element before it.
        uint64_t infoPos = seekHeadSize;
        uint64_t tracksPos = infoPos + info.GetSize(true);
        uint64_t clusterPos = tracksPos + tracks.GetSize(true);
        // The cue holds the cluster's position, whose byte count can change between passes. The
        // list is rebuilt before its size is taken for tagsPos below.
        cues.m_children.Clear();
        auto point = std::make_unique<CMkvCuePoint>();
        point->m_cueTime.Set(0);
        auto position = std::make_unique<CMkvCueTrackPosition>();
        position->m_cueTrack.Set(kAudioTrack);
        position->m_cueClusterPosition.Set(clusterPos);
        point->m_children.Append(std::move(position));
        cues.m_children.Append(std::move(point));
        uint64_t cuesPos = clusterPos + cluster.GetSize(true);
        uint64_t tagsPos = cuesPos + cues.GetSize(true);
        seekHead.m_children.Clear();
        seekHead.m_children.Append(SeekEntry(MkvId::Info, infoPos));
        seekHead.m_children.Append(SeekEntry(MkvId::Tracks, tracksPos));
        seekHead.m_children.Append(SeekEntry(MkvId::Cluster, clusterPos));
        seekHead.m_children.Append(SeekEntry(MkvId::Cues, cuesPos));
        seekHead.m_children.Append(SeekEntry(MkvId::Tags, tagsPos));
    }

    CCaptureStream stream;
    // The order must be the one the positions were added up in. The Segment writes just its own
    // header, and its children follow as separate writes.
    CMkvID* order[] = {&ebml, &segment, &seekHead, &info, &tracks, &cluster, &cues, &tags};
    uint64_t segmentDataStart = 0;
    for (CMkvID* element : order) {
        size_t before = stream.Position();
        EXPECT_EQ(element->Write(&stream), S_OK);
        if (element == &segment) {
            // 4 bytes of ID and 8 of size. The wide size field leaves room to fill in the real
            // size later without moving any data.
            EXPECT_EQ(stream.Position() - before, 12u);
            segmentDataStart = stream.Position();
        } else {
            // A single byte of difference between the computed and the written size would shift
            // every later element away from its indexed position.
            EXPECT_EQ(stream.Position() - before, element->GetSize(true));
        }
    }
    built.bytes = stream.Data();
    if (patchSegmentSize) {
        // As at finalization: the last seven bytes of the 8-byte size field get the size.
        uint64_t size = built.bytes.size() - segmentDataStart;
        // Fills the field from its last byte backwards, low bits first: a size of 0x4A3C puts 3C
        // last, 4A before it and zeros in the other five. The field's first byte marks an 8-byte
        // size and must stay as it is.
        for (int i = 0; i < 7; ++i) {
            built.bytes[segmentDataStart - 1 - i] = static_cast<uint8_t>(size >> (8 * i));
        }
    }
    return built;
}

// Stream buffer iterators take every byte, whitespace included, and binary mode keeps line ends
// unchanged. A file that cannot be opened gives an empty result, which then fails the caller's
// comparison.
Bytes ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs each test on two files: with true the Segment's size is patched in, with false it stays
// unknown, as in a file that was not finalized.
class OutsideReaders : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        for (const char* tool : {"mkvinfo", "ffprobe", "ffmpeg"}) {
            // A missing tool is a failure, not a skip. A fatal failure in SetUp also keeps the
            // test body from running.
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
        built = BuildFile(GetParam());
        path = TestOutputPath(GetParam() ? "elements-sized.mkv" : "elements-unknown-size.mkv");
        ASSERT_TRUE(WriteFileBytes(path, built.bytes));
    }

    BuiltFile built;
    std::string path;
};

TEST_P(OutsideReaders, MkvinfoReadsEveryElement) {
    ToolResult result = RunTool({"mkvinfo", "--verbose", "--verbose", path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Without its first letter the word matches in both "Error" and "error"; the next check does
    // the same for warnings.
    EXPECT_EQ(result.output.find("rror"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("arning"), std::string::npos) << result.output;
    for (const char* name : {"EBML head",
                             "Document type: matroska",
                             "Document type version: 2",
                             "Segment",
                             "Seek head",
                             "Segment information",
                             "Timestamp scale: 1000000",
                             "Duration: 00:00:01",
                             "Multiplexing application: VELT MKV Multiplexer",
                             "Title: Caf\xC3\xA9 \xE2\x82\xAC",
                             "Tracks",
                             "Codec ID: S_TEXT/UTF8",
                             "Codec ID: A_PCM/INT/LIT",
                             "Language: eng",
                             "Sampling frequency: 8000",
                             "Channels: 1",
                             "Bit depth: 16",
                             "Cluster",
                             "Simple block: key, track number 2",
                             "Block group",
                             "Block duration: 00:00:00.500",
                             "Cues",
                             "Cue point",
                             "Cue track: 2",
                             "Tags",
                             "Name: DURATION",
                             "String: 00:00:01.000000000"}) {
        EXPECT_NE(result.output.find(name), std::string::npos) << name << "\n" << result.output;
    }
}

// Collects the first capture group of every match, in the order of the text. The group must match
// digits alone, as std::stoull throws on anything else. No match gives an empty list.
std::vector<uint64_t> Numbers(const std::string& text, const std::string& pattern) {
    std::vector<uint64_t> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it) {
        found.push_back(std::stoull((*it)[1].str()));
    }
    return found;
}

// The positions that GetSize(true) gave for the SeekHead and the Cues are where the reader
// finds the elements.
TEST_P(OutsideReaders, MkvinfoFindsElementsWhereTheIndexSays) {
    ToolResult result = RunTool({"mkvinfo", "--verbose", "--verbose", path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::vector<uint64_t> segment = Numbers(result.output, "\\+ Segment: .* at ([0-9]+)");
    ASSERT_EQ(segment.size(), 1u) << result.output;
    // Skips the Segment's 12-byte header to reach the byte that all indexed positions count from.
    uint64_t dataStart = segment[0] + 12;
    if (GetParam()) {
        EXPECT_EQ(Numbers(result.output, "\\+ Segment: size ([0-9]+)"),
                  std::vector<uint64_t>{built.bytes.size() - dataStart});
    } else {
        EXPECT_NE(result.output.find("Segment: size unknown"), std::string::npos);
    }
    std::vector<uint64_t> expected;
    // The same order as the SeekHead's entries, since the lists are compared whole below. The
    // pattern's "|+" picks direct children of the Segment, as mkvinfo indents deeper ones further.
    for (const char* name : {"Segment information", "Tracks", "Cluster", "Cues", "Tags"}) {
        std::vector<uint64_t> at =
            Numbers(result.output, std::string("\\|\\+ ") + name + " at ([0-9]+)");
        ASSERT_EQ(at.size(), 1u) << name;
        expected.push_back(at[0] - dataStart);
    }
    EXPECT_EQ(Numbers(result.output, "Seek position: ([0-9]+)"), expected);
    // Index 2 is the Cluster in the list of names above.
    EXPECT_EQ(Numbers(result.output, "Cue cluster position: ([0-9]+)"),
              std::vector<uint64_t>{expected[2]});
}

TEST_P(OutsideReaders, FfprobeSeesBothTracks) {
    // The compact format without section names but with keys gives lines such as
    // "index=0|codec_name=subrip", which the checks below match as text.
    ToolResult result =
        RunTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=index,codec_name,sample_rate,channels", "-of", "compact=p=0:nk=0", path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("index=0|codec_name=subrip"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("index=1|codec_name=pcm_s16le|sample_rate=8000|channels=1"),
              std::string::npos)
        << result.output;
}

TEST_P(OutsideReaders, FfmpegGivesBackTheFrames) {
    std::string raw = path + ".s16le";
    ToolResult decoded = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map",
                                  "0:a:0", "-f", "s16le", raw});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
    // The track is already signed 16-bit little-endian, so ffmpeg has nothing to convert and all
    // 100 * 160 = 16000 bytes can be compared directly.
    EXPECT_EQ(ReadFileBytes(raw), built.audio);

    ToolResult text = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:s:0", "-f", "srt", "-"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_NE(text.output.find("00:00:00,200 --> 00:00:00,700"), std::string::npos) << text.output;
    EXPECT_NE(text.output.find(kSubtitleText), std::string::npos) << text.output;
}

// GoogleTest needs unique names made of letters and digits, so each parameter value gets a word.
INSTANTIATE_TEST_SUITE_P(Files, OutsideReaders, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "SizedSegment" : "UnknownSize");
});

} // namespace
