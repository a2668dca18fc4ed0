// Replays every committed input of every fuzz target (its seed corpus and the inputs that
// once made it fail) in the ordinary suite, on every compiler and sanitizer build, so that a
// fault a campaign found stays mended.
#include "fuzztarget.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace zrfuzz {

namespace {

std::map<std::string, TargetFunction>& Targets() {
    static std::map<std::string, TargetFunction> targets;
    return targets;
}

std::vector<std::filesystem::path> InputsOf(const std::string& target) {
    std::vector<std::filesystem::path> inputs;
    for (const char* folder : {"corpus", "regressions"}) {
        const std::filesystem::path dir =
            std::filesystem::path(ZR_SOURCE_DIR) / "tests" / "fuzz" / folder / target;
        if (!std::filesystem::is_directory(dir)) {
            continue;
        }
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.is_regular_file()) {
                inputs.push_back(entry.path());
            }
        }
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

} // namespace

bool RegisterTarget(const char* name, TargetFunction function) {
    Targets()[name] = function;
    return true;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EveryCommittedInputRunsClean) {
    const auto target = Targets().find(GetParam());
    ASSERT_NE(target, Targets().end());
    const std::vector<std::filesystem::path> inputs = InputsOf(GetParam());
    ASSERT_FALSE(inputs.empty()) << "no corpus for " << GetParam();
    for (const auto& path : inputs) {
        SCOPED_TRACE(path.string());
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        // A broken invariant aborts inside; the body's result carries nothing.
        EXPECT_EQ(target->second(bytes.data(), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::Values(ZR_FUZZ_TARGET_NAMES),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

} // namespace zrfuzz
