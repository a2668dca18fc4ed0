// Sample intake: times, key blocks, refusals, type changes, codec headers from the first
// samples, start-code rewriting.
#include "muxfixture.h"

#include "codec/codecguids.h"
#include "codec/startcodes.h"
#include "common/outsidereader.h"
#include "io/streamwriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

namespace {

const CQueuedBlock& QueuedAt(CZRMkvMuxInputPin* input, size_t index) {
    return input->m_queue.at(index);
}

// One row pairs the samples sent with the blocks expected from them, index by index. Inputs are in
// 100 ns units and expectations in milliseconds, so 400000 on the left is 40 on the right.
struct TimeCase {
    const char* name;
    std::vector<std::pair<LONGLONG, LONGLONG>> samples; // time, duration (100 ns)
    std::vector<std::pair<int64_t, int64_t>> blocks;    // time, end time (ms)
};

class IntakeTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IntakeTimes, BlockTimesAreMillisecondsFromTheTracksFirstSample) {
    const TimeCase& c = GetParam();
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (const auto& sample : c.samples) {
        ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{1}, sample.first, sample.second).get(),
                                       123456789));
    }
    ASSERT_EQ(c.blocks.size(), input->m_queue.size());
    for (size_t i = 0; i < c.blocks.size(); ++i) {
        EXPECT_EQ(c.blocks[i].first, QueuedAt(input, i).m_timecode) << i;
        EXPECT_EQ(c.blocks[i].second, QueuedAt(input, i).m_endTime) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeTimes,
    ::testing::Values(
        TimeCase{"FirstSampleIsZero", {{5000000, 400000}, {5400000, 400000}}, {{0, 40}, {40, 80}}},
        TimeCase{"Rounding",
                 {{0, 333667}, {333667, 333666}, {667333, 0}},
                 {{0, 33}, {33, 67}, {67, 67}}},
        TimeCase{
            "HalfMillisecondRoundsUp", {{0, 4999}, {4999, 1}, {5000, 0}}, {{0, 0}, {0, 1}, {1, 1}}},
        // A step back within a second keeps its time (the output places it where it fits).
        TimeCase{"SmallStepBackKeepsItsTime",
                 {{0, 400000}, {400000, 400000}, {-1, 400000}},
                 {{0, 40}, {40, 80}, {0, 40}}},
        // Further back is a jump in the source's clock: the track follows on from its end
        // and keeps its spacing, later jumps included.
        TimeCase{"JumpBackFollowsOnTheTracksEnd",
                 {{600000000, 400000},
                  {600400000, 400000},
                  {220000000, 400000},
                  {220400000, 400000},
                  {100000000, 400000}},
                 {{0, 40}, {40, 80}, {80, 120}, {120, 160}, {160, 200}}},
        TimeCase{"NegativeFirstTimeIsTheStart",
                 {{-3000000, 400000}, {400000, 400000}, {-1000000, 400000}},
                 {{0, 40}, {340, 380}, {200, 240}}},
        // The jump back saturates the track's shift; a later sample whose time went on
        // must still not land before the previous block.
        TimeCase{"SaturatedShiftNeverGoesBack",
                 {{1000000000000000000, 400000},
                  {INT64_MIN + 1, 400000},
                  {INT64_MIN + 1000000000000000000, 400000}},
                 {{0, 40}, {40, 80}, {40, 80}}},
        TimeCase{"HugeTimesDoNotOverflow",
                 {{0, 0}, {INT64_MAX - 1, INT64_MAX}},
                 {{0, 0}, {INT64_MAX / 10000 + 1, INT64_MAX / 10000 + 1}}}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return std::string(info.param.name); });

// The reference is relative to the block itself, in milliseconds: negative points to an earlier
// block, positive to a later one. expectedLast is compared just when expectedSet is true, so the 0
// in the other rows is filler.
struct ReferenceCase {
    const char* name;
    TrackKind kind;
    std::vector<std::pair<LONGLONG, int>> samples; // time (100 ns), CleanPoint (-1: absent)
    int64_t expectedLast;                          // ReferenceBlock of the last block
    bool expectedSet;
};

