/*
 * Runs external programs for tests, collects their output under a time limit, and gives each test
 * a folder for its files. The other helpers build on these two: SharedSource runs a script that
 * writes into the test's folder, and ProbeFlat turns ffprobe's output into a map. Problems with a
 * tool are reported in ToolResult, while SharedSource and ProbeFlat also record test failures.
 */
#include "common/outsidereader.h"

#include "common/structurecheck.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef ZR_TEST_OUTPUT_DIR
// Without definitions from the build, these folders are relative to the working directory.
#define ZR_TEST_OUTPUT_DIR "."
#endif
#ifndef ZR_TEST_SOURCE_DIR
#define ZR_TEST_SOURCE_DIR "."
#endif
#ifndef ZR_SOURCE_DIR
#define ZR_SOURCE_DIR "."
#endif

namespace {

// The same look-up that execvp would do, so that ToolAvailable and RunTool agree.
std::string FindOnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    // The <= lets an empty last entry count: "/bin:" is searched as /bin and then the current
    // directory.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat info;
        // Directories can pass the X_OK check as well, so only regular files are accepted.
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// Monotonic time, so that setting the system clock does not shift a deadline.
double Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

} // namespace

bool ToolAvailable(const std::string& name) {
    return !FindOnPath(name).empty();
}

ToolResult RunTool(const std::vector<std::string>& args, int timeoutSeconds) {
    ToolResult result;
    if (args.empty()) {
        return result;
    }
    // Where the suite has mkvinfo read a file, it judges the file's elements too.
    if (args[0] == "mkvinfo" && args.size() > 1 && args.back()[0] != '-') {
        std::FILE* file = std::fopen(args.back().c_str(), "rb");
        unsigned char magic[4] = {0, 0, 0, 0};
        // Only files starting with the EBML header ID are judged; a missing or short file goes
        // straight to the tool.
        const bool matroska = file != nullptr && std::fread(magic, 1, 4, file) == 4 &&
                              magic[0] == 0x1A && magic[1] == 0x45 && magic[2] == 0xDF &&
                              magic[3] == 0xA3;
        if (file != nullptr) {
            std::fclose(file);
        }
        if (matroska) {
            ExpectFileWellFormed(args.back());
        }
    }
    std::string program = FindOnPath(args[0]);
    if (program.empty()) {
        result.output = args[0] + ": not found on PATH";
        return result;
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        result.output = "pipe failed";
        return result;
    }
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    // execv needs a null pointer to end the list. The other entries point into args, which stays
    // alive throughout the call.
    argv.push_back(nullptr);

    pid_t child = fork();
    if (child < 0) {
        close(pipeFds[0]);
        close(pipeFds[1]);
        result.output = "fork failed";
        return result;
    }
    if (child == 0) {
        // With empty input, a tool that reads stdin sees the end at once instead of waiting on the
        // test's terminal.
        int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0) {
            dup2(devNull, 0);
        }
        // Both output streams share the pipe, so error messages end up in result.output too.
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // Readers translate their messages; tests match the English ones, and UTF-8 text
        // must come out as it is.
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("LANGUAGE", "C", 1);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    // The parent's copy of the write end must go, or read would never report the end of output.
    close(pipeFds[1]);

    double deadline = Now() + timeoutSeconds;
    bool killed = false;
    char buffer[4096];
    for (;;) {
        double left = deadline - Now();
        if (left <= 0) {
            kill(child, SIGKILL);
            killed = true;
            break;
        }
        pollfd fd = {pipeFds[0], POLLIN, 0};
        // Adding 1 rounds up: with 0.4 ms left the cast gives 0, which would make poll return at
        // once and the loop spin.
        int ready = poll(&fd, 1, static_cast<int>(left * 1000) + 1);
        // An interrupted poll goes round again; left is recomputed, so the limit still holds.
        if (ready < 0) {
            continue;
        }
        if (ready == 0) {
            continue;
        }
        ssize_t got = read(pipeFds[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break; // end of output: the program closed its side
        }
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    int status = 0;
    // Collects the child in the killed case too, so that no zombie process stays behind.
    waitpid(child, &status, 0);
    // exitCode is set only after a normal exit; otherwise it keeps its initial value and the
    // output says why.
    if (!killed && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (killed) {
        result.output += "\n(killed after time limit)";
    } else if (WIFSIGNALED(status)) {
        result.output += "\n(ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    }
    return result;
}

std::string TestFolder() {
    // Named after the program and the test, so that tests run side by side never share a
    // file, and a failed test's files stay where one looks for them until it runs again.
    const ::testing::UnitTest* unit = ::testing::UnitTest::GetInstance();
    std::string test = "no-test";
    if (const ::testing::TestInfo* info = unit->current_test_info()) {
        // Inside a test the folder carries suite and test name; in suite-level set-up only the
        // suite name is known.
        test = std::string(info->test_suite_name()) + "." + info->name();
    } else if (const ::testing::TestSuite* suite = unit->current_test_suite()) {
        test = suite->name();
    }
    for (char& c : test) {
        if (c == '/') {
            c = '-'; // parameterised names
        }
    }
    const std::string folder =
        std::string(ZR_TEST_OUTPUT_DIR) + "/" + program_invocation_short_name + "/" + test;
    // The first use in this process empties what an earlier run of the same test left.
    static std::mutex lock;
    static std::set<std::string> prepared;
    std::lock_guard<std::mutex> guard(lock);
    // insert reports true only for a folder new to this process, so later calls keep what the test
    // has already written. The lock is held until the folder is made, so another thread cannot get
    // the path too early.
    if (prepared.insert(folder).second) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        std::filesystem::create_directories(folder, ignored);
    }
    return folder;
}

std::string TestOutputPath(const std::string& fileName) {
    return TestFolder() + "/" + fileName;
}

// Prefers a file already present in the shared folder and otherwise has the script make one in the
// calling test's own folder. On failure the test is marked failed but goes on, so callers must
// expect an empty path.
std::string SharedSource(const std::string& fileName, const std::string& script) {
    const std::string made = std::string(ZR_TEST_SOURCE_DIR) + "/" + fileName;
    std::error_code ignored;
    if (std::filesystem::is_regular_file(made, ignored)) {
        return made;
    }
    const std::string own = TestOutputPath(fileName);
    const ToolResult result = RunTool({"sh", std::string(ZR_SOURCE_DIR) + "/tests/" + script, own});
    if (result.exitCode != 0) {
        ADD_FAILURE() << script << " could not make " << fileName << ": " << result.output;
        return std::string();
    }
    return own;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a failed write; it also reports errors from
    // flushing the last buffered bytes.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// Expects key=value lines, so the arguments must choose such an output format. The split is at the
// first equals sign, and a value may hold more of them: a.b="x=y" gives key a.b and value x=y. A
// repeated key keeps its last value.
std::map<std::string, std::string> ProbeFlat(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> values;
    for (const std::string& line : NonEmptyLines(result.output)) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            continue;
        }
        std::string value = line.substr(equals + 1);
        // The size check keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        values[line.substr(0, equals)] = value;
    }
    return values;
}

// Lines holding only spaces are kept, since only zero-length ones are dropped.
std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}
