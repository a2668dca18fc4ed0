// A byte stream that fails is reported; what one file leaves behind never reaches the next;
// a file without blocks still lists its tracks; every cluster is indexed.
#include "muxfixture.h"

#include "common/outsidereader.h"
#include "io/streamwriter.h"
#include "mkv/mkvid.h"

#include <algorithm>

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
                      FailureCase{"ClusterWriteRefused", 2000, CMemoryByteStream::WriteLimitFails,
                                  STG_E_MEDIUMFULL, FailureCase::WritePending},
                      FailureCase{"ClusterWriteShort", 2000, CMemoryByteStream::WriteLimitShortens,
                                  STG_E_MEDIUMFULL, FailureCase::WritePending},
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

// The writer gathers the pieces of a pass into few large writes. A byte stream that fills
// up inside one of them: the pass that writes it out is the one that reports the failure,
// the passes before it succeeded, and nothing reaches the stream after it, whether the
// failing write is the one that ends a pass or the one forced out by a frame large enough to
// go straight through.
TEST(Failures, AWriteFailingInsideAGatheredRunIsReportedByThePassThatWritesIt) {
    struct Case {
        const char* name;
        size_t lastFrame;   // bytes of the block that closes the first cluster's pass
        QWORD room;         // bytes the stream still takes once the first cluster is queued
        bool gatheredLands; // the gathered run fits, the large frame after it does not
    } cases[] = {
        {"RunEndingThePass", 200, 1000, false},
        {"RunBeforeALargeFrame", StreamWriter::DIRECT_WRITE_SIZE + 10, 1000, false},
        {"TheLargeFrameItself", StreamWriter::DIRECT_WRITE_SIZE + 10, 3000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (CMemoryByteStream::WriteLimitMode mode :
             {CMemoryByteStream::WriteLimitFails, CMemoryByteStream::WriteLimitShortens}) {
            CMuxSession session;
            // The live form, which holds each cluster until it closes (a seekable file's
            // clusters are written as their blocks come).
            session.m_mux.SetByteStream(session.m_stream, true);
            CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
            CZRMkvMuxOutputPin* output = session.Output();
            ASSERT_EQ(S_OK, session.Start());
            // Eleven blocks of 200 bytes in the first cluster, each pass writes nothing but
            // the Tracks element on the first.
            for (int64_t t = 0; t <= 1000; t += 100) {
                session.Queue(audio, t, t + 100, true, Bytes(200, 0x11));
                ASSERT_EQ(S_OK, output->WritePending(false));
            }
            const QWORD before = session.m_stream->GetBytesWritten();
            const int writesBefore = session.m_stream->GetWriteCount();
            session.m_stream->LimitWrites(before + c.room, mode);

            // The next cluster's first block closes the first cluster: cluster header,
            // Timecode and eleven blocks go out together.
            session.Queue(audio, 1100, 1200, true, Bytes(c.lastFrame, 0x22));
            session.Queue(audio, 2100, 2200, true, Bytes(c.lastFrame, 0x33));
            EXPECT_EQ(STG_E_MEDIUMFULL, output->WritePending(false));
            const QWORD landed = session.m_stream->GetBytesWritten();
            if (mode == CMemoryByteStream::WriteLimitShortens) {
                EXPECT_EQ(before + c.room, landed);
            } else if (c.gatheredLands) {
                EXPECT_GT(landed, before);
                EXPECT_LT(landed, before + c.room);
            } else {
                EXPECT_EQ(before, landed);
            }
            // The eleven blocks of 200 bytes did not go one by one.
            EXPECT_LE(session.m_stream->GetWriteCount() - writesBefore, 3);

            session.m_stream->LimitWrites(NO_LIMIT, CMemoryByteStream::WriteLimitFails);
            session.Queue(audio, 3100, 3200);
            EXPECT_EQ(STG_E_MEDIUMFULL, output->WritePending(false));
            EXPECT_EQ(STG_E_MEDIUMFULL, session.Finalize());
            EXPECT_EQ(landed, session.m_stream->GetBytesWritten());
        }
    }
}

// However many clusters a file has, the reservation stays small and every cluster is
// listed, in order, in the SeekHead written after the Cues, which the first one points at.
TEST(Failures, EveryClusterIsListedInTheSecondSeekHead) {
    CMuxSession session;
    CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    CZRMkvMuxOutputPin* output = session.Output();
    const uint64_t infoPosition = output->m_infoPosition;
    const uint64_t dataStart = output->m_segmentDataStart;
    const int clusters = 3000; // their entries alone would fill the reservation many times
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
    ASSERT_EQ(MkvId::Info, layout.children[2].id);
    EXPECT_EQ(infoPosition, layout.children[2].offset);

    const std::vector<EbmlElement> written = layout.All(MkvId::Cluster);
    ASSERT_EQ(static_cast<size_t>(clusters), written.size());
    const std::vector<EbmlElement> seekHeads = layout.All(MkvId::SeekHead);
    ASSERT_EQ(2u, seekHeads.size());
    const auto top = ReadSeekEntries(bytes, seekHeads[0]);
    const std::pair<uint32_t, uint64_t> second{MkvId::SeekHead, seekHeads[1].offset - dataStart};
    EXPECT_NE(top.end(), std::find(top.begin(), top.end(), second));
    const auto entries = ReadSeekEntries(bytes, seekHeads[1]);
    ASSERT_EQ(written.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        ASSERT_EQ(MkvId::Cluster, entries[i].first) << i;
        ASSERT_EQ(written[i].offset - dataStart, entries[i].second) << i;
    }
}

} // namespace