class IntakeReferences : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(IntakeReferences, ReferenceBlockOfTheLastSample) {
    const ReferenceCase& c = GetParam();
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(c.kind);
    ASSERT_EQ(S_OK, session.Start());
    for (const auto& sample : c.samples) {
        ASSERT_EQ(S_OK, input->Receive(
                            MakeSample(Bytes{1}, sample.first, 10000, sample.second).get(), 0));
    }
    const CQueuedBlock& last = QueuedAt(input, c.samples.size() - 1);
    EXPECT_EQ(c.expectedSet, last.m_hasReference);
    if (c.expectedSet) {
        EXPECT_EQ(c.expectedLast, last.m_reference);
    }
}

// The value is the predecessor's time minus the block's own: 0 - 40 = -40, and 120 - 80 = 40 when
// the sample precedes its predecessor. A dependent frame must not end up without a reference, so
// gaps below half a millisecond give 1 or -1 by the order of the samples. A repeated time gives a
// set reference of 0, for audio too and for video without the attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeReferences,
    ::testing::Values(
        ReferenceCase{
            "DependentVideo400000Earlier", TrackKind::H264, {{0, 1}, {400000, 0}}, -40, true},
        ReferenceCase{"DependentVideo5000Earlier", TrackKind::H264, {{0, 1}, {5000, 0}}, -1, true},
        // Rounded to 0 ms it would count as a key block: it points back 1 ms instead.
        ReferenceCase{"DependentVideo4999Earlier", TrackKind::H264, {{0, 1}, {4999, 0}}, -1, true},
        ReferenceCase{"DependentVideo4999Later", TrackKind::H264, {{4999, 1}, {0, 0}}, 1, true},
        ReferenceCase{"DependentVideoBeforeItsPredecessor",
                      TrackKind::H264,
                      {{0, 1}, {1200000, 0}, {800000, 0}},
                      40,
                      true},
        // A recording that starts inside a group of pictures.
        ReferenceCase{"FirstDependentVideoStillDepends", TrackKind::H264, {{0, 0}}, -1, true},
        ReferenceCase{"KeyVideo", TrackKind::H264, {{0, 1}, {400000, 1}}, 0, false},
        ReferenceCase{
            "VideoWithoutCleanPointIsKey", TrackKind::H264, {{0, -1}, {400000, -1}}, 0, false},
        ReferenceCase{"VideoRepeatingItsTime", TrackKind::H264, {{0, 1}, {0, -1}}, 0, true},
        ReferenceCase{"AudioIgnoresCleanPoint", TrackKind::Aac, {{0, 0}, {400000, 0}}, 0, false},
        ReferenceCase{"AudioRepeatingItsTime", TrackKind::Aac, {{0, -1}, {0, -1}}, 0, true}),
    [](const ::testing::TestParamInfo<ReferenceCase>& info) {
        // The row's name becomes part of the test's name, so it must be unique in the suite and
        // hold only characters GoogleTest accepts there.
        return std::string(info.param.name);
    });

// Whatever the major type of a subtitle track (text, Line 21 data, the subtitle type), its
// blocks carry their durations.
TEST(Intake, SubtitleBlocksAreBlockGroupsWithDuration) {
    for (const GUID& major : {CodecGuid::SubtitleMajorType, CodecGuid::MEDIATYPE_Text,
                              CodecGuid::MEDIATYPE_AUXLine21Data}) {
        CMuxSession session;
        CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Subtitle);
        input->m_mediaType.majortype = major;
        ASSERT_EQ(S_OK, session.Start());
        ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{'h', 'i'}, 10000000, 15000000).get(), 0));
        const CQueuedBlock& block = QueuedAt(input, 0);
        EXPECT_FALSE(block.m_simpleBlock);
        EXPECT_TRUE(block.m_hasDuration);
        EXPECT_EQ(1500u, block.m_duration);
        EXPECT_EQ(1u, block.m_trackNumber);
    }
    // The duration is the difference of the rounded start and end, so that the subtitle
    // ends where the block's end (and so Duration) says: 0.5 ms + 1.9999 ms is 1 ms to 2 ms.
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Subtitle);
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{'a'}, 0, 5000).get(), 0));
    ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{'b'}, 5000, 19999).get(), 0));
    const CQueuedBlock& block = QueuedAt(input, 1);
    EXPECT_EQ(1, block.m_timecode);
    EXPECT_EQ(2, block.m_endTime);
    EXPECT_EQ(1u, block.m_duration);
}

