/*
 * Turns messages into trace lines and hands them to the debugger, the trace file or both.
 * TraceReport formats a message and passes it to TraceWrite, which builds the prefix and picks the
 * outputs by the bits of g_traceFlags. Stamps come from state shared by all lines of the module,
 * so each one depends on the first and on the one before. CStopwatch serves both as the time base
 * of those stamps and as a timer whose Finish reports through TraceReport.
 */
#include "support/trace.h"

#include "support/tracefile.h"
#include "support/tracenames.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

DWORD g_traceFlags = TRACE_RESERVED;

namespace {

constexpr size_t kLineSize = 2048;
// Counts the terminating null, so a prefix holds 49 characters at most.
constexpr size_t kPrefixSize = 50;
constexpr LONGLONG kMsPerDay = 86400000;

// Time stamps of this module: the local time captured at the first stamped line, advanced
// by the time base's elapsed time for the later lines.
struct StampState {
    bool firstLine = true;
    LONGLONG previous = -1; // ms of the day of the last stamp
    SYSTEMTIME captured{};
};
StampState g_stamps;
CStopwatch g_timeBase;

// Appends the time stamp: "hh:mm:ss.mmm: ", or "+Nd hh:mm:ss.mmm: " past a day, with a blank
// line first when more than 100 ms passed since the previous stamp.
void AppendStamp(char* prefix, size_t* used) {
    LONGLONG msOfDay = 0;
    if (g_stamps.firstLine) {
        GetLocalTime(&g_stamps.captured);
        // Only Restart is called on this stopwatch, so its frequency stays 0 and Elapsed works
        // from the tick count.
        g_timeBase.Restart();
        g_stamps.firstLine = false;
    }
    const SYSTEMTIME& t = g_stamps.captured;
    // The sum is not wrapped at midnight. A first line at 23:59:30.000 gives 86370000; 45 seconds
    // later the sum is 86415000, which splits into 1 day and 15000 ms and prints as "+1d
    // 00:00:15.000: ".
    msOfDay = ((static_cast<LONGLONG>(t.wHour) * 60 + t.wMinute) * 60 + t.wSecond) * 1000 +
              t.wMilliseconds + g_timeBase.Elapsed();
    // The initial -1 keeps the first stamp from getting a blank line. For the trace file,
    // AppendLines later makes this lone line feed a full line ending.
    if (g_stamps.previous >= 0 && msOfDay - g_stamps.previous > 100 && *used + 1 < kPrefixSize) {
        prefix[(*used)++] = '\n';
        prefix[*used] = 0;
    }
    const LONGLONG days = msOfDay / kMsPerDay;
    const LONGLONG inDay = msOfDay % kMsPerDay;
    const int hours = static_cast<int>(inDay / 3600000) % 24;
    const int minutes = static_cast<int>(inDay / 60000 % 60);
    const int seconds = static_cast<int>(inDay / 1000 % 60);
    const int ms = static_cast<int>(inDay % 1000);
    int n = 0;
    if (msOfDay > kMsPerDay) {
        n = std::snprintf(prefix + *used, kPrefixSize - *used,
                          "+%dd %02d:%02d:%02d.%03d: ", static_cast<int>(days), hours, minutes,
                          seconds, ms);
    } else {
        n = std::snprintf(prefix + *used, kPrefixSize - *used, "%02d:%02d:%02d.%03d: ", hours,
                          minutes, seconds, ms);
    }
    // snprintf returns the length it wanted, which can exceed the space left, so the length really
    // stored is measured.
    if (n > 0) {
        *used = std::strlen(prefix);
    }
    g_stamps.previous = msOfDay;
}

void Append(char* prefix, size_t* used, const char* format, unsigned long long value) {
    if (*used < kPrefixSize) {
        std::snprintf(prefix + *used, kPrefixSize - *used, format, value);
        *used = std::strlen(prefix);
    }
}

} // namespace

void TraceReport(const char* format, ...) {
    if ((g_traceFlags & TRACE_REPORT) == 0 || format == nullptr) {
        return;
    }
    char message[kLineSize];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 2047 characters and still ends in a null.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    TraceWrite(message);
}

void TraceWrite(const char* message) {
    if (message == nullptr) {
        return;
    }
    // One copy of the switches serves the whole call, so prefix and outputs agree even if the word
    // changes meanwhile.
    const DWORD flags = g_traceFlags;
    char prefix[kPrefixSize] = {};
    size_t used = 0;
    const char* rest = message;
    if (*rest == '\n') {
        // One line break per leading line feed, as many as the prefix holds.
        while (*rest == '\n' && used + 3 <= kPrefixSize) {
            // The loop bound leaves room for the null: 24 pairs make 48 characters, and any
            // further line feeds stay in the message text.
            prefix[used++] = '\r';
            prefix[used++] = '\n';
            ++rest;
        }
        if ((flags & TRACE_TIME) != 0) {
            AppendStamp(prefix, &used);
        }
        if ((flags & TRACE_HANDLES) != 0) {
            DWORD count = 0;
            const long long handles = GetProcessHandleCount(GetCurrentProcess(), &count)
                                          ? static_cast<long long>(count)
                                          : -1;
            char text[16];
            std::snprintf(text, sizeof(text), "%4lld ", handles);
            // The count goes in whole or not at all; -1 stands for a failed query.
            if (used + std::strlen(text) < kPrefixSize) {
                std::strcat(prefix, text);
                used = std::strlen(prefix);
            }
        }
        if ((flags & TRACE_THREAD) != 0) {
            Append(prefix, &used, "%08llx: ", GetCurrentThreadId());
        }
    }
    char line[kLineSize];
    std::snprintf(line, sizeof(line), "%s%s", prefix, rest);
    if ((flags & TRACE_DEBUGGER) != 0) {
        OutputDebugStringA(line);
    }
    if ((flags & TRACE_FILE) != 0) {
        TraceFileAppend(line);
    } else if ((flags & TRACE_DEBUGGER) != 0) {
        Sleep(0); // let a debugger that reads the output keep up
    }
}

