// A byte stream that fails is reported; what one file leaves behind never reaches the next;
// a file without blocks still lists its tracks; the SeekHead always fits its reservation.
#include "muxfixture.h"

#include "common/outsidereader.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

namespace {

constexpr QWORD NO_LIMIT = ~QWORD{0};

struct FailureCase {
    const char* name;
    // Bytes the stream accepts in total (0: seeks fail instead, from the end of the file on).
    QWORD limit;
    CMemoryByteStream::WriteLimitMode mode;
    HRESULT expected;
    // Which operation meets the failure first.
    enum { StartFile, WritePending, EndFile } failsIn;
};

class OutputFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutputFailure, IsReportedUntilTheFileEnds) {
    const FailureCase& c = GetParam();
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    CZRMkvMuxOutputPin* output = session.Output();
    if (c.limit != 0) {
        session.m_stream->LimitWrites(c.limit, c.mode);
    }

    HRESULT hr = session.Start();
    if (c.failsIn == FailureCase::StartFile) {
        EXPECT_EQ(c.expected, hr);
        EXPECT_FALSE(output->m_fileStarted);
    } else {
        ASSERT_EQ(S_OK, hr);
        for (int64_t t = 0; t < 3000 && SUCCEEDED(hr); t += 100) {
            session.Queue(audio, t, t + 100, true, Bytes(200, 0x11));
            hr = output->WritePending(false);
        }
        if (c.failsIn == FailureCase::WritePending) {
            EXPECT_EQ(c.expected, hr);
            // Nothing more is written to this file, and every operation says why.
            const QWORD written = session.m_stream->GetBytesWritten();
            session.Queue(audio, 5000, 5100);
            EXPECT_EQ(c.expected, output->WritePending(false));
            EXPECT_EQ(c.expected, output->WritePending(true));
            EXPECT_EQ(written, session.m_stream->GetBytesWritten());
        } else {
            ASSERT_EQ(S_OK, hr);
            session.m_stream->RefuseSeeks(true);
        }
        EXPECT_EQ(c.expected, session.Finalize());
    }
    EXPECT_FALSE(output->m_fileStarted);

    // The next file on a working stream is whole again.
    session.m_stream->LimitWrites(NO_LIMIT, CMemoryByteStream::WriteLimitFails);
    session.m_stream->RefuseSeeks(false);
    for (auto& input : session.m_inputs) {
        input->Reset();
    }
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, session.Send(audio, Bytes{1}, 0, Ms(20)));
    ASSERT_EQ(S_OK, session.Finalize());
    EXPECT_EQ(1u, ReadBlocks(session.Data()).size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputFailure,
    ::testing::Values(FailureCase{"HeaderWriteRefused", 100, CMemoryByteStream::WriteLimitFails,
                                  STG_E_MEDIUMFULL, FailureCase::StartFile},
                      FailureCase{"HeaderWriteShort", 1000, CMemoryByteStream::WriteLimitShortens,
                                  STG_E_MEDIUMFULL, FailureCase::StartFile},
                      FailureCase{"ClusterWriteRefused", 1728300,
                                  CMemoryByteStream::WriteLimitFails, STG_E_MEDIUMFULL,
                                  FailureCase::WritePending},
                      FailureCase{"ClusterWriteShort", 1728300,
                                  CMemoryByteStream::WriteLimitShortens, STG_E_MEDIUMFULL,
                                  FailureCase::WritePending},
                      FailureCase{"SeekRefusedAtTheEnd", 0, CMemoryByteStream::WriteLimitFails,
                                  E_FAIL, FailureCase::EndFile}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(Failures, TheEndOfAFileThatRunsOutOfSpaceIsReported) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, session.Send(audio, Bytes(100, 1), 0, Ms(20)));
    // Room for the last cluster but not for the Cues.
    session.m_stream->LimitWrites(session.m_stream->GetBytesWritten() + 150,
                                  CMemoryByteStream::WriteLimitFails);
    EXPECT_EQ(STG_E_MEDIUMFULL, session.Finalize());
}

// Blocks still queued when a file is given up belong to that file only.
TEST(Failures, ResetDropsTheBlocksOfTheFileThatEnded) {
    CMuxSession session;
    CZRMkvMuxInputPin* video = session.AddInput(TrackKind::H264);
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t = 0; t < 200; t += 20) {
        ASSERT_EQ(S_OK, session.Send(audio, Bytes{0x0F}, Ms(t), Ms(20)));
    }
    EXPECT_EQ(10u, audio->QueueCount()); // waiting for the video track
    ASSERT_EQ(S_OK, session.Abandon());
    EXPECT_EQ(0u, audio->QueueCount());

    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, session.Send(video, Bytes{0x02}, 0, Ms(40), 1));
    ASSERT_EQ(S_OK, session.Send(audio, Bytes{0x02}, 0, Ms(20)));
    ASSERT_EQ(S_OK, session.Finalize());
    const std::vector<WrittenBlock> blocks = ReadBlocks(session.Data());
    ASSERT_EQ(2u, blocks.size());
    for (const WrittenBlock& block : blocks) {
        EXPECT_EQ("02", ToHex(block.frame));
    }
}

