// The end of a file: cue points, the SeekHead in its reservation, the Segment size, the
// Duration and the rewritten Info.
#include "muxfixture.h"

#include "common/outsidereader.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace {

struct Cue {
    uint64_t time;
    uint64_t track;
    uint64_t clusterPosition;
    bool hasBlockNumber;
    uint64_t blockNumber;
    bool hasRelativePosition = false;
    uint64_t relativePosition = 0;
    bool operator==(const Cue& o) const {
        return time == o.time && track == o.track && clusterPosition == o.clusterPosition &&
               hasBlockNumber == o.hasBlockNumber &&
               (!hasBlockNumber || blockNumber == o.blockNumber);
    }
};

std::ostream& operator<<(std::ostream& out, const Cue& cue) {
    out << "{" << cue.time << ", track " << cue.track << ", at " << cue.clusterPosition;
    if (cue.hasBlockNumber) {
        out << ", block " << cue.blockNumber;
    }
    return out << "}";
}

std::vector<Cue> ReadCues(const Bytes& bytes) {
    std::vector<Cue> cues;
    EbmlElement cuesElement = ReadLayout(bytes).Find(MkvId::Cues);
    if (cuesElement.id == 0) {
        return cues;
    }
    for (const EbmlElement& point : ReadChildren(bytes, cuesElement)) {
        EbmlElement position = FindChild(bytes, point, MkvId::CueTrackPositions);
        EbmlElement number = FindChild(bytes, position, MkvId::CueBlockNumber);
        EbmlElement relative = FindChild(bytes, position, MkvId::CueRelativePosition);
        cues.push_back(
            Cue{ReadUnsigned(bytes, FindChild(bytes, point, MkvId::CueTime)),
                ReadUnsigned(bytes, FindChild(bytes, position, MkvId::CueTrack)),
                ReadUnsigned(bytes, FindChild(bytes, position, MkvId::CueClusterPosition)),
                number.id != 0, number.id != 0 ? ReadUnsigned(bytes, number) : 0, relative.id != 0,
                relative.id != 0 ? ReadUnsigned(bytes, relative) : 0});
    }
    return cues;
}

// Cluster positions relative to the Segment's data.
std::vector<uint64_t> ClusterPositions(const Bytes& bytes, uint64_t dataStart) {
    std::vector<uint64_t> positions;
    for (const EbmlElement& cluster : ReadLayout(bytes).All(MkvId::Cluster)) {
        positions.push_back(cluster.offset - dataStart);
    }
    return positions;
}