// An Opus packet that plays longer than its sample (the stream's last) is a BlockGroup whose
// DiscardPadding drops the rest; every other packet stays a SimpleBlock. A packet whose TOC
// is not Opus is refused.
TEST(Intake, OpusEndTrimmingIsDiscardPadding) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Opus);
    ASSERT_EQ(S_OK, session.Start());
    const Bytes celt20 = {0xFC, 0x55, 0x66}; // one 20 ms CELT frame
    ASSERT_EQ(S_OK, input->Receive(MakeSample(celt20, 0, 200000).get(), 0));
    ASSERT_EQ(S_OK, input->Receive(MakeSample(celt20, 200000, 65000).get(), 0));
    ASSERT_EQ(2u, input->m_queue.size());
    EXPECT_TRUE(QueuedAt(input, 0).m_simpleBlock);
    EXPECT_FALSE(QueuedAt(input, 0).m_hasDiscardPadding);
    const CQueuedBlock& last = QueuedAt(input, 1);
    EXPECT_FALSE(last.m_simpleBlock);
    EXPECT_TRUE(last.m_hasDiscardPadding);
    EXPECT_EQ(13500000, last.m_discardPadding); // 648 of 960 samples, in nanoseconds
    EXPECT_FALSE(last.m_hasReference);          // still a key block

    EXPECT_EQ(MF_E_INVALID_STREAM_DATA,
              input->Receive(MakeSample(Bytes{0xFB}, 400000, 200000).get(), 0));
    EXPECT_EQ(2u, input->m_queue.size());
}

// A refused packet takes no place in time: the first packet refused at 3 s, the track (and
// the file) still starts at the first one taken, at 0.
TEST(Intake, ARefusedFirstPacketFixesNoTime) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Opus);
    ASSERT_EQ(S_OK, session.Start());
    EXPECT_EQ(MF_E_INVALID_STREAM_DATA,
              input->Receive(MakeSample(Bytes{0xFB}, 30000000, 200000).get(), 0));
    ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{0xFC, 0x55, 0x66}, 0, 200000).get(), 0));
    ASSERT_EQ(1u, input->m_queue.size());
    EXPECT_EQ(0, QueuedAt(input, 0).m_timecode);
}

// Each sample is refused by the result alone, or (an empty one) taken without a block.
struct RefusalCase {
    const char* name;
    HRESULT expected;
};

class IntakeRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(IntakeRefusals, RefusedSampleLeavesTheQueueAlone) {
    const RefusalCase& c = GetParam();
    const std::string name = c.name;
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::H264);
    if (name != "NotStarted") {
        ASSERT_EQ(S_OK, session.Start());
    }
    SamplePtr sample = MakeSample(Bytes{1, 2, 3}, 0, 400000, 1);
    if (name == "Ended") {
        input->EndOfSegment();
    } else if (name == "UnusableType") {
        input->m_framing.reset(); // as a type that cannot be written leaves it
    } else if (name == "NoTime") {
        IMFSample* bare = nullptr;
        ASSERT_EQ(S_OK, MFCreateSample(&bare));
        bare->SetSampleDuration(400000);
        sample.reset(bare);
    } else if (name == "NoBuffer") {
        sample->RemoveAllBuffers();
    } else if (name == "FirstSampleTypeNotH264OrHevc") {
        input->m_mediaType.subtype = CodecGuid::FourccSubtype("VP90");
        CMuxSession::FrameFromFirstSample(input, false);
    }
    EXPECT_EQ(c.expected, input->Receive(sample.get(), 0));
    EXPECT_TRUE(input->m_queue.empty());
    if (name == "FirstSampleTypeNotH264OrHevc") {
        // No sample can give such a track its CodecPrivate: the next one is refused too.
        EXPECT_EQ(c.expected, input->Receive(MakeSample(Bytes{4}, 400000, 400000, 1).get(), 0));
        EXPECT_TRUE(input->m_queue.empty());
        EXPECT_EQ(0u, input->m_trackEntry->m_codecPrivate.m_data.Length());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntakeRefusals,
    ::testing::Values(RefusalCase{"NotStarted", MF_E_INVALIDREQUEST},
                      RefusalCase{"Ended", MF_E_INVALIDREQUEST},
                      RefusalCase{"UnusableType", MF_E_INVALIDMEDIATYPE},
                      // The first sample has nothing to follow on.
                      RefusalCase{"NoTime", MF_E_NO_SAMPLE_TIMESTAMP},
                      RefusalCase{"NoBuffer", S_OK},
                      RefusalCase{"FirstSampleTypeNotH264OrHevc", MF_E_INVALIDMEDIATYPE}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(Intake, TypeMayChangeUntilTheFirstSampleOfAFile) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Aac);
    EXPECT_EQ(S_OK, input->CheckTypeChange());
    ASSERT_EQ(S_OK, session.Start());
    EXPECT_EQ(1u, input->m_trackEntry->m_trackNumber.m_value);
    EXPECT_EQ(S_OK, input->CheckTypeChange());
    ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{1}, 2000000, 10000).get(), 0));
    EXPECT_EQ(MF_E_INVALIDREQUEST, input->CheckTypeChange());

    // Starting a started input changes nothing, its timing included.
    EXPECT_EQ(S_FALSE, input->Start(7));
    EXPECT_EQ(1u, input->m_trackNumber);
    EXPECT_EQ(2000000, input->m_firstTime);
    EXPECT_EQ(MF_E_INVALIDREQUEST, input->CheckTypeChange());

    // A refused sample counts as received too.
    EXPECT_EQ(S_OK, input->Reset());
    EXPECT_EQ(S_OK, input->CheckTypeChange());
    EXPECT_EQ(S_OK, input->Start(3));
    input->m_framing.reset();
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, input->Receive(MakeSample(Bytes{1}, 0, 1).get(), 0));
    EXPECT_EQ(MF_E_INVALIDREQUEST, input->CheckTypeChange());
}

TEST(Intake, StartNeedsATrackEntry) {
    CZRMkvMuxInputPin input;
    EXPECT_EQ(E_UNEXPECTED, input.Start(1));
    EXPECT_FALSE(input.m_started);
}

// The check runs before each sample, so it covers counts 0 to 49 as not full; the fiftieth block
// tips it. As intake still accepts a fifty-first, holding back samples is up to whoever calls it.
TEST(Intake, QueueIsFullAtFiftyBlocks) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(input->IsQueueFull()) << i;
        ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{1}, Ms(i * 20), Ms(20)).get(), 0));
    }
    EXPECT_TRUE(input->IsQueueFull());
    // Intake itself never refuses for a full queue.
    EXPECT_EQ(S_OK, input->Receive(MakeSample(Bytes{1}, Ms(1000), Ms(20)).get(), 0));
    EXPECT_EQ(51u, input->QueueCount());
}

