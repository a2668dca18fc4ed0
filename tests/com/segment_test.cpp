// What belongs to the whole file, through the sink's second automation interface, with the
// sink made from the module as a host makes it: the interface from QueryInterface on the
// media sink and by name through IDispatch; a whole session with a title, chapters before,
// during and after the samples, two attachments and tags, judged by mkvinfo, ffprobe and
// mkvextract; what the sink refuses, and where a live or WebM file cannot hold something.
#include "common/outsidereader.h"
#include "common/segmentchecks.h"
#include "common/segmentsession.h"
#include "common/sessionchecks.h"
#include "common/sessionstreams.h"
#include "common/structurecheck.h"
#include "host/comptr.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "module.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using segmentsession::MakeBstr;
using segmentsession::MakeByteArray;
using sessionstreams::kMs;
using zrhost::ComPtr;

constexpr LONGLONG kSecond = 10000000;

ComPtr<IZRMFMkvSegment> SegmentOf(zrhost::CHostSession& session) {
    ComPtr<IZRMFMkvSegment> segment;
    EXPECT_EQ(session.Sink()->QueryInterface(IID_IZRMFMkvSegment, segment.PutVoid()), S_OK);
    return segment;
}

// Calls with BSTRs made from UTF-8 (and freed), so that the cases read as text.
struct Calls {
    IZRMFMkvSegment* segment;
    HRESULT Title(const std::string& text) const {
        BSTR t = MakeBstr(text);
        const HRESULT hr = segment->SetTitle(t);
        SysFreeString(t);
        return hr;
    }
    HRESULT Chapter(LONGLONG start, LONGLONG end, const std::string& name,
                    const std::string& language = "") const {
        BSTR n = MakeBstr(name);
        BSTR l = MakeBstr(language);
        const HRESULT hr = segment->AddChapter(start, end, n, l);
        SysFreeString(n);
        SysFreeString(l);
        return hr;
    }
    HRESULT ChapterNow(const std::string& name) const {
        BSTR n = MakeBstr(name);
        const HRESULT hr = segment->AddChapterNow(n, nullptr);
        SysFreeString(n);
        return hr;
    }
    HRESULT Attach(const std::string& name, const std::string& type, const Bytes& data) const {
        BSTR n = MakeBstr(name);
        BSTR t = MakeBstr(type);
        SAFEARRAY* array = MakeByteArray(data);
        const HRESULT hr = segment->AddAttachment(n, t, nullptr, array);
        SafeArrayDestroy(array);
        SysFreeString(n);
        SysFreeString(t);
        return hr;
    }
    HRESULT Tag(const std::string& name, const std::string& value,
                const std::string& language = "") const {
        BSTR n = MakeBstr(name);
        BSTR v = MakeBstr(value);
        BSTR l = MakeBstr(language);
        const HRESULT hr = segment->AddTag(n, v, l);
        SysFreeString(n);
        SysFreeString(v);
        SysFreeString(l);
        return hr;
    }
    HRESULT TrackTag(ULONG stream, const std::string& name, const std::string& value) const {
        BSTR n = MakeBstr(name);
        BSTR v = MakeBstr(value);
        const HRESULT hr = segment->AddTrackTag(stream, n, v, nullptr);
        SysFreeString(n);
        SysFreeString(v);
        return hr;
    }
};

bool ReadersAvailable() {
    for (const char* tool : {"ffprobe", "mkvinfo", "mkvextract"}) {
        if (!ToolAvailable(tool)) {
            return false;
        }
    }
    return true;
}

// A VP8 stream of a few made-up frames: the sink does not read them, and the file is WebM.
std::unique_ptr<zrhost::ISampleSource> Vp8Frames(size_t count) {
    return std::make_unique<zrhost::CGeneratedSource>(count, [](size_t i) {
        zrhost::SampleDesc frame;
        frame.time = static_cast<LONGLONG>(i) * 400000;
        frame.duration = 400000;
        frame.cleanPoint = i % 10 == 0 ? 1 : 0;
        frame.data.assign(200, static_cast<uint8_t>(i));
        return frame;
    });
}

ComPtr<IMFMediaType> Vp8Type() {
    ComPtr<IMFMediaType> type = zrhost::NewMediaType(MFMediaType_Video, MFVideoFormat_VP80);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 320, 240);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    return type;
}

