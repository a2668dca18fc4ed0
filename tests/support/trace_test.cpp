// The trace log: silent as built; the line prefixes and the debugger output; the trace file
// with its pending text, flush timer and path fix-up; the stopwatch; the HRESULT names.
#include "support/trace.h"
#include "support/tracefile.h"
#include "support/tracenames.h"

#include "common/outsidereader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

// Sets the switch word for one test and restores the built-in value.
class TraceTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so the file and the global flags of one test do not carry
    // over into the next.
    void TearDown() override {
        TraceFileDetach();
        g_traceFlags = TRACE_RESERVED;
    }
    static std::string Debugger(const char* message) {
        testing::internal::CaptureStderr();
        // The message goes in as an argument, so percent signs in it are not read as formats.
        TraceReport("%s", message);
        return testing::internal::GetCapturedStderr();
    }
    static void UseFile(const std::string& path) {
        // Each byte becomes one 16-bit unit, which is right for ASCII paths only. The cast relies
        // on WCHAR being 16 bits wide.
        const std::u16string wide(path.begin(), path.end());
        SetTraceFilePath(reinterpret_cast<const WCHAR*>(wide.c_str()));
    }
    static std::string Read(const std::string& path) {
        // Binary mode keeps CR LF pairs as written. A missing file reads as an empty string, which
        // the polling loop below relies on.
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

bool Exists(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0;
}

TEST_F(TraceTest, BuiltInSwitchIsSilent) {
    ASSERT_EQ(g_traceFlags, 0x10u);
    const std::string path = TestOutputPath("silent.txt");
    UseFile(path);
    testing::internal::CaptureStderr();
    TraceReport("\nZ_RegisterTypeLibrary: LoadTypeLib failed 0x%08x", 0x80029C4Au);
    TraceWrite("\nwritten");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_STREQ(TraceErrorName(E_FAIL), "");
    // Detaching writes out pending text, so a file would exist by now if anything had been queued.
    TraceFileDetach();
    EXPECT_FALSE(Exists(path));
}

TEST_F(TraceTest, LeadingLineFeedsStartPrefixedLines) {
    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER;
    EXPECT_EQ(Debugger("abc"), "abc");
    EXPECT_EQ(Debugger("\nabc"), "\r\nabc");
    // Each leading line feed becomes CR LF, but the trailing one passes unchanged.
    EXPECT_EQ(Debugger("\n\nabc\n"), "\r\n\r\nabc\n");
    // Without TRACE_REPORT nothing is formatted.
    g_traceFlags = TRACE_DEBUGGER;
    EXPECT_EQ(Debugger("abc"), "");

    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER | TRACE_THREAD;
    char thread[16];
    std::snprintf(thread, sizeof(thread), "%08x: ", static_cast<unsigned>(GetCurrentThreadId()));
    EXPECT_EQ(Debugger("\nabc"), std::string("\r\n") + thread + "abc");
    // Text without a leading line feed continues the current line and gets no prefix.
    EXPECT_EQ(Debugger("abc"), "abc");

    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER | TRACE_HANDLES | TRACE_THREAD;
    // The handle count varies from run to run, so only its form is checked. It stands before the
    // thread id, and one colon ends the whole prefix.
    EXPECT_TRUE(std::regex_match(Debugger("\nabc"), std::regex("\r\n *[0-9]+ [0-9a-f]{8}: abc")));
}

TEST_F(TraceTest, TimeStampsMarkPausesWithABlankLine) {
    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER | TRACE_TIME;
    const std::regex stamp("\r\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}: first");
    EXPECT_TRUE(std::regex_match(Debugger("\nfirst"), stamp));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const std::string second = Debugger("\nsecond");
    // The pause shows as a bare line feed between the CR LF and the stamp.
    EXPECT_TRUE(std::regex_match(
        second, std::regex("\r\n\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}: second")))
        << second;
    // Right after, no pause: no blank line.
    const std::string third = Debugger("\nthird");
    EXPECT_TRUE(std::regex_match(
        third, std::regex("\r\n[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}: third")))
        << third;
}

TEST_F(TraceTest, FileGetsTheLinesWithCrLfAfterAByteOrderMark) {
    g_traceFlags = TRACE_REPORT | TRACE_FILE;
    const std::string path = TestOutputPath("trace.txt");
    UseFile(path);
    TraceReport("\nfirst %d", 1);
    // With no leading line feed this joins "first 1". The lone CR becomes CR LF, while the
    // existing CR LF stays as it is.
    TraceReport("line\rsecond\r\nthird");
    // The flush timer writes within about half a second.
    for (int i = 0; i < 300 && Read(path).empty(); ++i) {
        // Up to 300 rounds of 10 ms give the timer about three seconds before the comparison
        // fails.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(Read(path), "\xEF\xBB\xBF\r\nfirst 1line\r\nsecond\r\nthird");
    TraceReport("\nlast");
    TraceFileDetach();
    // Detach writes the last line without waiting for the timer, and the second write adds no
    // further byte order mark.
    EXPECT_EQ(Read(path), "\xEF\xBB\xBF\r\nfirst 1line\r\nsecond\r\nthird\r\nlast");
}

TEST_F(TraceTest, AFolderAtTheFilesPathTakesTheFile) {
    g_traceFlags = TRACE_REPORT | TRACE_FILE;
    const std::string folder = TestOutputPath("VELTTrace.txt");
    // A folder now occupies the path where the trace file should go.
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    UseFile(folder);
    TraceReport("\ninside");
    TraceFileDetach();
    EXPECT_EQ(Read(folder + "/VELTTrace.txt"), "\xEF\xBB\xBF\r\ninside");
}

TEST_F(TraceTest, StopwatchReportsOnlyPastItsThreshold) {
    char text[50];
    // From 1000 ms on the text is in seconds with three decimals; below that it is milliseconds
    // padded to three digits.
    FormatElapsed(1234, text, sizeof(text));
    EXPECT_STREQ(text, "1.234s");
    FormatElapsed(999, text, sizeof(text));
    EXPECT_STREQ(text, "999ms");
    FormatElapsed(7, text, sizeof(text));
    EXPECT_STREQ(text, "007ms");

    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER;
    CStopwatch watch;
    // The elapsed text fills the %s, and the number is the threshold in milliseconds that Finish
    // compares with.
    ASSERT_EQ(watch.Start("\nslow: %s", 10), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_GE(watch.Elapsed(), 30);
    testing::internal::CaptureStderr();
    watch.Finish();
    // Accepts 030 to 999 ms, as a busy machine may sleep well past the 30 ms asked for.
    EXPECT_TRUE(std::regex_match(testing::internal::GetCapturedStderr(),
                                 std::regex("\r\nslow: 0[3-9][0-9]ms|\r\nslow: [1-9][0-9]{2}ms")));
    // The same stopwatch is started again, now with a threshold of one minute that this run does
    // not reach.
    ASSERT_EQ(watch.Start("\nfast: %s", 60000), S_OK);
    testing::internal::CaptureStderr();
    watch.Finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(TraceTest, ErrorNames) {
    g_traceFlags = TRACE_REPORT;
    // In the Winsock rows the low 16 bits are the socket code: 0x80072EDF gives 0x2EDF, which is
    // 11999. The codes 10000 and 11999 lie below and above the socket table, so they get the
    // "Unknown" text. Other codes without a name come back as hex.
    const struct {
        uint32_t code;
        const char* text;
    } cases[] = {
        {0x80072746u, "WSAECONNRESET = Connection reset by peer"},
        {0x80072EDFu, "Unknown Winsock error (11999=0x00002EDF)"},
        {0x80072710u, "Unknown Winsock error (10000=0x00002710)"},
        {0x8005F005u, "Corvisto Raster Error (-5)"},
        {0x8005F000u, "Corvisto Raster Error (0)"},
        {0x80001234u, "0x80001234"},
        {0x00000000u, "S_OK"},
        {0xC00D9C42u, "MF_E_CLOCK_STATE_ALREADY_SET - the clock is already in this state"},
        {0xC00D9C43u, "0xC00D9C43"},
    };
    for (const auto& c : cases) {
        // The rows hold unsigned codes because HRESULT is signed and failure codes have the top
        // bit set.
        EXPECT_STREQ(TraceErrorName(static_cast<HRESULT>(c.code)), c.text) << std::hex << c.code;
    }
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // description open.
    EXPECT_EQ(std::string(TraceErrorName(E_FAIL)).rfind("E_FAIL", 0), 0u);
}

// The lookups bisect, so every table must be in unsigned order; then every row is found.
TEST(TraceNames, TablesAreOrderedAndEveryRowIsFound) {
    for (const TraceNameTable& table : {HResultNameTable(), SocketNameTable()}) {
        ASSERT_GT(table.count, 2u);
        for (size_t i = 0; i < table.count; ++i) {
            if (i > 0) {
                // Strictly less, so a duplicate code fails as well. Signed order would put codes
                // from 0x80000000 up before S_OK and mislead the bisection.
                EXPECT_LT(table.rows[i - 1].code, table.rows[i].code) << table.rows[i].text;
            }
            EXPECT_EQ(LookUpTraceName(table, table.rows[i].code), table.rows[i].text);
            if (i > 0 && table.rows[i].code - table.rows[i - 1].code > 1) {
                // Only where two neighbours leave a gap is the code just below a row certain to
                // have no name.
                EXPECT_EQ(LookUpTraceName(table, table.rows[i].code - 1), nullptr);
            }
        }
        // One past the last row covers the upper end of the search.
        EXPECT_EQ(LookUpTraceName(table, table.rows[table.count - 1].code + 1), nullptr);
    }
    // This table is keyed by the bare socket code, not by the whole HRESULT.
    EXPECT_EQ(SocketNameTable().rows[0].code, 10004u);
    EXPECT_EQ(SocketNameTable().rows[SocketNameTable().count - 1].code, 11031u);
}

} // namespace