// Every cue point names its block: the block at CueBlockNumber (1 when absent) among all
// the blocks of the cluster at CueClusterPosition is a key block of the cue's track at the
// cue's time, and it starts CueRelativePosition bytes into the cluster's payload.
void ExpectCuesNameTheirBlocks(const Bytes& bytes, uint64_t dataStart) {
    const std::vector<uint64_t> positions = ClusterPositions(bytes, dataStart);
    std::vector<std::vector<WrittenBlock>> clusters;
    uint64_t lastClusterTime = UINT64_MAX;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        if (clusters.empty() || block.clusterTime != lastClusterTime) {
            clusters.emplace_back();
            lastClusterTime = block.clusterTime;
        }
        clusters.back().push_back(block);
    }
    ASSERT_EQ(positions.size(), clusters.size());
    for (const Cue& cue : ReadCues(bytes)) {
        SCOPED_TRACE(::testing::PrintToString(cue));
        const auto at = std::find(positions.begin(), positions.end(), cue.clusterPosition);
        ASSERT_NE(positions.end(), at);
        const std::vector<WrittenBlock>& blocks = clusters[at - positions.begin()];
        const uint64_t number = cue.hasBlockNumber ? cue.blockNumber : 1;
        ASSERT_GE(number, 1u);
        ASSERT_LE(number, blocks.size());
        const WrittenBlock& block = blocks[number - 1];
        ASSERT_TRUE(cue.hasRelativePosition);
        const FileLayout layout = ReadLayout(bytes);
        size_t before = 0;
        bool found = false;
        for (const EbmlElement& cluster : layout.All(MkvId::Cluster)) {
            if (cluster.offset - dataStart != cue.clusterPosition) {
                continue;
            }
            for (const EbmlElement& child : ReadChildren(bytes, cluster)) {
                if (child.offset == cluster.PayloadOffset() + cue.relativePosition) {
                    found = child.id == MkvId::SimpleBlock || child.id == MkvId::BlockGroup;
                    break;
                }
                before += child.id == MkvId::SimpleBlock || child.id == MkvId::BlockGroup ? 1 : 0;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(number, before + 1);
        EXPECT_EQ(cue.track, block.track);
        EXPECT_EQ(static_cast<int64_t>(cue.time), block.time);
        EXPECT_TRUE(block.simple ? (block.flags & 0x80) != 0 : !block.hasReference);
    }
}

TEST(Finalize, LayoutOfAFinalizedFile) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    const uint64_t dataStart = session.Output()->m_segmentDataStart;
    const uint64_t infoPosition = session.Output()->m_infoPosition;
    const uint64_t infoSize = session.Data().size() - infoPosition;
    for (int64_t t = 0; t < 3500; t += 100) {
        if (t % 400 == 0) {
            session.Queue(video, t, t + 400, t % 1200 == 0);
        }
        session.Queue(audio, t, t + 100);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    const FileLayout layout = ReadLayout(bytes);

    // Segment size: 0x01 and the data's size in 56 bits.
    EXPECT_EQ(0x01, bytes[dataStart - 8]);
    EXPECT_FALSE(layout.segment.unknownSize);
    EXPECT_EQ(bytes.size() - dataStart, layout.segment.size);

    // SeekHead, Void up to Info, Info of unchanged size, Tracks, clusters, Cues, the
    // SeekHead of the clusters, Tags last.
    ASSERT_GE(layout.children.size(), 8u);
    const size_t last = layout.children.size() - 1;
    EXPECT_EQ(MkvId::SeekHead, layout.children[0].id);
    EXPECT_EQ(dataStart, layout.children[0].offset);
    EXPECT_EQ(MkvId::Void, layout.children[1].id);
    EXPECT_EQ(infoPosition, layout.children[1].End());
    EXPECT_EQ(MkvId::Info, layout.children[2].id);
    EXPECT_EQ(infoSize, layout.children[2].End() - infoPosition);
    EXPECT_EQ(MkvId::Tracks, layout.children[3].id);
    EXPECT_EQ(MkvId::Cues, layout.children[last - 2].id);
    EXPECT_EQ(MkvId::SeekHead, layout.children[last - 1].id);
    EXPECT_EQ(MkvId::Tags, layout.children.back().id);
    EXPECT_EQ(bytes.size(), layout.children.back().End());
    // One Tag of statistics for each of the two tracks.
    EXPECT_EQ(2u, ReadChildren(bytes, layout.children.back()).size());

    // The first SeekHead points at every top-level element but the Void and the clusters,
    // in file order; the second at every cluster, in order.
    std::vector<std::pair<uint32_t, uint64_t>> top, clusterSeeks;
    for (size_t i = 1; i < layout.children.size(); ++i) {
        const EbmlElement& child = layout.children[i];
        if (child.id == MkvId::Cluster) {
            clusterSeeks.emplace_back(child.id, child.offset - dataStart);
        } else if (child.id != MkvId::Void) {
            top.emplace_back(child.id, child.offset - dataStart);
        }
    }
    ASSERT_EQ(3u, clusterSeeks.size()); // at the key frames 0, 1200 and 2400
    EXPECT_EQ(top, ReadSeekEntries(bytes, layout.children[0]));
    EXPECT_EQ(clusterSeeks, ReadSeekEntries(bytes, layout.children[last - 1]));
    EXPECT_EQ(1024u, top.at(0).second);

    // Cue points: key video blocks only, each the first block of its cluster here, so none
    // needs a block number.
    const std::vector<uint64_t> clusters = ClusterPositions(bytes, dataStart);
    ASSERT_EQ(3u, clusters.size());
    EXPECT_EQ((std::vector<Cue>{{0, 1, clusters[0], false, 0},
                                {1200, 1, clusters[1], false, 0},
                                {2400, 1, clusters[2], false, 0}}),
              ReadCues(bytes));
    ExpectCuesNameTheirBlocks(bytes, dataStart);
    EXPECT_EQ(3600.0, ReadFloat(bytes, FindChild(bytes, layout.children[2], MkvId::Duration)));
}

// Everything a short file holds besides its blocks (headers, the reservation, Info,
// Tracks, cluster headers, Cues, both SeekHeads, Tags) stays within 4 KiB: a 5 s Opus
// track of 20 ms packets, and a 2 s H.264 track with a key frame a second.
TEST(Finalize, AShortFileIsItsBlocksAndLittleMore) {
    struct Case {
        const char* name;
        TrackKind kind;
        int64_t interval;
        int64_t length;
        size_t frameBytes;
    } cases[] = {
        {"Opus5s", TrackKind::Opus, 20, 5000, 160},
        {"H264x2s", TrackKind::H264, 40, 2000, 12000},
    };
    for (const Case& c : cases) {
        CMuxSession session;
        CZRMkvMuxInputPin* input = session.AddInput(c.kind);
        ASSERT_EQ(S_OK, session.Start());
        for (int64_t t = 0; t < c.length; t += c.interval) {
            session.Queue(input, t, t + c.interval, t % 1000 == 0, Bytes(c.frameBytes, 0x5A));
            ASSERT_EQ(S_OK, session.Output()->WritePending(false));
        }
        ASSERT_EQ(S_OK, session.Finalize());
        const Bytes bytes = session.Data();
        uint64_t blocks = 0;
        for (const EbmlElement& cluster : ReadLayout(bytes).All(MkvId::Cluster)) {
            for (const EbmlElement& child : ReadChildren(bytes, cluster)) {
                if (child.id == MkvId::SimpleBlock || child.id == MkvId::BlockGroup) {
                    blocks += child.End() - child.offset;
                }
            }
        }
        ASSERT_GT(blocks, 0u) << c.name;
        EXPECT_LE(bytes.size() - blocks, 4096u) << c.name;
    }
}

// A sample that says it is not a clean point (a recording that starts inside a group of
// pictures) is never a key block and never gets a cue point, whether it is the track's
// first, follows the previous one within half a millisecond or repeats its time; readers
// no one here wrote agree. Samples without the attribute keep counting as key frames.
TEST(Finalize, SamplesThatAreNotCleanPointsAreNeverKeyBlocks) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::Vp9);
    ASSERT_EQ(S_OK, session.Start());
    // Time (100 ns) and CleanPoint (-1: absent) of each sample.
    const std::pair<LONGLONG, int> samples[] = {
        {0, 0}, {400000, 0}, {404999, 0}, {404999, 0}, {800000, 1}, {1200000, 0}, {1600000, -1}};
    for (const auto& sample : samples) {
        ASSERT_EQ(S_OK, session.Send(video, Bytes(50, 0x11), sample.first, 400000, sample.second));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    std::vector<int> flags;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        flags.push_back(block.flags);
    }
    EXPECT_EQ((std::vector<int>{0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x80}), flags);
    std::vector<uint64_t> cueTimes;
    for (const Cue& cue : ReadCues(bytes)) {
        cueTimes.push_back(cue.time);
    }
    EXPECT_EQ(std::vector<uint64_t>{80}, cueTimes);
    ExpectCuesNameTheirBlocks(bytes, session.Output()->m_segmentDataStart);

    const std::string path = TestOutputPath("not-clean-points.webm");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const ToolResult info = RunTool({"mkvinfo", "-v", "-v", path});
    ASSERT_EQ(0, info.exitCode) << info.output;
    std::vector<bool> keys;
    std::istringstream lines(info.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Simple block:") != std::string::npos) {
            keys.push_back(line.find("Simple block: key") != std::string::npos);
        }
    }
    EXPECT_EQ((std::vector<bool>{false, false, false, false, true, false, true}), keys);
}

