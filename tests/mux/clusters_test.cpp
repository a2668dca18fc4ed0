// Interleaving, clusters and blocks: which block goes next, when writing waits, cluster
// boundaries, the time offset and the drop rule, and a block too late for its cluster.
#include "muxfixture.h"

#include "common/outsidereader.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// (track, absolute time) of every block written, in file order.
std::vector<std::pair<uint64_t, int64_t>> Order(const Bytes& bytes) {
    std::vector<std::pair<uint64_t, int64_t>> order;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        order.emplace_back(block.track, block.time);
    }
    return order;
}

using Order_t = std::vector<std::pair<uint64_t, int64_t>>;

TEST(Interleaving, WaitsForEveryVideoAndAudioTrackAndTakesTheSmallestTimeFirst) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t : {0, 20, 40, 60}) {
        session.Queue(audio, t, t + 20);
    }
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(4u, audio->QueueCount()); // the video track has not delivered yet
    EXPECT_FALSE(session.Output()->m_tracksWritten);

    session.Queue(video, 0, 40);
    session.Queue(video, 40, 80);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    // Equal times: the track earlier in the table goes first. Writing stops once the video
    // queue is empty again: v0 a0 a20 v40, then a40 and a60 wait.
    EXPECT_EQ(0u, video->QueueCount());
    EXPECT_EQ(2u, audio->QueueCount());

    ASSERT_EQ(S_OK, video->EndOfSegment());
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(0u, audio->QueueCount());
    ASSERT_EQ(S_OK, session.Finalize());
    EXPECT_EQ((Order_t{{1, 0}, {2, 0}, {2, 20}, {1, 40}, {2, 40}, {2, 60}}), Order(session.Data()));
}

TEST(Interleaving, SubtitlesAreNeverWaitedFor) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    CZRMkvMuxInputPin* subtitle = session.AddInput(TrackKind::Subtitle);
    ASSERT_EQ(S_OK, session.Start());
    session.Queue(audio, 0, 20);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(0u, audio->QueueCount());
    // The subtitle track still gets its entry although it delivered nothing before the
    // first block.
    // A subtitle block still waits for the audio track like any other block.
    session.Queue(subtitle, 10, 500);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(1u, subtitle->QueueCount());
    session.Queue(audio, 20, 40);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(0u, subtitle->QueueCount());
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    EXPECT_EQ(2u, ReadChildren(bytes, ReadLayout(bytes).Find(MkvId::Tracks)).size());
    EXPECT_EQ((Order_t{{1, 0}, {2, 10}, {1, 20}}), Order(bytes));
}

TEST(Interleaving, TheFinalFlushWaitsForNothing) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    session.Queue(audio, 0, 20);
    session.Queue(audio, 20, 40);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(2u, audio->QueueCount());
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    EXPECT_EQ((Order_t{{2, 0}, {2, 20}}), Order(bytes));
    // The video track had left the list with an empty queue: it gets no entry.
    const std::vector<EbmlElement> entries =
        ReadChildren(bytes, ReadLayout(bytes).Find(MkvId::Tracks));
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(2u, ReadUnsigned(bytes, FindChild(bytes, entries[0], MkvId::TrackNumber)));
    (void)video;
}

TEST(Clusters, BoundariesEveryThousandMilliseconds) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    // A cluster is written as its blocks come and gets its size when it closes: count the
    // closed ones.
    auto clusters = [&] {
        size_t closed = 0;
        for (const EbmlElement& cluster : ReadLayout(session.Data()).All(MkvId::Cluster)) {
            closed += cluster.unknownSize ? 0 : 1;
        }
        return closed;
    };
    for (int64_t t : {0, 500, 1000}) {
        session.Queue(audio, t, t + 20);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    EXPECT_EQ(0u, clusters()); // 1000 is still inside the first cluster
    session.Queue(audio, 1001, 1021);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(1u, clusters());
    session.Queue(audio, 3500, 3520);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(2u, clusters());
    ASSERT_EQ(S_OK, session.Finalize());

    const Bytes bytes = session.Data();
    std::vector<std::pair<uint64_t, int16_t>> placed;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        placed.emplace_back(block.clusterTime, block.relative);
    }
    EXPECT_EQ((std::vector<std::pair<uint64_t, int16_t>>{
                  {0, 0}, {0, 500}, {0, 1000}, {1000, 1}, {3000, 500}}),
              placed);
    EXPECT_EQ(3u, ReadLayout(bytes).All(MkvId::Cluster).size()); // no cluster at 2000
}

