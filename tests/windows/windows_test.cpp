// The Windows suite, run from Linux: the mingw-w64 builds of the DLL and of the suite's
// program (tests/windows/runner) under Wine, in a prefix of the build's own. Each test runs
// one scenario of the program for one build (the parameter: win32 or win64) and judges the
// file it wrote exactly as the Linux suite judges its own: ffprobe, ffmpeg frame and sound
// checksums against the sources, mkvinfo and mkvextract.
//
// The environment comes from CTest (tests/windows/CMakeLists.txt): ZR_WINE_PREFIX, and for
// each build ZR_WINDOWS_<ARCH>_DIR, its build folder.
#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/segmentchecks.h"
#include "common/sessionchecks.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sessionstreams;

std::string Env(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : value;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The folder of one build's DLL and program.
std::string BuildDir(const std::string& arch) {
    return Env("ZR_WINDOWS_" + Upper(arch) + "_DIR");
}

// The same file as a Windows program under Wine names it (Wine's drive Z: is /).
std::string WinePath(const std::string& path) {
    std::string wine = "Z:" + path;
    for (char& c : wine) {
        c = c == '/' ? '\\' : c;
    }
    return wine;
}

// Runs a Windows program under Wine in the suite's prefix: no debug output, no crash dialog
// (a crash fails at once instead of waiting for winedbg), a time limit. Its output goes
// through a file: Wine's own processes (the wineserver, services) inherit what the program
// writes to and could keep a pipe open long after the program is gone.
ToolResult Wine(const std::vector<std::string>& args, int timeoutSeconds = 90) {
    static int calls = 0;
    const std::string log = TestOutputPath("wine-" + std::to_string(++calls) + ".log");
    std::vector<std::string> command = {"sh",
                                        "-c",
                                        "exec \"$@\" >\"$0\" 2>&1 </dev/null",
                                        log,
                                        "env",
                                        "WINEPREFIX=" + Env("ZR_WINE_PREFIX"),
                                        "WINEDEBUG=-all",
                                        "WINEDLLOVERRIDES=winedbg.exe=d;mscoree,mshtml=",
                                        "wine"};
    command.insert(command.end(), args.begin(), args.end());
    ToolResult result = RunTool(command, timeoutSeconds);
    // What the program wrote, then what RunTool noted (a time limit, a signal).
    std::ifstream in(log, std::ios::binary);
    result.output.insert(result.output.begin(), std::istreambuf_iterator<char>(in),
                         std::istreambuf_iterator<char>());
    return result;
}

// Registers or unregisters one build's DLL with Wine's regsvr32, as an installer would.
void Regsvr32(const std::string& arch, bool unregister) {
    std::vector<std::string> args = {"regsvr32", "/s"};
    if (unregister) {
        args.push_back("/u");
    }
    args.push_back(WinePath(BuildDir(arch) + "/ZRMkvSink.dll"));
    const ToolResult result = Wine(args);
    EXPECT_EQ(result.exitCode, 0) << arch << (unregister ? " unregistration" : " registration")
                                  << ":\n"
                                  << result.output;
}

// Runs one scenario of the suite's program; it must report every check passed.
void RunScenario(const std::string& arch, const std::string& scenario, const std::string& output) {
    const std::string program = BuildDir(arch) + "/tests/windows/runner/zrwinsuite.exe";
    const ToolResult result =
        Wine({program, scenario, WinePath(std::string(ZR_SOURCE_DIR) + "/tests/mf/fixtures/"),
              WinePath(output)});
    EXPECT_EQ(result.exitCode, 0) << arch << " " << scenario << ":\n" << result.output;
    EXPECT_NE(result.output.find(scenario + ": "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find(" checks, 0 failed"), std::string::npos) << result.output;
}

// Both DLLs registered with regsvr32 side by side: each build's program makes the class
// through the registry and reaches CreateMKVSink through IZRMFMkvSink (directly and through
// IDispatch, from the registered type library). Unregistering the 64-bit DLL removes its
// class key and its win64 type library entry and leaves the 32-bit registration working;
// unregistering the 32-bit one then leaves nothing. Both are registered again at the end,
// for the session tests that follow (this test is their CTest fixture).
TEST(WindowsRegistration, BothBuildsRegisterUnregisterAndRegisterAgain) {
    for (const char* tool : {"wine", "ffmpeg"}) {
        ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
    }
    ASSERT_FALSE(Env("ZR_WINE_PREFIX").empty());
    const std::string output = TestOutputPath("registered.mkv");
    for (const char* arch : {"win32", "win64"}) {
        Regsvr32(arch, false);
    }
    for (const char* arch : {"win32", "win64"}) {
        RunScenario(arch, "registered", output);
    }
    Regsvr32("win64", true);
    RunScenario("win64", "unregistered", output);
    RunScenario("win32", "registered", output);
    Regsvr32("win32", true);
    for (const char* arch : {"win32", "win64"}) {
        RunScenario(arch, "nothing-registered", output);
    }
    for (const char* arch : {"win32", "win64"}) {
        Regsvr32(arch, false);
        RunScenario(arch, "registered", output);
    }
}

class WindowsSuite : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        m_arch = GetParam();
        ASSERT_FALSE(BuildDir(m_arch).empty()) << "CTest names the builds";
        ASSERT_FALSE(Env("ZR_WINE_PREFIX").empty());
        for (const char* tool : {"wine", "ffmpeg", "ffprobe", "mkvinfo", "mkvextract"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
        ASSERT_TRUE(GetFixtures().ok) << GetFixtures().problem;
    }

    std::string Output(const std::string& name) const { return TestOutputPath(name); }

    std::string m_arch;
};

// The GUIDs the codec layer spells out for itself are the values Windows' headers give them.
TEST_P(WindowsSuite, CodecGuidsAreThePlatformsOwn) {
    RunScenario(m_arch, "guids", Output("guids.none"));
}

// The whole session: H.264, AAC and UTF-8 subtitles, judged as
// the Linux suite's own session. Under Wine this is where the platform's format conversions
// (an aborting stub for H.264, E_NOTIMPL for AAC) and its file stream that cannot truncate
// stopped the sink.
TEST_P(WindowsSuite, SessionFileHoldsEveryTrack) {
    const std::string path = Output("session.mkv");
    RunScenario(m_arch, "session", path);
    ExpectFileHolds(path, GetFixtures().whole);
}

// A byte stream that cannot be written, and a file stream that cannot truncate a file that
// already holds bytes: the host gets MEError with the failure on every stream (the program
// checks the events), and the old file is left as it was.
TEST_P(WindowsSuite, FailingByteStreamReachesTheHostAsMEError) {
    const std::string path = Output("failing.mkv");
    RunScenario(m_arch, "failing", path);
    const Bytes stale = ReadFile(path + ".stale");
    ASSERT_EQ(stale.size(), 64u);
    EXPECT_EQ(stale[0], 1);
    EXPECT_EQ(stale[2], 3);
}

// A byte stream that cannot seek: the live form, with a Segment of unknown size, judged as
// the Linux suite's live session.
TEST_P(WindowsSuite, LiveFileOnAByteStreamThatCannotSeek) {
    const std::string path = Output("live.mkv");
    RunScenario(m_arch, "live", path);
    const std::vector<EbmlElement> top = ReadElements(ReadFile(path));
    ASSERT_EQ(top.size(), 2u);
    EXPECT_TRUE(top[1].unknownSize);
    ExpectFileHolds(path, GetFixtures().whole, true);
}

// Stop and start again without finalization: on a byte stream that truncates, the second
// run's file from byte 0, and nothing of the first.
TEST_P(WindowsSuite, RestartWritesANewFileFromByteZero) {
    const std::string path = Output("restart.mkv");
    RunScenario(m_arch, "restart", path);
    const Bytes bytes = ReadFile(path);
    bool complete = false;
    const std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].id, MkvId::EBML);
    EXPECT_EQ(top[1].id, MkvId::Segment);
    EXPECT_FALSE(top[1].unknownSize);
    EXPECT_TRUE(complete);
    ExpectFileHolds(path, GetFixtures().second);
}

