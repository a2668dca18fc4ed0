// The live form of a file, written to a byte stream that cannot seek: what it holds, element
// by element, beside the seekable form of the same blocks, and that nothing in it is ever
// sought or rewritten.
#include "muxfixture.h"

#include "common/structurecheck.h"

#include "common/pipebytestream.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The same blocks for every session: 3.5 s of video (key pictures at 0 and 2 s) and audio.
void QueueRecording(CMuxSession& session, CZRMkvMuxInputPin* video, CZRMkvMuxInputPin* audio) {
    for (int64_t t = 0; t < 3500; t += 40) {
        session.Queue(video, t, t + 40, t % 2000 == 0, Bytes(100 + t % 7, static_cast<BYTE>(t)));
    }
    for (int64_t t = 0; t < 3500; t += 21) {
        session.Queue(audio, t, t + 21, true, Bytes(30, static_cast<BYTE>(t + 1)));
    }
}

// A finished file of QueueRecording's blocks on the session's byte stream.
void Record(CMuxSession& session) {
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(session.Start(), S_OK);
    QueueRecording(session, video, audio);
    ASSERT_EQ(session.Output()->WritePending(false), S_OK);
    ASSERT_EQ(session.Finalize(), S_OK);
}

std::vector<uint32_t> Ids(const std::vector<EbmlElement>& elements) {
    std::vector<uint32_t> ids;
    for (const EbmlElement& element : elements) {
        ids.push_back(element.id);
    }
    return ids;
}

// The blocks as track, time, flags and frame, which both forms must share.
std::vector<std::string> BlockList(const Bytes& bytes) {
    std::vector<std::string> list;
    for (const WrittenBlock& block : ReadBlocks(bytes)) {
        list.push_back(std::to_string(block.track) + "@" + std::to_string(block.time) + "/" +
                       std::to_string(block.flags) + ":" + ToHex(block.frame));
    }
    return list;
}

TEST(LiveFile, IsWrittenFrontToBackWithoutASeek) {
    CMuxSession seekable;
    Record(seekable);
    const Bytes reference = seekable.Data();

    CPipeByteStream pipe; // outlives the session, which releases it
    CMuxSession live;
    live.m_mux.SetByteStream(&pipe, true);
    Record(live);
    const Bytes bytes = pipe.Data();
    EXPECT_EQ(pipe.RefusedCalls(), 0);
    ExpectWellFormed(bytes, "the live file");

    // The same header, Segment of unknown size included, and the same blocks.
    const FileLayout layout = ReadLayout(bytes);
    const FileLayout referenceLayout = ReadLayout(reference);
    const long segmentId = static_cast<long>(referenceLayout.segment.offset + 4);
    EXPECT_EQ(ToHex(Bytes(bytes.begin(),
                          bytes.begin() + static_cast<long>(layout.segment.PayloadOffset()))),
              ToHex(Concat(Bytes(reference.begin(), reference.begin() + segmentId),
                           FromHex("01 FF FF FF FF FF FF FF"))));
    EXPECT_TRUE(layout.segment.unknownSize);
    EXPECT_EQ(BlockList(bytes), BlockList(reference));

    // SeekHead (Info, Tracks), Info, Tracks, the clusters, Cues, the cluster SeekHead, Tags;
    // no Void anywhere.
    const uint64_t start = layout.segment.PayloadOffset();
    const std::vector<uint32_t> clusterIds(2, MkvId::Cluster); // at the key frames 0 and 2000
    std::vector<uint32_t> expected = {MkvId::SeekHead, MkvId::Info, MkvId::Tracks};
    expected.insert(expected.end(), clusterIds.begin(), clusterIds.end());
    expected.insert(expected.end(), {MkvId::Cues, MkvId::SeekHead, MkvId::Tags});
    ASSERT_EQ(Ids(layout.children), expected);
    const std::vector<std::pair<uint32_t, uint64_t>> front =
        ReadSeekEntries(bytes, layout.children[0]);
    const std::vector<std::pair<uint32_t, uint64_t>> expectedFront = {
        {MkvId::Info, layout.children[1].offset - start},
        {MkvId::Tracks, layout.children[2].offset - start}};
    EXPECT_EQ(front, expectedFront);

    // Info as in the seekable file but without a Duration; Tracks, clusters, Cues, the
    // cluster SeekHead and Tags as in the seekable file (track UIDs aside), positions counted
    // from their own Segment.
    const EbmlElement info = layout.children[1];
    EXPECT_EQ(FindChild(bytes, info, MkvId::Duration).id, 0u);
    const EbmlElement referenceInfo = referenceLayout.Find(MkvId::Info);
    EXPECT_EQ(info.size + 11, referenceInfo.size); // 44 89 88 and the 8-byte float
    EXPECT_EQ(ReadChildren(bytes, layout.children[2]).size(),
              ReadChildren(reference, referenceLayout.Find(MkvId::Tracks)).size());
    const std::vector<EbmlElement> clusters = layout.All(MkvId::Cluster);
    const std::vector<EbmlElement> referenceClusters = referenceLayout.All(MkvId::Cluster);
    ASSERT_EQ(clusters.size(), referenceClusters.size());
    std::vector<std::pair<uint32_t, uint64_t>> clusterEntries;
    for (size_t i = 0; i < clusters.size(); ++i) {
        EXPECT_TRUE(ReadPayload(bytes, clusters[i]) ==
                    ReadPayload(reference, referenceClusters[i]));
        clusterEntries.emplace_back(MkvId::Cluster, clusters[i].offset - start);
    }
    EXPECT_EQ(ReadSeekEntries(bytes, layout.children[layout.children.size() - 2]), clusterEntries);
    const EbmlElement cues = layout.Find(MkvId::Cues);
    std::vector<uint64_t> cuePositions;
    for (const EbmlElement& point : ReadChildren(bytes, cues)) {
        const EbmlElement position = FindChild(bytes, point, MkvId::CueTrackPositions);
        cuePositions.push_back(
            ReadUnsigned(bytes, FindChild(bytes, position, MkvId::CueClusterPosition)));
    }
    const std::vector<uint64_t> expectedCues = {clusters[0].offset - start,
                                                clusters[1].offset - start};
    EXPECT_EQ(cuePositions, expectedCues);
    EXPECT_EQ(layout.children.back().End(), bytes.size());

    // Everything reached the byte stream in whole elements: no write ended inside one.
    for (size_t end : pipe.WriteEnds()) {
        bool boundary = end == layout.segment.PayloadOffset();
        for (const EbmlElement& child : layout.children) {
            boundary = boundary || child.End() == end;
        }
        EXPECT_TRUE(boundary) << "a write ended at " << end;
    }
}