struct PlacementCase {
    const char* name;
    TrackKind kind;
    std::vector<int64_t> times;                         // ms, as queued
    std::vector<int64_t> deltas;                        // the times that are not key frames
    std::vector<std::pair<uint64_t, int64_t>> expected; // cluster Timecode, relative time
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, BlocksLandInTheirClusters) {
    const PlacementCase& c = GetParam();
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(c.kind);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t : c.times) {
        const bool key = std::find(c.deltas.begin(), c.deltas.end(), t) == c.deltas.end();
        session.Queue(input, t, t + 40, key);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    std::vector<std::pair<uint64_t, int64_t>> placed;
    for (const WrittenBlock& block : ReadBlocks(session.Data())) {
        placed.emplace_back(block.clusterTime, block.relative);
    }
    EXPECT_EQ(c.expected, placed);
}

// Without video, clusters keep a grid of 1000 ms; with video, a cluster starts at a key
// frame once it holds 500 ms, and at any block past 5000 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    ::testing::Values(
        PlacementCase{
            "ExactlyOneSpanLaterStays", TrackKind::Aac, {0, 1000}, {}, {{0, 0}, {0, 1000}}},
        PlacementCase{"EarlierThanItsClusterIsNegative",
                      TrackKind::Aac,
                      {0, 1040, 960},
                      {},
                      {{0, 0}, {1000, 40}, {1000, -40}}},
        PlacementCase{"NegativeFirstBlockSetsTheOffset",
                      TrackKind::Aac,
                      {-80, 0, 920},
                      {},
                      {{0, 0}, {0, 80}, {0, 1000}}},
        PlacementCase{"PositiveFirstBlockLeavesNoOffset",
                      TrackKind::Aac,
                      {80, 1000},
                      {},
                      {{0, 80}, {0, 1000}}},
        // Nothing goes before the file's start, and nothing is dropped.
        PlacementCase{"BlocksBeforeTheStartAreKeptAtZero",
                      TrackKind::Aac,
                      {0, -32768, -32769, 40},
                      {},
                      {{0, 0}, {0, 0}, {0, 0}, {0, 40}}},
        PlacementCase{"TenSecondGap", TrackKind::Aac, {0, 10500}, {}, {{0, 0}, {10000, 500}}},
        PlacementCase{"HugeJumpDoesNotLoop",
                      TrackKind::Aac,
                      {0, int64_t{900000000000000}},
                      {},
                      {{0, 0}, {899999999999000, 1000}}},
        PlacementCase{"VideoClusterStartsAtAKeyFrameAfterHalfASecond",
                      TrackKind::H264,
                      {0, 400, 520, 600},
                      {600},
                      {{0, 0}, {0, 400}, {520, 0}, {520, 80}}},
        PlacementCase{"VideoFirstClusterStartsAtTheFirstBlock",
                      TrackKind::H264,
                      {80, 560},
                      {},
                      {{80, 0}, {80, 480}}},
        PlacementCase{"LongGopIsCutAfterFiveSeconds",
                      TrackKind::H264,
                      {0, 2500, 5000, 5040, 9000, 9400},
                      {2500, 5000, 5040},
                      {{0, 0}, {0, 2500}, {0, 5000}, {5040, 0}, {9000, 0}, {9000, 400}}},
        PlacementCase{"VideoBehindItsKeyFrameIsNegative",
                      TrackKind::H264,
                      {0, 1040, 960},
                      {960},
                      {{0, 0}, {1040, 0}, {1040, -80}}},
        PlacementCase{"VideoGap", TrackKind::H264, {0, 10500}, {}, {{0, 0}, {10500, 0}}},
        PlacementCase{"VideoHugeJump",
                      TrackKind::H264,
                      {0, int64_t{900000000000000}},
                      {},
                      {{0, 0}, {900000000000000, 0}}}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) {
        return std::string(info.param.name);
    });