// Deliveries on a thread per stream, table reads on another, the clock on its own and the
// end on the work queue: every track decodes to exactly the sound that was delivered.
TEST_P(WindowsSuite, ConcurrentDeliveriesLoseNothing) {
    const std::string path = Output("concurrency.mkv");
    RunScenario(m_arch, "concurrency", path);
    EXPECT_EQ(Probe({"-show_entries", "stream=codec_name", "-of", "csv=p=0", path}),
              "pcm_s16le\npcm_s16le\npcm_s16le\n");
    for (int track = 1; track <= 3; ++track) {
        SCOPED_TRACE("track " + std::to_string(track));
        const Bytes raw = ReadFile(path + ".track" + std::to_string(track) + ".raw");
        ASSERT_FALSE(raw.empty());
        const ToolResult decoded =
            RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map",
                     "0:a:" + std::to_string(track - 1), "-f", "s16le", "-"});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
        EXPECT_TRUE(decoded.output.size() == raw.size() &&
                    std::equal(raw.begin(), raw.end(), decoded.output.begin(),
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << "decoded " << decoded.output.size() << " bytes, delivered " << raw.size();
    }
    const ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
}

// The Sink Writer over the sink: the writer adds the stream sinks with their types and
// delivers every sample; the file holds all of them, and the title a host gave the sink
// through the writer.
TEST_P(WindowsSuite, SinkWriterDeliversEverySample) {
    const std::string path = Output("sinkwriter.mkv");
    RunScenario(m_arch, "sinkwriter", path);
    ExpectFileHolds(path, GetFixtures().whole);
    // The title set through the writer's GetServiceForStream, on the sink's IZRMFMkvSegment.
    EXPECT_EQ(ProbeChaptersAndFormat(path)["format.tags.title"], "Sink Writer");
}

// The second automation interface from QueryInterface on the media sink and by name
// through IDispatch (the registered type library under Wine's oleaut32): the title, chapters
// before, during and after the samples, two attachments and tags, judged as the Linux
// suite's session.
TEST_P(WindowsSuite, SegmentInterfaceByQueryAndByName) {
    const std::string path = Output("segment.mkv");
    RunScenario(m_arch, "segment", path);
    std::ifstream plan(path + ".plan");
    long long nowMs = -1;
    long long firstMs = 0;
    ASSERT_TRUE(plan >> nowMs >> firstMs) << "the program says when its chapters were";
    ExpectFileHoldsSegment(path, segmentsession::PlanFor(GetFixtures().whole, nowMs, -firstMs));
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsSuite, ::testing::Values("win32", "win64"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

} // namespace
