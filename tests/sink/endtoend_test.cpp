// Whole sink sessions with small real streams, driven through the host driver as a Media
// Foundation pipeline drives a sink: H.264 from libx264 (Annex B access units, the parameter
// sets in the first one), AAC-LC (ADTS frames handed over raw, the AudioSpecificConfig in
// the media type) and UTF-8 subtitles. The files are judged only by readers no one here
// wrote: ffprobe and ffmpeg for tracks, durations, every packet, decoded pictures and sound
// against the sources, subtitle texts and times, and seeking; mkvinfo for the structure.
#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/sessionchecks.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace sessionstreams;
using zrhost::CHostSession;
using zrhost::ComPtr;
using zrhost::SampleDesc;

// The output file of a session, opened as a host opens it: made anew, read and write.
ComPtr<IMFByteStream> OpenOutput(const std::string& path) {
    const std::u16string widePath(path.begin(), path.end());
    ComPtr<IMFByteStream> output;
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put()),
              S_OK);
    return output;
}

class SinkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo", "mkvextract"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
        ASSERT_EQ(m_platform.Result(), S_OK);
        ASSERT_TRUE(GetFixtures().ok) << GetFixtures().problem;
    }

    zrhost::CPlatformScope m_platform;
};

TEST_F(SinkEndToEnd, FinalizedSessionHoldsEveryTrackAndSeeks) {
    const Recording& run = GetFixtures().whole;
    const std::string path = TestOutputPath("sink-e2e-session.mkv");
    ComPtr<IMFByteStream> output = OpenOutput(path);
    ASSERT_TRUE(output);
    {
        CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(AddStreams(session, GetFixtures(), &run), S_OK);
        ASSERT_EQ(session.RunSession(), S_OK);
        EXPECT_EQ(session.Delivered(kVideo), run.video.size());
        EXPECT_EQ(session.Delivered(kAudio), run.audio.size());
        EXPECT_EQ(session.Delivered(kText), run.subtitles.size());
    }
    output->Close();
    ExpectFileHolds(path, run);

    // A seek lands on the key picture at or before its target: the first packet read after
    // it is that picture.
    struct SeekCase {
        const char* target;
        long long landing;
    };
    for (const SeekCase& seek :
         {SeekCase{"0.5", 0}, SeekCase{"1.2", 1000}, SeekCase{"1.96", 1000}}) {
        SCOPED_TRACE(std::string("seek to ") + seek.target);
        const std::vector<Packet> read =
            Packets(path, "v", {"-read_intervals", std::string(seek.target) + "%+#1"});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].pts, seek.landing);
        EXPECT_TRUE(read[0].key);
    }
    // Decoding from a seek gives the source's pictures from there on.
    const std::vector<std::string> fromSeek = FrameChecksums(path, {"-ss", "1.2"});
    ASSERT_EQ(fromSeek.size(), 20u);
    EXPECT_TRUE(std::equal(fromSeek.begin(), fromSeek.end(), run.videoChecksums.begin() + 30));
}

// A session stopped and started again without finalization gives up the first file: the
// second run's file begins at byte 0 of the same byte stream, holds nothing of the first
// past its own end and only the second run's samples. Whether the first run ended its
// streams, or was stopped with pictures still waiting in the sink for sound that never
// came, makes no difference.
TEST_F(SinkEndToEnd, RestartWithoutFinalizationWritesANewFileFromByteZero) {
    const Streams& fixtures = GetFixtures();
    for (bool firstRunEnded : {true, false}) {
        SCOPED_TRACE(firstRunEnded ? "first run ended its streams"
                                   : "first run stopped with samples waiting");
        const std::string path = TestOutputPath(firstRunEnded ? "sink-e2e-restart-ended.mkv"
                                                              : "sink-e2e-restart-waiting.mkv");
        ComPtr<IMFByteStream> output = OpenOutput(path);
        ASSERT_TRUE(output);
        QWORD firstLength = 0;
        QWORD secondLength = 0;
        {
            CHostSession session(MakeInProcessSink);
            ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
            ASSERT_EQ(AddStreams(session, fixtures, firstRunEnded ? &fixtures.whole : nullptr),
                      S_OK);
            ASSERT_EQ(session.SetTypes(), S_OK);
            ASSERT_EQ(session.AttachClock(), S_OK);

            ASSERT_EQ(session.StartClock(0), S_OK);
            if (firstRunEnded) {
                ASSERT_EQ(session.RunToEnd(), S_OK);
            } else {
                // All the pictures but only the first 1.5 s of sound: the pictures after
                // that wait in the sink for sound that does not come.
                const Recording& whole = fixtures.whole;
                ASSERT_EQ(
                    DeliverInOrder(
                        session, whole.video,
                        std::vector<SampleDesc>(whole.audio.begin(), whole.audio.begin() + 70),
                        SubtitleSamples(std::vector<Subtitle>(whole.subtitles.begin(),
                                                              whole.subtitles.begin() + 2))),
                    S_OK);
            }
            ASSERT_EQ(session.StopClock(), S_OK);
            session.Pump();
            ASSERT_EQ(output->GetLength(&firstLength), S_OK);

            // The second run, through the same stream sinks.
            session.SetAnswerRequests(false);
            ASSERT_EQ(session.StartClock(0), S_OK);
            session.Pump();
            const Recording& second = fixtures.second;
            ASSERT_EQ(DeliverInOrder(session, second.video, second.audio,
                                     SubtitleSamples(second.subtitles)),
                      S_OK);
            for (DWORD id : {kVideo, kAudio, kText}) {
                ASSERT_EQ(session.PlaceMarker(id, MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr), S_OK);
            }
            ASSERT_EQ(session.StopClock(), S_OK);
            session.Pump();
            ASSERT_EQ(session.Finalize(), S_OK);
            ASSERT_EQ(output->GetLength(&secondLength), S_OK);
            ASSERT_EQ(session.Shutdown(), S_OK);
        }
        output->Close();

        // The first file was the longer one, so only a new file from byte 0 that drops the
        // rest passes what follows.
        EXPECT_GT(firstLength, secondLength);
        const Bytes bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), secondLength);
        bool complete = false;
        const std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[0].offset, 0u);
        EXPECT_EQ(top[0].id, MkvId::EBML);
        EXPECT_EQ(top[1].id, MkvId::Segment);
        EXPECT_FALSE(top[1].unknownSize);
        // The Segment ends exactly where the byte stream does.
        EXPECT_TRUE(complete);
        EXPECT_EQ(top[1].End(), secondLength);

        ExpectFileHolds(path, fixtures.second);
    }
}

} // namespace