TEST(Finalize, CueRules) {
    // A second key block in the same cluster less than 1000 ms after its cue point gets
    // none; one of another track never does.
    {
        CMuxSession session;
        CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
        CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
        ASSERT_EQ(S_OK, session.Start());
        for (int64_t t : {0, 200, 400}) {
            session.Queue(audio, t, t + 200);
            session.Queue(video, t, t + 200);
            ASSERT_EQ(S_OK, session.Output()->WritePending(false));
        }
        ASSERT_EQ(S_OK, session.Finalize());
        const std::vector<Cue> cues = ReadCues(session.Data());
        ASSERT_EQ(1u, cues.size());
        EXPECT_EQ(0u, cues[0].time);
        EXPECT_EQ(2u, cues[0].track);
        EXPECT_TRUE(cues[0].hasBlockNumber); // the audio block at 0 came first
        EXPECT_EQ(2u, cues[0].blockNumber);
        ExpectCuesNameTheirBlocks(session.Data(), session.Output()->m_segmentDataStart);
    }
    // In one cluster of a file without video (a video file starts a cluster at a key frame
    // 500 ms on): 500 ms after the cue point gets none, exactly 1000 ms after it gets one.
    {
        CMuxSession session;
        CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
        ASSERT_EQ(S_OK, session.Start());
        for (int64_t t : {0, 500, 1000}) {
            session.Queue(audio, t, t + 20);
        }
        ASSERT_EQ(S_OK, session.Finalize());
        const std::vector<Cue> cues = ReadCues(session.Data());
        ASSERT_EQ(2u, cues.size());
        EXPECT_EQ(0u, cues[0].time);
        EXPECT_EQ(1000u, cues[1].time);
        EXPECT_EQ(cues[0].clusterPosition, cues[1].clusterPosition);
        ExpectCuesNameTheirBlocks(session.Data(), session.Output()->m_segmentDataStart);
    }
    // Without video the first track is indexed: one cue point per cluster.
    {
        CMuxSession session;
        CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
        ASSERT_EQ(S_OK, session.Start());
        for (int64_t t = 0; t < 3000; t += 300) {
            session.Queue(audio, t, t + 300);
        }
        ASSERT_EQ(S_OK, session.Finalize());
        const Bytes bytes = session.Data();
        std::vector<uint64_t> firstOfCluster;
        uint64_t lastCluster = UINT64_MAX;
        for (const WrittenBlock& block : ReadBlocks(bytes)) {
            if (block.clusterTime != lastCluster) {
                firstOfCluster.push_back(static_cast<uint64_t>(block.time));
                lastCluster = block.clusterTime;
            }
        }
        std::vector<uint64_t> cueTimes;
        for (const Cue& cue : ReadCues(bytes)) {
            cueTimes.push_back(cue.time);
        }
        EXPECT_EQ((std::vector<uint64_t>{0, 1200, 2100}), firstOfCluster);
        EXPECT_EQ(firstOfCluster, cueTimes);
    }
    // Track 1 ended without a block: nothing is ever indexed and there are no Cues.
    {
        CMuxSession session;
        CZRMkvMuxInputPin* first = session.AddInput(TrackKind::Aac);
        CZRMkvMuxInputPin* second = session.AddInput(TrackKind::Aac);
        ASSERT_EQ(S_OK, session.Start());
        first->EndOfSegment();
        session.Queue(second, 0, 20);
        ASSERT_EQ(S_OK, session.Finalize());
        const FileLayout layout = ReadLayout(session.Data());
        EXPECT_EQ(0u, layout.Find(MkvId::Cues).id);
        EXPECT_EQ(1u, layout.All(MkvId::Cluster).size());
    }
}