// A large frame that goes into the file as it is stays in the sample's buffer, held (one
// reference, locked) until the block has been written (the byte stream's BeginWrite has
// completed); a small one is copied, and the sample's buffer is let go at once. Either way
// the file holds the sample's bytes.
TEST(Intake, LargeFramesStayInTheSampleBufferUntilWritten) {
    // The memory byte stream completes its BeginWrite on a work queue.
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Aac);
    ASSERT_EQ(S_OK, session.Start());
    const auto countOf = [](IMFMediaBuffer* buffer) {
        const ULONG count = buffer->AddRef() - 1;
        buffer->Release();
        return count;
    };
    const size_t sizes[] = {1000, StreamWriter::DIRECT_WRITE_SIZE};
    Bytes frames[2];
    IMFMediaBuffer* buffers[2] = {};
    ULONG before[2] = {};
    for (int i = 0; i < 2; ++i) {
        frames[i].resize(sizes[i]);
        for (size_t j = 0; j < sizes[i]; ++j) {
            frames[i][j] = static_cast<uint8_t>(j * 13 + i);
        }
        SamplePtr sample = MakeSample(frames[i], Ms(i * 20), Ms(20));
        ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &buffers[i]));
        before[i] = countOf(buffers[i]) - 1; // without the sample's own
        ASSERT_EQ(S_OK, input->Receive(sample.get(), 0));
        const CBlockPayload& payload = input->m_queue.back().m_payload;
        EXPECT_EQ(i == 1, payload.Borrowed()) << sizes[i];
        // Lent or copied, the queued frame is the sample's bytes.
        EXPECT_EQ(ToHex(frames[i]), ToHex(payload.Data(), payload.Length()));
    }
    // The samples are gone: only the borrowed buffer is still held by the sink.
    EXPECT_EQ(before[0], countOf(buffers[0]));
    EXPECT_EQ(before[1] + 1, countOf(buffers[1]));

    // Finishing the file waits for the write that holds the large frame's buffer.
    ASSERT_EQ(S_OK, session.Finalize());
    EXPECT_TRUE(input->m_queue.empty());
    const Bytes data = session.Data();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(before[i], countOf(buffers[i])) << sizes[i];
        // The block let go of the buffer's lock: it can be locked again.
        BYTE* bytes = nullptr;
        EXPECT_EQ(S_OK, buffers[i]->Lock(&bytes, nullptr, nullptr));
        buffers[i]->Unlock();
        buffers[i]->Release();
        EXPECT_NE(std::search(data.begin(), data.end(), frames[i].begin(), frames[i].end()),
                  data.end())
            << sizes[i];
    }
    MFShutdown();
}

TEST(Intake, VorbisHeaderPacketsBecomeCodecPrivate) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Vorbis);
    ASSERT_EQ(S_OK, session.Start());
    const Bytes p1(30, 0x01), p2(300, 0x03), p3(3000, 0x05);
    for (const Bytes* packet : {&p1, &p2, &p3}) {
        ASSERT_EQ(S_OK, input->Receive(MakeSample(*packet, 0, 0).get(), 0));
        EXPECT_TRUE(input->m_queue.empty());
    }
    const CMkvByteArray& record = input->m_trackEntry->m_codecPrivate.m_data;
    ASSERT_EQ(3334u, record.Length());
    EXPECT_EQ("02 1E FF 2D", ToHex(record.Data(), 4));
    EXPECT_EQ(0x01, record.Data()[4]);
    EXPECT_EQ(0x05, record.Data()[3333]);

    ASSERT_EQ(S_OK, input->Receive(MakeSample(Bytes{0x77}, 0, Ms(20)).get(), 0));
    ASSERT_EQ(1u, input->m_queue.size());
    EXPECT_EQ("77", ToHex(QueuedAt(input, 0).m_payload.Data(), 1));

    // A new file collects its header packets again: its first three packets make a new
    // CodecPrivate and no block.
    input->Reset();
    ASSERT_EQ(S_OK, input->Start(1));
    const Bytes q1(10, 0x02), q2(20, 0x04), q3(30, 0x06);
    for (const Bytes* packet : {&q1, &q2, &q3}) {
        ASSERT_EQ(S_OK, input->Receive(MakeSample(*packet, 0, 0).get(), 0));
        EXPECT_TRUE(input->m_queue.empty());
    }
    ASSERT_EQ(63u, record.Length());
    EXPECT_EQ("02 0A 14 02", ToHex(record.Data(), 4));
}

// An SPS and a PPS in Annex B form, then a slice.
const Bytes kSps =
    FromHex("67 64 00 1F AC D9 40 50 05 BB 01 10 00 00 03 00 10 00 00 03 03 20 F1 83 19 60");
