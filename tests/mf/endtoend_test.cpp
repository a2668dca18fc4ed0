// Whole sink sessions with small real streams, driven through the host driver as a Media
// Foundation pipeline drives a sink: H.264 from libx264 (Annex B access units, the parameter
// sets in the first one), AAC-LC (ADTS frames handed over raw, the AudioSpecificConfig in
// the media type) and UTF-8 subtitles. The files are judged only by readers no one here
// wrote: ffprobe and ffmpeg for tracks, durations, every packet, decoded pictures and sound
// against the sources, subtitle texts and times, and seeking; mkvinfo for the structure.
#include "common/ebmlreader.h"
#include "common/pipebytestream.h"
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

// Every packet of a file in file order, as "stream:pts:size:flags"; read as far as ffprobe
// can, its complaints about a cut-off end aside.
std::vector<std::string> PacketsInOrder(const std::string& path, int* exitCode = nullptr) {
    ToolResult result = RunTool({"ffprobe", "-v", "quiet", "-show_entries",
                                 "packet=stream_index,pts,size,flags", "-of", "csv=p=0", path});
    if (exitCode != nullptr) {
        *exitCode = result.exitCode;
    }
    std::vector<std::string> packets;
    for (const std::string& line : Lines(result.output)) {
        if (!line.empty()) {
            packets.push_back(line);
        }
    }
    return packets;
}

// The blocks in the whole clusters of a live file's first bytes: what a reader that gets
// only those bytes must find.
size_t BlocksInCompleteClusters(const Bytes& prefix) {
    const std::vector<EbmlElement> top = ReadElements(prefix);
    size_t blocks = 0;
    if (top.size() < 2 || top[1].id != MkvId::Segment) {
        return 0;
    }
    for (const EbmlElement& child : ReadChildren(prefix, top[1])) {
        if (child.id == MkvId::Cluster) {
            for (const EbmlElement& block : ReadChildren(prefix, child)) {
                blocks += block.id == MkvId::SimpleBlock || block.id == MkvId::BlockGroup ? 1 : 0;
            }
        }
    }
    return blocks;
}

// One whole session of a run, finalized, into output.
void RecordRun(IMFByteStream* output, const Recording& run) {
    CHostSession session(MakeInProcessSink);
    ASSERT_EQ(session.CreateSink(output), S_OK);
    ASSERT_EQ(AddStreams(session, GetFixtures(), &run), S_OK);
    ASSERT_EQ(session.RunSession(), S_OK);
    EXPECT_EQ(session.Delivered(kVideo), run.video.size());
    EXPECT_EQ(session.Delivered(kAudio), run.audio.size());
    EXPECT_EQ(session.Delivered(kText), run.subtitles.size());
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
    RecordRun(output.Get(), run);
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

// A byte stream that cannot seek gets the live form: nothing is ever sought or truncated,
// readers follow the file while it grows and read every prefix of it up to its last whole
// cluster, and the finished file holds every packet of the seekable file of the same
// session and decodes the same.
TEST_F(SinkEndToEnd, LiveSessionNeverSeeksAndReadsWhileItGrows) {
    const Recording& run = GetFixtures().whole;
    const std::string seekablePath = TestOutputPath("sink-e2e-live-reference.mkv");
    ComPtr<IMFByteStream> output = OpenOutput(seekablePath);
    ASSERT_TRUE(output);
    RecordRun(output.Get(), run);
    output->Close();

    const std::string path = TestOutputPath("sink-e2e-live.mkv");
    CPipeByteStream pipe(path);
    // ffprobe on the file as it stands after each write the sink makes.
    struct Point {
        size_t length;
        size_t expected;
        std::vector<std::string> packets;
        int exitCode;
    };
    std::vector<Point> points;
    pipe.m_afterWrite = [&](size_t length) {
        Point point{length, BlocksInCompleteClusters(pipe.Data()), {}, -1};
        point.packets = PacketsInOrder(path, &point.exitCode);
        points.push_back(point);
    };
    RecordRun(&pipe, run);
    pipe.m_afterWrite = nullptr;
    EXPECT_EQ(pipe.RefusedCalls(), 0);
    EXPECT_EQ(pipe.RefCount(), 1u);

    ExpectFileHolds(path, run, true);
    const std::vector<std::string> all = PacketsInOrder(path);
    EXPECT_EQ(all, PacketsInOrder(seekablePath));

    // Each state of the growing file from the Tracks on, and cuts of the finished file
    // anywhere after them, read as a run of the whole file's first packets, at least as far
    // as the last whole cluster.
    const Bytes bytes = pipe.Data();
    const std::vector<EbmlElement> children = ReadChildren(bytes, ReadElements(bytes)[1]);
    ASSERT_GE(children.size(), 3u);
    const size_t tracksEnd = static_cast<size_t>(children[2].End());
    ASSERT_GE(points.size(), 4u); // the header, a write per cluster, the end
    for (size_t n = tracksEnd; n < bytes.size(); n += (bytes.size() - tracksEnd) / 7) {
        const std::string cut = TestOutputPath("sink-e2e-live-cut.mkv");
        ASSERT_TRUE(
            WriteFileBytes(cut, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n))));
        Point point{
            n,
            BlocksInCompleteClusters(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n))),
            {},
            -1};
        point.packets = PacketsInOrder(cut, &point.exitCode);
        points.push_back(point);
    }
    for (const Point& point : points) {
        if (point.length < tracksEnd) {
            continue; // no track is known yet
        }
        SCOPED_TRACE("the first " + std::to_string(point.length) + " bytes");
        if (point.expected > 0) {
            EXPECT_EQ(point.exitCode, 0); // before a whole cluster it may know no codec yet
        }
        EXPECT_GE(point.packets.size(), point.expected);
        ASSERT_LE(point.packets.size(), all.size());
        EXPECT_TRUE(std::equal(point.packets.begin(), point.packets.end(), all.begin()));
    }
}

} // namespace