struct DurationCase {
    const char* name;
    int64_t step;         // ms between blocks, from 0
    int64_t last;         // time of the last block
    int64_t longSampleAt; // a block claiming an hour, or -1
    float expected;
};

class Duration : public ::testing::TestWithParam<DurationCase> {};

TEST_P(Duration, FollowsTheLastBlock) {
    const DurationCase& c = GetParam();
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t = 0; t <= c.last; t += c.step) {
        session.Queue(audio, t, t == c.longSampleAt ? t + 3600000 : t + c.step);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    EXPECT_EQ(c.expected, ReadFloat(bytes, FindChild(bytes, ReadLayout(bytes).Find(MkvId::Info),
                                                     MkvId::Duration)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Duration,
    ::testing::Values(DurationCase{"LargestEndTime", 20, 9980, -1, 10000.0f},
                      // The Duration covers every block's end, however long a sample says.
                      DurationCase{"AnHourLongSampleIsCovered", 20, 9980, 9960, 3609960.0f},
                      DurationCase{"ShortFileKeepsItsDuration", 20, 680, -1, 700.0f}),
    [](const ::testing::TestParamInfo<DurationCase>& info) {
        return std::string(info.param.name);
    });

} // namespace

namespace {

// Every subtitle gets a cue point, with its duration, so that a seek into it shows it; the
// video's key blocks keep theirs. mkvextract lists both tracks' cue points with what they say.
TEST(Finalize, EverySubtitleHasACuePointWithItsDuration) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* subtitle = session.AddInput(TrackKind::Subtitle);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t = 0; t < 2000; t += 40) {
        session.Queue(video, t, t + 40, t % 1000 == 0);
        if (t == 320 || t == 1200) {
            session.Queue(subtitle, t, t + 500, true, Bytes{'h', 'i'});
        }
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    std::vector<std::pair<uint64_t, uint64_t>> cues; // time, track
    for (const Cue& cue : ReadCues(bytes)) {
        cues.emplace_back(cue.time, cue.track);
    }
    const std::vector<std::pair<uint64_t, uint64_t>> expected = {
        {0, 1}, {320, 2}, {1000, 1}, {1200, 2}};
    EXPECT_EQ(cues, expected);
    ExpectCuesNameTheirBlocks(bytes, session.Output()->m_segmentDataStart);

    const std::string path = TestOutputPath("subtitle-cues.mkv");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    const std::string listing = TestOutputPath("subtitle-cues.txt");
    const ToolResult extracted = RunTool({"mkvextract", path, "cues", "1:" + listing});
    ASSERT_EQ(0, extracted.exitCode) << extracted.output;
    std::ifstream in(listing);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line.substr(0, line.find(" cluster_position=")));
    }
    const std::vector<std::string> expectedLines = {
        "timestamp=00:00:00.320000000 duration=00:00:00.500000000",
        "timestamp=00:00:01.200000000 duration=00:00:00.500000000"};
    EXPECT_EQ(lines, expectedLines);
}

