// The diagnostic trace log: printf-style messages to the debugger and to a trace file that
// every module of the process carrying this facility shares, with optional time stamps,
// handle counts and thread IDs; symbolic names of HRESULT codes; and a stopwatch. One switch
// word governs it, and its built-in value switches every output off, so as built nothing is
// ever written, and no file, shared memory or timer is made.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Switch bits of g_traceFlags.
enum : DWORD {
    TRACE_FILE = 0x01,     // append lines to the trace file
    TRACE_TIME = 0x02,     // prefix lines with the local time of day
    TRACE_THREAD = 0x04,   // prefix lines with the calling thread's ID
    TRACE_REPORT = 0x08,   // TraceReport formats and emits; TraceErrorName translates
    TRACE_RESERVED = 0x10, // no effect
    TRACE_HANDLES = 0x20,  // prefix lines with the process's open-handle count
    TRACE_DEBUGGER = 0x40, // send lines to the debugger
};

// The switch word; built in as 0x10, which enables no output.
extern DWORD g_traceFlags;

// With TRACE_REPORT set and a format: formats the message (2048 bytes at most) and passes it
// to TraceWrite.
void TraceReport(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// Emits one message. One that starts with line feeds starts new lines: each becomes a
// carriage return and line feed, followed by the prefix that the switch bits ask for.
void TraceWrite(const char* message);
// The symbolic name of an HRESULT (an empty text without TRACE_REPORT). The formatted
// results live in per-module buffers that the next call of the same kind overwrites.
const char* TraceErrorName(HRESULT hr);

// Times an operation and, when it took longer than a threshold, reports it.
class CStopwatch {
public:
    CStopwatch();
    ~CStopwatch();
    CStopwatch(const CStopwatch&) = delete;
    CStopwatch& operator=(const CStopwatch&) = delete;

    // Copies the label (a format with one %s for the elapsed time; null: none) and starts.
    // E_OUTOFMEMORY when the label cannot be copied; the last Win32 error when the counter
    // cannot be read (the tick count then serves).
    HRESULT Start(const char* label, LONG thresholdMs);
    // Milliseconds since the start.
    LONGLONG Elapsed() const;
    HRESULT Restart();
    // Reports the label with the elapsed time ("%03dms" below a second, "%d.%03ds" from one
    // on) when it exceeds the threshold, then frees the label.
    void Finish();

private:
    char* m_label;
    LONG m_threshold;
    LONGLONG m_frequency;
    LONGLONG m_startCount; // -1: the counter could not be read
    DWORD m_startTick;
    char m_text[50];
};

// For tests: the elapsed-time text that Finish reports for this many milliseconds.
void FormatElapsed(LONGLONG ms, char* text, size_t size);