// A block time at the end of the 64-bit range in 100-ns units saturates the last time
// instead of overflowing it (the sanitizer build stops on the overflow).
TEST(Failures, LastTimeOfAHugeBlockTimeSaturates) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    const int64_t huge = INT64_MAX / 10000 + 1; // ms
    session.Queue(audio, 0, 0);
    session.Queue(audio, huge, huge);
    ASSERT_EQ(S_OK, session.Output()->WritePending(true));
    EXPECT_EQ(INT64_MAX, session.m_mux.m_lastTime);
    ASSERT_EQ(S_OK, session.Finalize());
}

// The Duration check of a file compares with that file's own last block.
TEST(Failures, LastTimeStartsAtZeroWithEveryFile) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (int64_t t = 0; t <= 20000; t += 500) {
        session.Queue(audio, t, t + 500);
    }
    ASSERT_EQ(S_OK, session.Finalize());
    EXPECT_EQ(Ms(20000), session.m_mux.m_lastTime);

    ASSERT_EQ(S_OK, session.Start());
    EXPECT_EQ(0, session.m_mux.m_lastTime);
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    EXPECT_EQ(0.0, ReadFloat(bytes, FindChild(bytes, ReadLayout(bytes).Find(MkvId::Info),
                                              MkvId::Duration)));
}

// A file that ends before any block still lists its tracks where the SeekHead says.
TEST(Failures, FileWithoutBlocksListsItsTracks) {
    CMuxSession session;
    session.AddInput(TrackKind::H264);
    session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    const FileLayout layout = ReadLayout(bytes);
    const EbmlElement tracks = layout.Find(MkvId::Tracks);
    ASSERT_EQ(MkvId::Tracks, tracks.id);
    EXPECT_EQ(2u, ReadChildren(bytes, tracks).size());
    EXPECT_EQ(0u, layout.Find(MkvId::Cluster).id);

    // The SeekHead's Tracks entry points at it.
    for (const EbmlElement& seek : ReadChildren(bytes, layout.children[0])) {
        if (ReadPayload(bytes, FindChild(bytes, seek, MkvId::SeekID)) == FromHex("16 54 AE 6B")) {
            EXPECT_EQ(tracks.offset - layout.segment.PayloadOffset(),
                      ReadUnsigned(bytes, FindChild(bytes, seek, MkvId::SeekPosition)));
        }
    }
    if (!ToolAvailable("mkvinfo")) {
        GTEST_SKIP() << "mkvinfo is not installed";
    }
    const std::string path = TestOutputPath("no-blocks.mkv");
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(0, info.exitCode) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Codec ID: V_MPEG4/ISO/AVC")) << info.output;
    EXPECT_NE(std::string::npos, info.output.find("Codec ID: A_AAC")) << info.output;
}

// Far more clusters than the reservation can index: cluster entries are left out, the
// others stay, and nothing is written past the reservation.
TEST(Failures, SeekHeadAlwaysFitsItsReservation) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    CZRMkvMuxOutputPin* output = session.Output();
    const uint64_t infoPosition = output->m_infoPosition;
    const int clusters = 130000;
    for (int i = 0; i < clusters; ++i) {
        session.Queue(audio, int64_t{i} * 1001, int64_t{i} * 1001 + 20, true, Bytes{});
        ASSERT_EQ(S_OK, output->WritePending(false));
    }
    ASSERT_EQ(S_OK, session.Finalize());
    const Bytes bytes = session.Data();
    const FileLayout layout = ReadLayout(bytes);

    ASSERT_EQ(MkvId::SeekHead, layout.children[0].id);
    ASSERT_EQ(MkvId::Void, layout.children[1].id);
    EXPECT_EQ(infoPosition, layout.children[1].End());
    // The Info written at the start is intact but for the Duration.
    ASSERT_EQ(MkvId::Info, layout.children[2].id);
    EXPECT_EQ(infoPosition, layout.children[2].offset);

    std::vector<uint32_t> ids;
    for (const EbmlElement& seek : ReadChildren(bytes, layout.children[0])) {
        const Bytes id = ReadPayload(bytes, FindChild(bytes, seek, MkvId::SeekID));
        uint32_t value = 0;
        for (uint8_t b : id) {
            value = (value << 8) | b;
        }
        ids.push_back(value);
    }
    ASSERT_GT(ids.size(), 4u);
    EXPECT_LT(ids.size(), static_cast<size_t>(clusters) + 4);
    EXPECT_EQ(MkvId::Info, ids[0]);
    EXPECT_EQ(MkvId::Tracks, ids[1]);
    EXPECT_EQ(MkvId::Cluster, ids[2]);
    EXPECT_EQ(MkvId::Cues, ids[ids.size() - 2]);
    EXPECT_EQ(MkvId::Tags, ids.back());
    EXPECT_EQ(static_cast<size_t>(clusters), layout.All(MkvId::Cluster).size());
}

} // namespace