// The Duration is an 8-byte float: exact to the millisecond past the 4.66 hours where a 4-byte
// one stops being. Until the file ends a Void holds its place, so a file given up has none.
TEST(Finalize, TheDurationIsExactAndOnlyInAFinishedFile) {
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "finished" : "given up");
        CMuxSession session;
        CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
        ASSERT_EQ(S_OK, session.Start());
        const int64_t late = 5 * 3600 * 1000 + 1; // 5 h and 1 ms
        for (int64_t t : {int64_t{0}, late - 1000, late}) {
            session.Queue(audio, t, t + 21);
            ASSERT_EQ(S_OK, session.Output()->WritePending(false));
        }
        ASSERT_EQ(S_OK, finish ? session.Finalize() : session.Abandon());
        const Bytes bytes = session.Data();
        const EbmlElement info = ReadLayout(bytes).Find(MkvId::Info);
        const EbmlElement duration = FindChild(bytes, info, MkvId::Duration);
        if (finish) {
            EXPECT_EQ(8u, duration.size);
            EXPECT_EQ(static_cast<double>(late + 21), ReadFloat(bytes, duration));
            EXPECT_EQ(0u, FindChild(bytes, info, MkvId::Void).id);
        } else {
            EXPECT_EQ(0u, duration.id);
            const EbmlElement slot = FindChild(bytes, info, MkvId::Void);
            EXPECT_EQ(11u, slot.End() - slot.offset);
        }
    }
}

} // namespace