// A file started again on the same live byte stream follows the first one, whole, and its
// positions count from its own Segment.
TEST(LiveFile, NextFileFollowsThePreviousOne) {
    CPipeByteStream pipe; // outlives the session, which releases it
    CMuxSession live;
    live.m_mux.SetByteStream(&pipe, true);
    Record(live);
    const size_t first = pipe.Data().size();
    ASSERT_EQ(live.Start(), S_OK);
    QueueRecording(live, live.m_inputs[0].get(), live.m_inputs[1].get());
    ASSERT_EQ(live.Finalize(), S_OK);
    EXPECT_EQ(pipe.RefusedCalls(), 0);

    const Bytes all = pipe.Data();
    ExpectWellFormed(all, "the live stream of two files");
    const Bytes firstFile(all.begin(), all.begin() + static_cast<long>(first));
    const Bytes secondFile(all.begin() + static_cast<long>(first), all.end());
    EXPECT_EQ(BlockList(secondFile), BlockList(firstFile));
    // Both are laid out alike, so the second is the first but for its DateUTC.
    const FileLayout a = ReadLayout(firstFile);
    const FileLayout b = ReadLayout(secondFile);
    EXPECT_EQ(Ids(a.children), Ids(b.children));
    for (size_t i = 0; i < a.children.size() && i < b.children.size(); ++i) {
        if (a.children[i].id != MkvId::Info) {
            EXPECT_TRUE(ReadPayload(firstFile, a.children[i]) ==
                        ReadPayload(secondFile, b.children[i]))
                << "child " << i;
        }
    }
}

// A live byte stream that stops taking data fails the file as a seekable one does: the
// failure is reported, and nothing is sought to work around it.
TEST(LiveFile, FailingByteStreamIsReported) {
    CPipeByteStream pipe; // outlives the session, which releases it
    CMuxSession live;
    pipe.m_failAt = 300;
    live.m_mux.SetByteStream(&pipe, true);
    CZRMkvMuxInputPin* video = live.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = live.AddInput(TrackKind::Aac);
    ASSERT_EQ(live.Start(), S_OK);
    QueueRecording(live, video, audio);
    EXPECT_EQ(live.Output()->WritePending(false), E_FAIL);
    EXPECT_EQ(live.Finalize(), E_FAIL);
    EXPECT_EQ(pipe.RefusedCalls(), 0);
    EXPECT_LE(pipe.Data().size(), 300u);
    ExpectWellFormed(pipe.Data(), "the live file cut short");
}

} // namespace
