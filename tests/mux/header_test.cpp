// The start of a file: EBML header, Segment, reservation, Info; and what an output without
// a byte stream does.
#include "muxfixture.h"

#include "mkv/mkvid.h"

#include <gtest/gtest.h>

namespace {

struct HeaderCase {
    const char* name;
    std::vector<TrackKind> tracks;
    std::string docType;
    uint64_t segmentOffset;
};

class HeaderLayout : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderLayout, StartOfFile) {
    const HeaderCase& c = GetParam();
    CMuxSession session;
    for (TrackKind kind : c.tracks) {
        session.AddInput(kind);
    }
    ASSERT_EQ(S_OK, session.Start());
    const Bytes bytes = session.Data();

    // EBML header: DocType, then DocTypeVersion 4 (the file's cue points carry
    // CueRelativePosition, of version 4) and DocTypeReadVersion 2 (every block is a
    // SimpleBlock, which version 1 readers do not know).
    Bytes ebml = FromHex("1A 45 DF A3");
    ebml.push_back(static_cast<uint8_t>(0x80 | (3 + c.docType.size() + 8)));
    ebml.push_back(0x42);
    ebml.push_back(0x82);
    ebml.push_back(static_cast<uint8_t>(0x80 | c.docType.size()));
    ebml.insert(ebml.end(), c.docType.begin(), c.docType.end());
    ebml = Concat(ebml, FromHex("42 87 81 04 42 85 81 02"));
    ASSERT_EQ(c.segmentOffset, ebml.size());
    EXPECT_EQ(ToHex(ebml), ToHex(Bytes(bytes.begin(), bytes.begin() + ebml.size())));

    const uint64_t dataStart = c.segmentOffset + 12;
    EXPECT_EQ("18 53 80 67 01 FF FF FF FF FF FF FF",
              ToHex(Bytes(bytes.begin() + c.segmentOffset, bytes.begin() + dataStart)));
    // A small reservation: the SeekHead it is kept for indexes only the top-level elements.
    EXPECT_EQ("EC 43 FD", ToHex(Bytes(bytes.begin() + dataStart, bytes.begin() + dataStart + 3)));
    EXPECT_TRUE(Repeat(0x80, 1021) ==
                Bytes(bytes.begin() + dataStart + 3, bytes.begin() + dataStart + 1024));

    CZRMkvMuxOutputPin* output = session.Output();
    EXPECT_EQ(dataStart, output->m_segmentDataStart);
    EXPECT_EQ(dataStart, output->m_reservePosition);
    EXPECT_EQ(1024u, output->m_reserveSize);
    EXPECT_EQ(dataStart + 1024, output->m_infoPosition);

    // Info: the only element after the reservation; Tracks waits for the first block.
    EbmlElement info;
    ASSERT_TRUE(ReadElementAt(bytes, output->m_infoPosition, bytes.size(), &info));
    EXPECT_EQ(MkvId::Info, info.id);
    EXPECT_EQ(bytes.size(), info.End());
    EXPECT_EQ(1000000u, ReadUnsigned(bytes, FindChild(bytes, info, MkvId::TimecodeScale)));
    // No Duration until the file ends: a Void of its size (11 bytes) keeps its place.
    EXPECT_EQ(0u, FindChild(bytes, info, MkvId::Duration).id);
    const EbmlElement slot = FindChild(bytes, info, MkvId::Void);
    EXPECT_EQ(11u, slot.End() - slot.offset);
    EXPECT_EQ("VELT MKV Multiplexer", ReadString(bytes, FindChild(bytes, info, MkvId::MuxingApp)));
    EXPECT_EQ("VELT MKV Multiplexer", ReadString(bytes, FindChild(bytes, info, MkvId::WritingApp)));
    // Whole seconds since 2001, in nanoseconds: some time after 2020.
    const int64_t date = ReadSigned(bytes, FindChild(bytes, info, MkvId::DateUTC));
    EXPECT_EQ(0, date % 1000000000);
    EXPECT_GT(date, int64_t{600000000} * 1000000000);

    // Seek entries so far: Info at the end of the reservation, Tracks right after Info.
    ASSERT_EQ(2u, output->m_seekHead->m_children.Count());
    CMkvSeekHead* infoSeek = output->m_seekHead->m_children.First();
    EXPECT_EQ(MkvId::Info, infoSeek->m_seekID.m_target.m_id);
    EXPECT_EQ(1024u, infoSeek->m_seekPosition.m_value);
    CMkvSeekHead* tracksSeek = output->m_seekHead->m_children.Last();
    EXPECT_EQ(MkvId::Tracks, tracksSeek->m_seekID.m_target.m_id);
    EXPECT_EQ(info.End() - dataStart, tracksSeek->m_seekPosition.m_value);

    // A second start of the same file writes nothing.
    EXPECT_EQ(S_FALSE, output->StartFile());
    EXPECT_EQ(bytes.size(), session.Data().size());
}