TEST(Segment, ASessionHoldsItsTitleChaptersAttachmentsAndTags) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    zrhost::CPlatformScope platform;
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK); // the session calls by name, too
    const std::string path = TestOutputPath("segment.mkv");
    segmentsession::Plan plan;
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &fixtures.whole), S_OK);
        // From the media sink, as a Sink Writer host would ask it.
        ComPtr<IZRMFMkvSegment> segment = SegmentOf(session);
        ASSERT_TRUE(segment);
        ComPtr<IUnknown> identity;
        ASSERT_EQ(segment.As(&identity, IID_IUnknown), S_OK);
        ComPtr<IUnknown> sinkIdentity;
        ASSERT_EQ(session.Sink()->QueryInterface(IID_IUnknown, sinkIdentity.PutVoid()), S_OK);
        EXPECT_EQ(identity.Get(), sinkIdentity.Get());
        ASSERT_EQ(segmentsession::RunSegmentSession(session, fixtures.whole, segment.Get(), &plan),
                  S_OK);
        // Shut down: every call says so.
        EXPECT_EQ(Calls{segment.Get()}.Tag("ARTIST", "x"), MF_E_SHUTDOWN);
    }
    ExpectFileHoldsSegment(path, plan);
    // The track's own tag is the video stream's.
    const ToolResult streams = RunTool(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", "-of", "flat", path});
    // A tag in a language is known to FFmpeg by its name and its language.
    EXPECT_NE(streams.output.find("tags.COMMENT_ger=\"" + plan.videoTag.second + "\""),
              std::string::npos)
        << streams.output;
    // The first attachment went in front and gave way to the whole list at the end: one
    // Attachments element and one Chapters element, after the Cues, and a Void where the
    // front ones were.
    const StructureReport report = ExpectFileWellFormed(path);
    EXPECT_TRUE(report.Holds(0x1941A469));
    EXPECT_TRUE(report.Holds(0x1043A770));
}

// What the sink refuses, one case at a time on a fresh sink with the three streams and no
// file yet. Nothing it refuses reaches the file (the session test shows what it takes).
struct Refusal {
    const char* name;
    std::function<HRESULT(const Calls&)> call;
    HRESULT expected;
};