const char* TraceErrorName(HRESULT hr) {
    static char s_socketText[100];
    static char s_otherText[100];
    if ((g_traceFlags & TRACE_REPORT) == 0) {
        return "";
    }
    const uint32_t code = static_cast<uint32_t>(hr);
    // These are Win32-facility codes whose low word runs from 10000 to 11999. For 0x80072746 the
    // low word is 10054, and that alone is looked up in the socket table.
    if (code >= 0x80072710u && code <= 0x80072EDFu) {
        const uint32_t low = code & 0xFFFFu;
        if (const char* text = LookUpTraceName(SocketNameTable(), low)) {
            return text;
        }
        std::snprintf(s_socketText, sizeof(s_socketText), "Unknown Winsock error (%d=0x%08X)",
                      static_cast<int>(low), low);
        return s_socketText;
    }
    // The offset is shown as a negative number: 0x8005F003 gives -3. The buffer is the one the
    // hexadecimal fallback below uses, so either result overwrites the other.
    if (code >= 0x8005F000u && code <= 0x8005FFFFu) {
        std::snprintf(s_otherText, sizeof(s_otherText), "Corvisto Raster Error (%d)",
                      static_cast<int>(0x8005F000u - static_cast<int64_t>(code)));
        return s_otherText;
    }
    if (const char* text = LookUpTraceName(HResultNameTable(), code)) {
        return text;
    }
    std::snprintf(s_otherText, sizeof(s_otherText), "0x%08X", code);
    return s_otherText;
}

CStopwatch::CStopwatch()
    : m_label(nullptr), m_threshold(0), m_frequency(0), m_startCount(-1), m_startTick(0), m_text() {
}

CStopwatch::~CStopwatch() {
    std::free(m_label);
}

// The old label goes first, so when the copy fails the stopwatch has no label, keeps its earlier
// start time and Finish reports nothing.
HRESULT CStopwatch::Start(const char* label, LONG thresholdMs) {
    std::free(m_label);
    m_label = nullptr;
    if (label != nullptr) {
        const size_t size = std::strlen(label) + 1;
        m_label = static_cast<char*>(std::malloc(size));
        if (m_label == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(m_label, label, size);
    }
    m_threshold = thresholdMs;
    // The counter's frequency is fixed while the system runs, so one successful query is enough.
    if (m_frequency == 0) {
        LARGE_INTEGER frequency{};
        if (QueryPerformanceFrequency(&frequency)) {
            m_frequency = frequency.QuadPart;
        }
    }
    return Restart();
}

HRESULT CStopwatch::Restart() {
    // The tick count is taken every time, so Elapsed has a start to fall back on when the counter
    // fails.
    m_startTick = GetTickCount();
    LARGE_INTEGER count{};
    if (!QueryPerformanceCounter(&count)) {
        m_startCount = -1;
        return HRESULT_FROM_WIN32(GetLastError());
    }
    m_startCount = count.QuadPart;
    return S_OK;
}

LONGLONG CStopwatch::Elapsed() const {
    LARGE_INTEGER now{};
    if (m_frequency > 0 && m_startCount != -1 && QueryPerformanceCounter(&now)) {
        // At 10000000 counts a second, 25000000 counts give 2500 ms. The cap, about 24.8 days,
        // keeps the result within the int that FormatElapsed casts to.
        const LONGLONG ms = (now.QuadPart - m_startCount) * 1000 / m_frequency;
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : ms;
    }
    // Unsigned subtraction survives the tick count's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    return static_cast<DWORD>(GetTickCount() - m_startTick);
}

// 7 gives "007ms" and 1234 gives "1.234s".
void FormatElapsed(LONGLONG ms, char* text, size_t size) {
    if (ms < 1000) {
        std::snprintf(text, size, "%03dms", static_cast<int>(ms));
    } else {
        std::snprintf(text, size, "%d.%03ds", static_cast<int>(ms / 1000),
                      static_cast<int>(ms % 1000));
    }
}

void CStopwatch::Finish() {
    if (m_label != nullptr) {
        const LONGLONG elapsed = Elapsed();
        if (elapsed > m_threshold) {
            FormatElapsed(elapsed, m_text, sizeof(m_text));
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif
            // The label is the caller's format for the elapsed time.
            TraceReport(m_label, m_text);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
        }
    }
    // Without its label, a second Finish does nothing until Start supplies a new one.
    std::free(m_label);
    m_label = nullptr;
}