TEST(Clusters, AudioBlocksWithEqualTimesTheSecondIsNotKey) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    // Each sample lasts its whole frame (1024 samples at 48 kHz), so neither has padding.
    ASSERT_EQ(S_OK, session.Send(audio, Bytes{1}, 0, 213333));
    ASSERT_EQ(S_OK, session.Send(audio, Bytes{2}, 0, 213333));
    ASSERT_EQ(S_OK, session.Finalize());
    const std::vector<WrittenBlock> blocks = ReadBlocks(session.Data());
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(0x80, blocks[0].flags);
    EXPECT_EQ(0x00, blocks[1].flags);
}

// A subtitle that arrives after the video has moved more than 32.768 s on cannot be stored
// relative to the current cluster. It goes into a cluster of its own that it fits, keeping
// its time, and the video goes on in clusters of its own span.
// A subtitle that arrives when the clusters have moved on by more than a signed 16-bit
// relative time can reach is written at the earliest time its cluster holds: the clusters
// never go back, and nothing is lost.
TEST(Clusters, LateSubtitleIsWrittenWhereItStillFits) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* subtitle = session.AddInput(TrackKind::Subtitle);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t = 0; t <= 40000; t += 500) {
        session.Queue(video, t, t + 500, t % 2000 == 0);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    session.Queue(subtitle, 5000, 7000, true, Bytes{'l', 'a', 't', 'e'});
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    for (int64_t t = 40500; t <= 42000; t += 500) {
        session.Queue(video, t, t + 500, t % 2000 == 0);
        ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();

    std::vector<int64_t> videoTimes, subtitleTimes;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        (block.track == 1 ? videoTimes : subtitleTimes).push_back(block.time);
    }
    ASSERT_EQ(1u, subtitleTimes.size());
    EXPECT_EQ(40000 - 32768, subtitleTimes[0]); // the cluster of 40000 starts at its key frame
    std::vector<int64_t> expectedVideo;
    for (int64_t t = 0; t <= 42000; t += 500) {
        expectedVideo.push_back(t);
    }
    EXPECT_EQ(expectedVideo, videoTimes);

    if (!ToolAvailable("ffprobe")) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    const std::string path = TestOutputPath("late-subtitle.mkv");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ToolResult probe = RunTool({"ffprobe", "-v", "quiet", "-select_streams", "s", "-show_entries",
                                "packet=pts_time", "-of", "csv=p=0", path});
    ASSERT_EQ(0, probe.exitCode) << probe.output;
    EXPECT_EQ("7.232000\n", probe.output);
}

} // namespace

namespace {

// An input whose stream goes away leaves the file; the others go on without waiting for it.
TEST(Interleaving, DetachedInputIsNoLongerUsed) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    session.Queue(audio, 0, 20);
    session.Queue(audio, 20, 40);
    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(2u, audio->QueueCount()); // waiting for the video track

    session.Queue(video, 0, 40);
    session.m_mux.DetachInputPin(video);
    session.m_mux.m_table.erase(session.m_mux.m_table.begin());
    session.m_inputs.erase(session.m_inputs.begin()); // the input is destroyed
    EXPECT_EQ(1u, session.m_mux.m_inputPins.size());
    EXPECT_EQ(1u, session.Output()->m_activePins.size());

    ASSERT_EQ(S_OK, session.Output()->WritePending(false));
    EXPECT_EQ(0u, audio->QueueCount());
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    EXPECT_EQ((Order_t{{2, 0}, {2, 20}}), Order(bytes));
    EXPECT_EQ(1u, ReadChildren(bytes, ReadLayout(bytes).Find(MkvId::Tracks)).size());
}

} // namespace