const Bytes kPps = FromHex("68 EB E3 CB 22 C0");
const Bytes kSlice = FromHex("65 88 84 00 33 FF");
const Bytes kH264AccessUnit =
    Concat(Concat(Concat(FromHex("00 00 00 01"), kSps), Concat(FromHex("00 00 00 01"), kPps)),
           Concat(FromHex("00 00 01"), kSlice));

TEST(Intake, H264CodecPrivateFromTheFirstSample) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::H264);
    CMuxSession::FrameFromFirstSample(input, true);
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, input->Receive(MakeSample(kH264AccessUnit, 0, 400000, 1).get(), 0));
    const CMkvByteArray& record = input->m_trackEntry->m_codecPrivate.m_data;
    // High profile, 4:2:0 8-bit: the record ends with chroma format and bit depths.
    const Bytes expected = Concat(
        Concat(Concat(FromHex("01 64 00 1F FF E1 00 1A"), kSps), Concat(FromHex("01 00 06"), kPps)),
        FromHex("FD F8 F8 00"));
    EXPECT_EQ(ToHex(expected), ToHex(record.Data(), record.Length()));
    // The same sample is muxed, its start codes rewritten.
    ASSERT_EQ(1u, input->m_queue.size());
    const CBlockPayload& muxed = QueuedAt(input, 0).m_payload;
    const Bytes lengths =
        Concat(Concat(Concat(FromHex("00 00 00 1A"), kSps), Concat(FromHex("00 00 00 06"), kPps)),
               Concat(FromHex("00 00 00 06"), kSlice));
    EXPECT_EQ(ToHex(lengths), ToHex(muxed.Data(), muxed.Length()));

    // The record is made once: a later slice without parameter sets is a block of its own.
    ASSERT_EQ(S_OK,
              input->Receive(
                  MakeSample(Concat(FromHex("00 00 01"), kSlice), 400000, 400000, 1).get(), 0));
    EXPECT_EQ(2u, input->m_queue.size());
    EXPECT_EQ(ToHex(expected), ToHex(record.Data(), record.Length()));
}

TEST(Intake, FirstSampleWithoutParameterSetsMakesTheTrackUnusable) {
    // An H.264 slice; an H.265 IDR slice.
    for (const auto& [kind, slice] :
         {std::pair{TrackKind::H264, kSlice}, {TrackKind::Hevc, FromHex("26 01 AF 09 40 F0 80")}}) {
        SCOPED_TRACE(kind == TrackKind::H264 ? "H.264" : "H.265");
        CMuxSession session;
        CZRMkvMuxInputPin* input = session.AddInput(kind);
        CMuxSession::FrameFromFirstSample(input, false);
        ASSERT_EQ(S_OK, session.Start());
        const Bytes frame = Concat(FromHex("00 00 00 01"), slice);
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE, input->Receive(MakeSample(frame, 0, 400000, 1).get(), 0));
        EXPECT_EQ(0u, input->m_trackEntry->m_codecPrivate.m_data.Length());
        // The track stays unusable: not even a later sample with parameter sets revives it.
        const Bytes later = kind == TrackKind::H264 ? kH264AccessUnit : frame;
        EXPECT_EQ(MF_E_INVALIDMEDIATYPE,
                  input->Receive(MakeSample(later, 400000, 400000, 1).get(), 0));
        EXPECT_TRUE(input->m_queue.empty());
    }
}

struct StartCodeCase {
    const char* name;
    const char* frame;
    const char* expected;
};

class StartCodes : public ::testing::TestWithParam<StartCodeCase> {};

TEST_P(StartCodes, BecomeFourByteLengths) {
    const StartCodeCase& c = GetParam();
    CMkvByteArray frame;
    frame.Assign("old", 3); // replaced whole
    const Bytes input = FromHex(c.frame);
    CopyRewritingStartCodes(input.data(), static_cast<uint32_t>(input.size()), &frame);
    EXPECT_EQ(c.expected, ToHex(frame.Data(), frame.Length()));
}