const Refusal kRefusals[] = {
    {"AnUnpairedSurrogateIsNoText", [](const Calls& c) { return c.Title("a\xED\xA0\x80z"); },
     E_INVALIDARG},
    {"ATitleMayBeAnyText", [](const Calls& c) { return c.Title("\xF0\x9F\x8E\xA5 ok"); }, S_OK},
    {"ANulInsideATagValue", [](const Calls& c) { return c.Tag("COMMENT", std::string("a\0b", 3)); },
     E_INVALIDARG},
    {"ATagNeedsAName", [](const Calls& c) { return c.Tag("", "value"); }, E_INVALIDARG},
    {"ALanguageOfTwoLetters", [](const Calls& c) { return c.Tag("ARTIST", "x", "de"); },
     E_INVALIDARG},
    {"ALanguageWithADigit", [](const Calls& c) { return c.Chapter(0, -1, "x", "g3r"); },
     E_INVALIDARG},
    {"ALanguageInCapitals", [](const Calls& c) { return c.Chapter(0, -1, "x", "GER"); }, S_OK},
    {"AChapterBeforeZero", [](const Calls& c) { return c.Chapter(-1, -1, "x"); }, E_INVALIDARG},
    {"AChapterEndingBeforeItStarts",
     [](const Calls& c) { return c.Chapter(2 * kSecond, kSecond, "x"); }, E_INVALIDARG},
    {"AChapterWithoutAName", [](const Calls& c) { return c.Chapter(kSecond, -1, ""); }, S_OK},
    {"AFileNameWithAFolder",
     [](const Calls& c) { return c.Attach("fonts/a.ttf", "font/ttf", Bytes(10, 1)); },
     E_INVALIDARG},
    {"AFileNameThatClimbsOut",
     [](const Calls& c) { return c.Attach("..", "font/ttf", Bytes(10, 1)); }, E_INVALIDARG},
    {"AFileNameWithABackslash",
     [](const Calls& c) { return c.Attach("a\\b.ttf", "font/ttf", Bytes(10, 1)); }, E_INVALIDARG},
    {"AMediaTypeWithoutASubtype",
     [](const Calls& c) { return c.Attach("a.ttf", "font", Bytes(10, 1)); }, E_INVALIDARG},
    {"AMediaTypeWithASpace",
     [](const Calls& c) { return c.Attach("a.ttf", "font/ t", Bytes(10, 1)); }, E_INVALIDARG},
    {"AnEmptyAttachment", [](const Calls& c) { return c.Attach("a.ttf", "font/ttf", Bytes()); },
     E_INVALIDARG},
    {"NoArrayAtAll",
     [](const Calls& c) {
         BSTR n = MakeBstr("a.ttf");
         BSTR t = MakeBstr("font/ttf");
         const HRESULT hr = c.segment->AddAttachment(n, t, nullptr, nullptr);
         SysFreeString(n);
         SysFreeString(t);
         return hr;
     },
     E_INVALIDARG},
    {"AnArrayOfLongs",
     [](const Calls& c) {
         BSTR n = MakeBstr("a.ttf");
         BSTR t = MakeBstr("font/ttf");
         SAFEARRAY* longs = SafeArrayCreateVector(VT_I4, 0, 4);
         const HRESULT hr = c.segment->AddAttachment(n, t, nullptr, longs);
         SafeArrayDestroy(longs);
         SysFreeString(n);
         SysFreeString(t);
         return hr;
     },
     E_INVALIDARG},
    {"AnAttachmentAtTheLimit",
     [](const Calls& c) {
         return c.Attach("big.bin", "application/octet-stream",
                         Bytes(ZRMKV_MAX_ATTACHMENT_BYTES, 0x5A));
     },
     S_OK},
    {"AnAttachmentPastTheLimit",
     [](const Calls& c) {
         return c.Attach("big.bin", "application/octet-stream",
                         Bytes(ZRMKV_MAX_ATTACHMENT_BYTES + 1, 0x5A));
     },
     HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
    {"ATagOfAStreamTheSinkHasNot", [](const Calls& c) { return c.TrackTag(99, "COMMENT", "x"); },
     MF_E_INVALIDSTREAMNUMBER},
    {"ATagOfAStreamItHas",
     [](const Calls& c) { return c.TrackTag(sessionstreams::kAudio, "COMMENT", "x"); }, S_OK},
};

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, AreSaidByTheirResult) {
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    zrhost::CPlatformScope platform;
    CModule module;
    CMemoryByteStream* memory = nullptr;
    ASSERT_EQ(CMemoryByteStream::Create(&memory), S_OK);
    ComPtr<IMFByteStream> output = ComPtr<IMFByteStream>::Attach(memory);
    zrhost::CHostSession session(ModuleSinkMaker(module));
    ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
    ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &fixtures.whole), S_OK);
    ComPtr<IZRMFMkvSegment> segment = SegmentOf(session);
    ASSERT_TRUE(segment);
    EXPECT_EQ(GetParam().call(Calls{segment.Get()}), GetParam().expected);
    ASSERT_EQ(session.Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Segment, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

// A title given after the clock starts still goes into Info, which is written again in
// place while nothing follows it; once the first cluster is out it can no longer.
TEST(Segment, ATitleIsTakenUntilTheFirstCluster) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    zrhost::CPlatformScope platform;
    CModule module;
    const std::string path = TestOutputPath("late-title.mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &fixtures.whole), S_OK);
        const Calls calls{SegmentOf(session).Get()};
        ASSERT_EQ(calls.Title("Vorher"), S_OK);
        ASSERT_EQ(session.SetTypes(), S_OK);
        ASSERT_EQ(session.AttachClock(), S_OK);
        ASSERT_EQ(session.StartClock(0), S_OK);
        // Started, the header is written; no sample has come.
        EXPECT_EQ(calls.Title("Ein viel l\xC3\xA4ngerer Titel, nach dem Start"), S_OK);
        ASSERT_EQ(session.RunToEnd(), S_OK);
        EXPECT_EQ(calls.Title("Zu sp\xC3\xA4t"), MF_E_INVALIDREQUEST);
        EXPECT_EQ(calls.Tag("COMMENT", "Zu sp\xC3\xA4t"), S_OK); // a tag still says it
        ASSERT_EQ(session.StopClock(), S_OK);
        ASSERT_EQ(session.Finalize(), S_OK);
        ASSERT_EQ(session.Shutdown(), S_OK);
    }
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
    EXPECT_EQ(probe["format.tags.title"], "Ein viel l\xC3\xA4ngerer Titel, nach dem Start");
    EXPECT_EQ(probe["format.tags.COMMENT"], "Zu sp\xC3\xA4t");
    // Every picture is still where the index says, after the longer Info.
    const ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    sessionstreams::ExpectFileHolds(path, fixtures.whole);
}

