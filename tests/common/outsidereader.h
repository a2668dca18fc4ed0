// Runs readers that no one here wrote (mkvinfo, ffprobe, ffmpeg, mkvextract) on files the
// tests produce, and gives back their exit code and output.
#pragma once

#include "common/hex.h"

#include <map>
#include <string>
#include <vector>

struct ToolResult {
    int exitCode = -1;  // the program's exit status; -1 when it could not be run or was killed
    std::string output; // standard output followed by standard error
};

// Runs args[0] (looked up on PATH) with the other arguments, under the C.UTF-8 locale and a
// time limit in seconds. Arguments are passed as they are, never through a shell. A Matroska
// file that mkvinfo is asked to read (the last argument) is judged by the structure check as
// well (common/structurecheck.h): each broken element rule is a test failure.
ToolResult RunTool(const std::vector<std::string>& args, int timeoutSeconds = 120);

// Whether a program of that name is on PATH.
bool ToolAvailable(const std::string& name);

// The running test's own scratch folder in the build tree (made empty the first time the
// test program asks for it), and a path for a file in it.
std::string TestFolder();
std::string TestOutputPath(const std::string& fileName);

// A source that several tests read, made by a script under tests/ that takes the file to
// write: the one the test run made beforehand into the build's source folder (a CTest
// fixture), or, for a test run by itself, one the script makes in the test's own folder.
// Empty (after a test failure with the script's output) when it cannot be made.
std::string SharedSource(const std::string& fileName, const std::string& script);

// Writes bytes to path, replacing the file; false on any failure.
bool WriteFileBytes(const std::string& path, const Bytes& bytes);

// The non-empty lines of a reader's output, in order.
std::vector<std::string> NonEmptyLines(const std::string& text);

// ffprobe -v error with `arguments` (which ask for -of flat): each key with its value, quotes
// taken off. A failing ffprobe fails the test.
std::map<std::string, std::string> ProbeFlat(const std::vector<std::string>& arguments);
