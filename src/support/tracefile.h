// The trace file of the trace log (switch bit 0x01): lines are gathered in the process's one
// trace context and written to the file by a timer. Used by TraceWrite.
#pragma once

#include "platform/platform.h"

// Appends the line to the pending text (line endings become CR LF), attaching this module to
// the process's context and starting the flush timer on first use. Without a context the
// line is dropped.
void TraceFileAppend(const char* line);
// Writes what is pending, stops this module's flush timer and lets go of the context (the
// last module frees it). Module teardown does this; it may be called before.
void TraceFileDetach();
// Replaces the trace file's path, built in as "c:\VELTTrace.txt" on Windows and
// /tmp/VELTTrace.txt elsewhere (a failed open may redirect it once into a folder of that
// name), for tests and diagnostic runs; takes effect for modules that have not attached yet.
void SetTraceFilePath(const WCHAR* path);