// The rule byte by byte, as the scan was first written: at each position a four-byte code,
// else a three-byte code, else the next byte.
Bytes RewrittenByteByByte(const Bytes& in) {
    std::vector<std::pair<size_t, size_t>> codes; // position, length
    // The bound is written as a sum because in.size() - 3 would wrap around for inputs shorter
    // than three bytes.
    for (size_t i = 0; i + 3 <= in.size();) {
        // The longer code must be tried first. Otherwise the scan would step over its leading
        // zero, find a three-byte code one position later and leave that zero in the output.
        if (i + 4 <= in.size() && in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 0 &&
            in[i + 3] == 1) {
            codes.emplace_back(i, 4);
            i += 4;
        } else if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1) {
            codes.emplace_back(i, 3);
            i += 3;
        } else {
            ++i;
        }
    }
    // Bytes ahead of the first code are copied without a length; with no code at all that is the
    // whole input.
    Bytes out(in.begin(),
              in.begin() + static_cast<long>(codes.empty() ? in.size() : codes[0].first));
    for (size_t k = 0; k < codes.size(); ++k) {
        const size_t start = codes[k].first + codes[k].second;
        const size_t end = k + 1 < codes.size() ? codes[k + 1].first : in.size();
        const size_t length = end - start;
        // The length goes out as four bytes, highest first, whether the code it replaces had three
        // or four.
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<uint8_t>(length >> shift));
        }
        out.insert(out.end(), in.begin() + static_cast<long>(start),
                   in.begin() + static_cast<long>(end));
    }
    return out;
}

// Large frames whose codes fall anywhere against the word-at-a-time search and the stretches
// it copies in: on a word's last bytes, across the 64 KiB stretch boundary (a four-byte
// code whose leading zero ends a stretch), many more three-byte codes than the room
// allocated up front, runs of zeros.
TEST(StartCodes, LargeFramesMatchTheByteByByteRule) {
    // The fixed seed gives the same frames on each run, so a failure can be repeated.
    std::mt19937 random(7);
    auto noise = [&random](size_t n, int zeroOneIn) {
        Bytes bytes(n);
        for (uint8_t& b : bytes) {
            // Bytes that are not zero lie between 1 and 4, so a 1 often follows two zeros and the
            // noise is rich in codes. A larger zeroOneIn makes them rarer.
            b = random() % zeroOneIn == 0 ? 0 : static_cast<uint8_t>(random() % 4 + 1);
        }
        return bytes;
    };
    std::vector<Bytes> frames;
    for (int zeroOneIn : {2, 3, 8, 200}) {
        // At 200000 bytes these frames span more than three stretches of 64 KiB.
        frames.push_back(noise(200000, zeroOneIn));
    }
    // After the first code (3 bytes) the first stretch ends 65539 bytes in: a zero there.
    Bytes boundary(65534, 0x55);
    // The four-byte code begins at index 4 + 65534 = 65538, the last byte of that stretch. A
    // search that forgot this zero would see the other three bytes as a shorter code.
    boundary = Concat(boundary, FromHex("00 00 00 01 66 00 00 01 77"));
    frames.push_back(Concat(FromHex("00 00 01 44"), boundary));
    // Here the code starts at index 5 + 65530 = 65535 and so crosses the 64 KiB mark of the frame
    // itself. It also ends the frame, leaving an empty unit.
    frames.push_back(
        Concat(FromHex("00 00 00 01 44"), Concat(Bytes(65530, 0x55), FromHex("00 00 01"))));
    Bytes manyCodes;
    // The trailing 00 of the longer pattern joins the code after it: 9A 00 followed by 00 00 01
    // reads as a four-byte code, whereas after 65 88 it stays a three-byte one. Both kinds thus
    // alternate over a thousand short units.
    for (int i = 0; i < 1000; ++i) {
        manyCodes =
            Concat(manyCodes, FromHex(i % 7 == 0 ? "00 00 00 01 65 88" : "00 00 01 41 9A 00"));
    }
    frames.push_back(manyCodes);
    // Nothing but zeros holds no code, so the frame must come out unchanged.
    frames.push_back(Bytes(100000, 0x00));
    for (const Bytes& in : frames) {
        CMkvByteArray frame;
        CopyRewritingStartCodes(in.data(), static_cast<uint32_t>(in.size()), &frame);
        const Bytes expected = RewrittenByteByByte(in);
        ASSERT_EQ(expected.size(), frame.Length());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both frames, which can be
        // 200000 bytes long.
        EXPECT_TRUE(expected == Bytes(frame.Data(), frame.Data() + frame.Length()));
    }
}