// The title written again in place as it grows, shrinks by one byte (which no Void can
// fill) or more, or goes: every reader finds the new title, and the Tracks element and every
// block where the index says.
TEST(Segment, ATitleChangedAfterTheStartIsWrittenInPlace) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    zrhost::CPlatformScope platform;
    CModule module;
    const std::pair<const char*, const char*> changes[] = {{"Kurz", "Ein l\xC3\xA4ngerer Titel"},
                                                           {"Titel!", "Titel"},
                                                           {"Ein langer Titel", "Kurz"},
                                                           {"Weg damit", ""}};
    int index = 0;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.first);
        const std::string path = TestOutputPath("title-" + std::to_string(index++) + ".mkv");
        {
            ComPtr<IMFByteStream> output = CreateFileStream(path);
            zrhost::CHostSession session(ModuleSinkMaker(module));
            ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
            ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &fixtures.whole), S_OK);
            const Calls calls{SegmentOf(session).Get()};
            ASSERT_EQ(calls.Title(change.first), S_OK);
            ASSERT_EQ(session.SetTypes(), S_OK);
            ASSERT_EQ(session.AttachClock(), S_OK);
            ASSERT_EQ(session.StartClock(0), S_OK);
            ASSERT_EQ(calls.Title(change.second), S_OK);
            ASSERT_EQ(session.RunToEnd(), S_OK);
            ASSERT_EQ(session.StopClock(), S_OK);
            ASSERT_EQ(session.Finalize(), S_OK);
            ASSERT_EQ(session.Shutdown(), S_OK);
        }
        std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
        EXPECT_EQ(probe["format.tags.title"], change.second);
        const ToolResult info = RunTool({"mkvinfo", path});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        sessionstreams::ExpectFileHolds(path, fixtures.whole);
    }
}