INSTANTIATE_TEST_SUITE_P(
    DocTypes, HeaderLayout,
    ::testing::Values(HeaderCase{"H264", {TrackKind::H264}, "matroska", 24},
                      HeaderCase{"Vp9Opus", {TrackKind::Vp9, TrackKind::Opus}, "webm", 20},
                      // WebM holds no H.264: a file with any track WebM does not allow is
                      // Matroska.
                      HeaderCase{"Vp8H264", {TrackKind::Vp8, TrackKind::H264}, "matroska", 24},
                      HeaderCase{"OpusOnly", {TrackKind::Opus}, "webm", 20},
                      HeaderCase{"VorbisVp8", {TrackKind::Vorbis, TrackKind::Vp8}, "webm", 20},
                      HeaderCase{
                          "OpusSubtitle", {TrackKind::Opus, TrackKind::Subtitle}, "matroska", 24},
                      HeaderCase{"AacOnly", {TrackKind::Aac}, "matroska", 24}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The version is settled when the Tracks element is written: a file that ends without a
// block holds only its tracks' elements, and its header is rewritten to say so (same size).
TEST(Header, DocTypeVersionOfAFileWithoutBlocksIsItsTracks) {
    const struct {
        const char* name;
        TrackKind kind;
        uint64_t version;
    } cases[] = {{"H.264", TrackKind::H264, 2},
                 {"AAC", TrackKind::Aac, 2},
                 // CodecDelay and SeekPreRoll are of version 4.
                 {"Opus", TrackKind::Opus, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMuxSession session;
        CZRMkvMuxInputPin* input = session.AddInput(c.kind);
        if (c.kind == TrackKind::Opus) {
            input->m_trackEntry->m_codecDelay.Set(6500000);
            input->m_trackEntry->m_seekPreRoll.Set(80000000);
        }
        ASSERT_EQ(S_OK, session.Start());
        const size_t headerSize = ReadLayout(session.Data()).ebml.End();
        ASSERT_EQ(S_OK, session.Finalize());
        const Bytes bytes = session.Data();
        const FileLayout layout = ReadLayout(bytes);
        EXPECT_EQ(headerSize, layout.ebml.End());
        EXPECT_EQ(c.version,
                  ReadUnsigned(bytes, FindChild(bytes, layout.ebml, MkvId::DocTypeVersion)));
        EXPECT_EQ(2u,
                  ReadUnsigned(bytes, FindChild(bytes, layout.ebml, MkvId::DocTypeReadVersion)));
        EXPECT_NE(0u, layout.Find(MkvId::Tracks).id);
    }
}

TEST(Header, NewFileTruncatesWhatTheByteStreamHeld) {
    CMuxSession session;
    session.AddInput(TrackKind::Aac);
    const Bytes old(3000000, 0x55);
    ULONG written = 0;
    ASSERT_EQ(S_OK, session.m_stream->Write(old.data(), static_cast<ULONG>(old.size()), &written));
    ASSERT_EQ(S_OK, session.Start());
    const Bytes bytes = session.Data();
    EXPECT_EQ(session.Output()->m_infoPosition + ReadLayout(bytes).Find(MkvId::Info).size +
                  ReadLayout(bytes).Find(MkvId::Info).headerSize,
              bytes.size());
}

TEST(Header, WithoutByteStreamNothingIsWrittenAndTheFileStillEnds) {
    CMuxSession session;
    CZRMkvMuxInputPin* input = session.AddInput(TrackKind::Aac);
    session.m_mux.ReleaseByteStream();
    EXPECT_EQ(S_FALSE, session.Start());
    CZRMkvMuxOutputPin* output = session.Output();
    EXPECT_TRUE(output->m_fileStarted);
    EXPECT_FALSE(output->m_info);
    EXPECT_EQ(S_FALSE, output->StartFile()); // started all the same
    EXPECT_EQ(S_OK, input->Receive(MakeSample(Bytes{1, 2}, 0, Ms(20)).get(), 0));
    EXPECT_EQ(S_FALSE, output->WritePending(false));
    EXPECT_EQ(S_FALSE, output->WritePending(true));
    EXPECT_EQ(S_OK, session.Finalize());
    EXPECT_FALSE(output->m_fileStarted);
    EXPECT_TRUE(session.Data().empty());

    // A byte stream bound in the middle of a file that started without one gets no blocks:
    // there is no header to put them behind.
    EXPECT_EQ(S_FALSE, session.Start());
    session.m_mux.SetByteStream(session.m_stream);
    EXPECT_EQ(S_OK, input->Receive(MakeSample(Bytes{1, 2}, 0, Ms(20)).get(), 0));
    EXPECT_EQ(S_FALSE, output->WritePending(true));
    EXPECT_EQ(S_OK, session.Finalize());
    EXPECT_TRUE(session.Data().empty());
}

} // namespace