// A three-byte code grows the frame by one byte, so ThreeByteGrowByOneEach goes from 14 to 16
// bytes. With four zeros before the 1, the match starts at the second zero and the first one stays
// as data. A code with nothing behind it gets the length 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartCodes,
    ::testing::Values(
        StartCodeCase{"FourByte", "00 00 00 01 11 12 13 14 15 00 00 00 01 21 22 23",
                      "00 00 00 05 11 12 13 14 15 00 00 00 03 21 22 23"},
        StartCodeCase{"ThreeByteGrowByOneEach", "00 00 01 11 12 13 14 15 00 00 01 21 22 23",
                      "00 00 00 05 11 12 13 14 15 00 00 00 03 21 22 23"},
        StartCodeCase{"Mixed", "00 00 00 01 11 12 13 14 00 00 01 21 22 00 00 00 01 31",
                      "00 00 00 04 11 12 13 14 00 00 00 02 21 22 00 00 00 01 31"},
        StartCodeCase{"BytesBeforeTheFirstCodeStay", "AA BB 00 00 01 11 12 13",
                      "AA BB 00 00 00 03 11 12 13"},
        StartCodeCase{"ExtraZeroStaysBeforeAFourByteCode", "00 00 00 00 01 11 12",
                      "00 00 00 00 02 11 12"},
        StartCodeCase{"NoStartCode", "AA BB CC DD 00 00 02 EE", "AA BB CC DD 00 00 02 EE"},
        StartCodeCase{"EmptyUnitAtTheEnd", "00 00 01 11 00 00 01", "00 00 00 01 11 00 00 00 00"},
        StartCodeCase{"TooShort", "00 01", "00 01"}, StartCodeCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<StartCodeCase>& info) {
        return std::string(info.param.name);
    });

} // namespace

namespace {

// The whole HEVC record is CodecPrivate (it has no box header to drop).
TEST(Intake, HevcCodecPrivateFromTheFirstSample) {
    if (!ToolAvailable("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const std::string path = TestOutputPath("intake.hevc");
    ToolResult made = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=64x64:rate=25:duration=0.2", "-c:v", "libx265",
                               "-x265-params", "log-level=none:pools=1:frame-threads=1", "-flags",
                               "+bitexact", "-f", "hevc", path});
    ASSERT_EQ(0, made.exitCode) << made.output;
    std::ifstream in(path, std::ios::binary);
    const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Hevc);
    CMuxSession::FrameFromFirstSample(input, true);
    ASSERT_EQ(S_OK, session.Start());
    ASSERT_EQ(S_OK, input->Receive(MakeSample(stream, 0, 400000, 1).get(), 0));
    const CMkvByteArray& record = input->m_trackEntry->m_codecPrivate.m_data;
    ASSERT_GT(record.Length(), 23u);
    EXPECT_EQ(0x01, record.Data()[0]);         // configurationVersion
    EXPECT_EQ(0x03, record.Data()[21] & 0x03); // 4-byte NAL unit lengths
    EXPECT_GE(record.Data()[22], 3);           // VPS, SPS and PPS arrays
    ASSERT_EQ(1u, input->m_queue.size());
    // Its start codes became lengths: the first NAL unit's length, not 00 00 00 01.
    const CBlockPayload& muxed = QueuedAt(input, 0).m_payload;
    ASSERT_GT(muxed.Length(), 4u);
    EXPECT_NE("00 00 00 01", ToHex(muxed.Data(), 4));
    // Ready: the next sample is a block of its own.
    ASSERT_EQ(S_OK, input->Receive(MakeSample(stream, 400000, 400000, 1).get(), 0));
    EXPECT_EQ(2u, input->m_queue.size());
}

} // namespace