// A live file (a byte stream that cannot seek) writes what it knows at its start in front
// and the rest at its end; a chapter list written in front cannot grow, as the file holds
// one and never goes back. Nothing can index the end of a file that is never rewritten: a
// reader finds it by reading the whole file (mkvextract --parse-fully).
TEST(Segment, ALiveFileWritesTheRestAtItsEnd) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    zrhost::CPlatformScope platform;
    CModule module;
    CMemoryByteStream* memory = nullptr;
    ASSERT_EQ(CMemoryByteStream::Create(&memory), S_OK);
    ComPtr<IMFByteStream> output = ComPtr<IMFByteStream>::Attach(memory);
    memory->SetCapabilities(MFBYTESTREAM_IS_WRITABLE);
    memory->RefuseSeeks(true);
    const Bytes font(5000, 0x33);
    {
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &fixtures.whole), S_OK);
        const Calls calls{SegmentOf(session).Get()};
        ASSERT_EQ(calls.Title("Live"), S_OK);
        ASSERT_EQ(calls.Chapter(0, -1, "Beginn"), S_OK);
        ASSERT_EQ(calls.Tag("ARTIST", "vorne"), S_OK);
        ASSERT_EQ(session.SetTypes(), S_OK);
        ASSERT_EQ(session.AttachClock(), S_OK);
        ASSERT_EQ(session.StartClock(0), S_OK);
        EXPECT_EQ(calls.Title("Zu sp\xC3\xA4t"), MF_E_INVALIDREQUEST);
        ASSERT_EQ(session.RunToEnd(), S_OK);
        EXPECT_EQ(calls.Chapter(kSecond, -1, "Nachher"), MF_E_INVALIDREQUEST);
        EXPECT_EQ(calls.ChapterNow("Jetzt"), MF_E_INVALIDREQUEST);
        // Nothing was attached in front: an attachment goes at the end.
        EXPECT_EQ(calls.Attach("hinten.ttf", "font/ttf", font), S_OK);
        EXPECT_EQ(calls.Tag("COMMENT", "hinten"), S_OK);
        ASSERT_EQ(session.StopClock(), S_OK);
        ASSERT_EQ(session.Finalize(), S_OK);
        ASSERT_EQ(session.Shutdown(), S_OK);
    }
    const std::string path = TestOutputPath("live.mkv");
    ASSERT_TRUE(WriteFileBytes(path, memory->GetBytes()));
    const ToolResult info = RunTool({"mkvinfo", "-v", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    for (const char* text : {"Title: Live", "Chapter string: Beginn", "String: vorne",
                             "File name: hinten.ttf", "String: hinten"}) {
        EXPECT_NE(info.output.find(text), std::string::npos) << text << "\n" << info.output;
    }
    EXPECT_EQ(info.output.find("Nachher"), std::string::npos);
    // What is in front, ffprobe reads from the live file too.
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
    EXPECT_EQ(probe["format.tags.title"], "Live");
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Beginn");
    EXPECT_EQ(probe["format.tags.ARTIST"], "vorne");
    // Chapters before the first cluster, the attachment after the Cues.
    const size_t chapters = info.output.find("Chapters");
    const size_t cluster = info.output.find("Cluster");
    const size_t cues = info.output.find("Cues");
    const size_t attachments = info.output.find("Attachments");
    EXPECT_LT(chapters, cluster);
    EXPECT_LT(cues, attachments);
    EXPECT_NE(attachments, std::string::npos);
    const ToolResult extract = RunTool(
        {"mkvextract", path, "attachments", "--parse-fully", "1:" + TestOutputPath("font")});
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    EXPECT_TRUE(sessionstreams::ReadFile(TestOutputPath("font")) == font);
}

// WebM carries chapters and tags but no attachments: one given before the start makes the
// file Matroska; one given to a file that started as WebM is refused.
TEST(Segment, WebmTakesNoAttachments) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    zrhost::CPlatformScope platform;
    CModule module;
    for (bool attachFirst : {false, true}) {
        const std::string path = TestOutputPath(attachFirst ? "attached.mkv" : "plain.webm");
        {
            ComPtr<IMFByteStream> output = CreateFileStream(path);
            zrhost::CHostSession session(ModuleSinkMaker(module));
            ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
            ASSERT_EQ(session.AddStream(1, Vp8Type().Get(), Vp8Frames(50)), S_OK);
            const Calls calls{SegmentOf(session).Get()};
            if (attachFirst) {
                ASSERT_EQ(calls.Attach("cover.png", "image/png", Bytes(300, 9)), S_OK);
            }
            ASSERT_EQ(calls.Chapter(0, kSecond, "Eins", "ger"), S_OK);
            ASSERT_EQ(calls.Tag("ARTIST", "jemand", "ger"), S_OK);
            ASSERT_EQ(calls.TrackTag(1, "COMMENT", "Bild"), S_OK);
            ASSERT_EQ(session.SetTypes(), S_OK);
            ASSERT_EQ(session.AttachClock(), S_OK);
            ASSERT_EQ(session.StartClock(0), S_OK);
            EXPECT_EQ(calls.Attach("later.png", "image/png", Bytes(300, 9)),
                      attachFirst ? S_OK : HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
            ASSERT_EQ(session.RunToEnd(), S_OK);
            EXPECT_EQ(calls.ChapterNow("Zwei"), S_OK);
            ASSERT_EQ(session.StopClock(), S_OK);
            ASSERT_EQ(session.Finalize(), S_OK);
            ASSERT_EQ(session.Shutdown(), S_OK);
        }
        const StructureReport report = ExpectFileWellFormed(path);
        EXPECT_EQ(report.docType, attachFirst ? "matroska" : "webm");
        std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
        EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Eins");
        EXPECT_EQ(probe["chapters.chapter.1.tags.title"], "Zwei");
        // The last picture starts at 1.96 s: now is then.
        EXPECT_EQ(probe["chapters.chapter.1.start_time"], "1.960000");
        // A tag in a language is known to FFmpeg by its name and its language.
        EXPECT_EQ(probe["format.tags.ARTIST_ger"], "jemand");
        const ToolResult info = RunTool({"mkvinfo", "-v", path});
        EXPECT_EQ(info.output.find("File name") != std::string::npos, attachFirst);
    }
}

// The interface by name: through the sink's own IDispatch (the one a script holds) and
// through the interface's, with the automation types a script passes (BSTR, a byte array, a
// 32-bit integer where a 64-bit time is asked for).
TEST(Segment, ScriptsReachItByName) {
    if (!ReadersAvailable()) {
        GTEST_SKIP() << "ffprobe, mkvinfo or mkvextract is not installed";
    }
    zrhost::CPlatformScope platform;
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    const std::string path = TestOutputPath("dispatch.mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(session.AddStream(1, Vp8Type().Get(), Vp8Frames(50)), S_OK);
        ComPtr<IDispatch> sinkDispatch;
        ASSERT_EQ(session.Sink()->QueryInterface(IID_IDispatch, sinkDispatch.PutVoid()), S_OK);
        ComPtr<IZRMFMkvSegment> segment = SegmentOf(session);
        IDispatch* dispatches[] = {sinkDispatch.Get(), segment.Get()};
        auto idOf = [](IDispatch* dispatch, const char16_t* name) {
            std::u16string text(name);
            LPOLESTR names[] = {text.data()};
            DISPID id = DISPID_UNKNOWN;
            EXPECT_EQ(dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK) << id;
            return id;
        };
        for (IDispatch* dispatch : dispatches) {
            EXPECT_EQ(idOf(dispatch, u"SetTitle"), 101);
            EXPECT_EQ(idOf(dispatch, u"AddChapter"), 102);
            EXPECT_EQ(idOf(dispatch, u"addattachment"), 104);
            EXPECT_EQ(idOf(dispatch, u"AddTrackTag"), 106);
        }
        std::u16string unknown = u"AddNothing";
        LPOLESTR unknownNames[] = {unknown.data()};
        DISPID id = 0;
        EXPECT_EQ(sinkDispatch->GetIDsOfNames(GUID_NULL, unknownNames, 1, 0, &id),
                  DISP_E_UNKNOWNNAME);

        auto invoke = [](IDispatch* dispatch, DISPID member, std::vector<VARIANT> args) {
            DISPPARAMS params = {args.data(), nullptr, static_cast<UINT>(args.size()), 0};
            EXCEPINFO exception{};
            UINT argError = 0;
            const HRESULT hr = dispatch->Invoke(member, GUID_NULL, 0, DISPATCH_METHOD, &params,
                                                nullptr, &exception, &argError);
            for (VARIANT& arg : args) {
                VariantClear(&arg);
            }
            return hr == DISP_E_EXCEPTION ? exception.scode : hr;
        };
        auto text = [](const std::string& value) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            v.bstrVal = MakeBstr(value);
            return v;
        };
        auto number = [](LONG value) {
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_I4;
            v.lVal = value;
            return v;
        };
        VARIANT bytes;
        VariantInit(&bytes);
        bytes.vt = VT_ARRAY | VT_UI1;
        bytes.parray = MakeByteArray(Bytes{1, 2, 3, 4, 5});
        // Arguments go last one first.
        EXPECT_EQ(invoke(sinkDispatch.Get(), 101, {text("Per Skript")}), S_OK);
        EXPECT_EQ(invoke(sinkDispatch.Get(), 102,
                         {text("ger"), text("Kapitel"), number(20000000), number(5000000)}),
                  S_OK);
        EXPECT_EQ(invoke(segment.Get(), 104,
                         {bytes, text("Beschreibung"), text("image/png"), text("bild.png")}),
                  S_OK);
        EXPECT_EQ(invoke(segment.Get(), 105, {text(""), text("Skript"), text("ENCODER")}), S_OK);
        // A failing method reaches the script as its exception's code.
        EXPECT_EQ(invoke(segment.Get(), 105, {text(""), text("x"), text("")}), E_INVALIDARG);
        EXPECT_EQ(invoke(segment.Get(), 101, {number(3)}), DISP_E_TYPEMISMATCH);
        ASSERT_EQ(session.RunSession(), S_OK);
    }
    const ToolResult info = RunTool({"mkvinfo", "-v", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    for (const char* expected : {"Title: Per Skript", "Chapter string: Kapitel",
                                 "File name: bild.png", "String: Skript"}) {
        EXPECT_NE(info.output.find(expected), std::string::npos) << expected;
    }
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
    EXPECT_EQ(probe["chapters.chapter.0.start_time"], "0.500000");
    EXPECT_EQ(probe["chapters.chapter.0.end_time"], "2.000000");
    const ToolResult extract =
        RunTool({"mkvextract", path, "attachments", "1:" + TestOutputPath("bild.png")});
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    EXPECT_TRUE(sessionstreams::ReadFile(TestOutputPath("bild.png")) == (Bytes{1, 2, 3, 4, 5}));
}

} // namespace
