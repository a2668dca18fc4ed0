// The tracks of a file share one time base, the file's first sample: a track that starts
// later than another starts as much later in the file, whichever stream delivers first, and
// a file whose tracks all start late still starts at 0. Judged by ffprobe's packet times.
#include "sinkfixture.h"

#include "codec/codecguids.h"
#include "common/outsidereader.h"

#include <sstream>
#include <string>

namespace sinktest {
namespace {

constexpr LONGLONG kMs = 10000; // 100-ns units per millisecond

struct TimingCase {
    const char* name;
    LONGLONG firstStart;    // ms, the first PCM stream (its samples are asked for first)
    LONGLONG secondStart;   // ms, the second PCM stream
    LONGLONG subtitleStart; // ms, the first of two subtitles 800 ms apart
    // The first packet time of each stream in the file, in ms.
    long long expectedFirst, expectedSecond, expectedSubtitle;
};

class Timing : public ::testing::TestWithParam<TimingCase> {
protected:
    zrhost::CPlatformScope m_platform;
};

// 40 samples of 10 ms from `startMs`.
std::unique_ptr<zrhost::ISampleSource> PcmFrom(LONGLONG startMs) {
    return std::make_unique<zrhost::CGeneratedSource>(40, [startMs](size_t index) {
        SampleDesc desc = PcmSample(index);
        desc.time += startMs * kMs;
        return desc;
    });
}

// The first packet time of one stream, in ms.
long long FirstPacketMs(const std::string& path, const std::string& stream) {
    const ToolResult probe =
        RunTool({"ffprobe", "-v", "error", "-select_streams", stream, "-read_intervals", "%+#1",
                 "-show_entries", "packet=pts", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::istringstream in(probe.output);
    long long pts = -1;
    in >> pts;
    return pts;
}

TEST_P(Timing, TracksKeepTheirPlacesAgainstEachOther) {
    const TimingCase& c = GetParam();
    ComPtr<CMemoryByteStream> output;
    ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
    CHostSession session(MakeInProcessSink);
    ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
    ASSERT_EQ(session.AddStream(1, zrhost::MakePcmType(2, 48000, 16).Get(), PcmFrom(c.firstStart)),
              S_OK);
    ASSERT_EQ(session.AddStream(2, zrhost::MakePcmType(2, 48000, 16).Get(), PcmFrom(c.secondStart)),
              S_OK);
    std::vector<SampleDesc> subtitles;
    for (LONGLONG at : {c.subtitleStart, c.subtitleStart + 800}) {
        SampleDesc desc;
        desc.time = at * kMs;
        desc.duration = 300 * kMs;
        desc.data = {'h', 'i'};
        subtitles.push_back(desc);
    }
    ASSERT_EQ(session.AddStream(3, zrhost::MakeUtf8SubtitleType("eng", u"Subtitles").Get(),
                                std::make_unique<zrhost::CListSource>(subtitles)),
              S_OK);
    ASSERT_EQ(session.RunSession(), S_OK);

    const std::string path = TestOutputPath(std::string("timing-") + c.name + ".mkv");
    ASSERT_TRUE(WriteFileBytes(path, output->GetBytes()));
    EXPECT_EQ(FirstPacketMs(path, "a:0"), c.expectedFirst);
    EXPECT_EQ(FirstPacketMs(path, "a:1"), c.expectedSecond);
    EXPECT_EQ(FirstPacketMs(path, "s:0"), c.expectedSubtitle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Timing,
    ::testing::Values(TimingCase{"LaterTracksStartLater", 0, 500, 200, 0, 500, 200},
                      // The first sample taken is not the earliest: the file still starts
                      // at the earliest, and the others keep their distance from it.
                      TimingCase{"TheFirstSampleTakenIsNotTheEarliest", 300, 0, 100, 300, 0, 100},
                      TimingCase{"EveryTrackStartsLate", 2000, 2250, 2100, 0, 250, 100}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

// Plain-text subtitles (the text major type) keep their durations as the other subtitle
// types do.
TEST(SubtitleDurations, PlainTextKeepsItsDurations) {
    zrhost::CPlatformScope platform;
    ComPtr<CMemoryByteStream> output;
    ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
    CHostSession session(MakeInProcessSink);
    ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
    ASSERT_EQ(session.AddStream(1, zrhost::MakePcmType(2, 48000, 16).Get(), PcmFrom(0)), S_OK);
    ComPtr<IMFMediaType> text;
    ASSERT_EQ(MFCreateMediaType(text.Put()), S_OK);
    text->SetGUID(MF_MT_MAJOR_TYPE, CodecGuid::MEDIATYPE_Text);
    text->SetGUID(MF_MT_SUBTYPE, CodecGuid::FourccSubtype(DWORD{0}));
    text->SetGUID(MF_MT_AM_FORMAT_TYPE, CodecGuid::FORMAT_None);
    std::vector<SampleDesc> cues;
    for (const auto& [start, duration] : {std::pair{0, 250}, {300, 100}}) {
        SampleDesc desc;
        desc.time = start * kMs;
        desc.duration = duration * kMs;
        desc.data = {'t', 'e', 'x', 't'};
        cues.push_back(desc);
    }
    ASSERT_EQ(session.AddStream(2, text.Get(), std::make_unique<zrhost::CListSource>(cues)), S_OK);
    ASSERT_EQ(session.RunSession(), S_OK);

    const std::string path = TestOutputPath("timing-plain-text.mkv");
    ASSERT_TRUE(WriteFileBytes(path, output->GetBytes()));
    const ToolResult probe =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
                 "packet=pts,duration", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    EXPECT_EQ(probe.output, "0,250\n300,100\n");
}

} // namespace
} // namespace sinktest
