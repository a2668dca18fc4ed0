// What a remux keeps of each track's identity and picture geometry: mkvmux against
// `ffmpeg -c copy` of the same input, side by side, field by field as ffprobe reads them
// (language, title, every disposition, SAR and DAR), on an anamorphic H.264 and MPEG-2 input,
// a rotated phone clip, an MP4 with two audio languages and forced subtitles, and a Matroska
// file with a title on every track. Where FFmpeg's own copy cannot keep something (MP4 timed
// text in Matroska, the rotation), the input is the reference.
#include "common/outsidereader.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;

std::string Input(const std::string& name) {
    return SharedSource(name, "conformance/make_input.sh");
}

// ffprobe's fields of every stream (-show_streams, flat), by stream index: the key after
// "streams.stream.N.", the value unquoted.
std::vector<Fields> ProbeStreams(const std::string& path) {
    const ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-show_streams", "-of", "flat", path});
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    std::vector<Fields> streams;
    std::stringstream lines(probed.output);
    std::string line;
    const std::string prefix = "streams.stream.";
    while (std::getline(lines, line)) {
        const size_t dot = line.find('.', prefix.size());
        const size_t eq = line.find('=');
        if (line.compare(0, prefix.size(), prefix) != 0 || dot == std::string::npos ||
            eq == std::string::npos || eq < dot) {
            continue;
        }
        const size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        if (streams.size() <= index) {
            streams.resize(index + 1);
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
    }
    return streams;
}

std::string Field(const Fields& stream, const std::string& key) {
    const auto it = stream.find(key);
    return it == stream.end() ? "<none>" : it->second;
}

// What a track says about itself, and what of its picture's shape a reader shows.
const char* const kIdentity[] = {"codec_type",
                                 "tags.language",
                                 "tags.title",
                                 "disposition.default",
                                 "disposition.forced",
                                 "disposition.hearing_impaired",
                                 "disposition.visual_impaired",
                                 "disposition.descriptions",
                                 "disposition.original",
                                 "disposition.comment"};
const char* const kGeometry[] = {"width", "height", "sample_aspect_ratio", "display_aspect_ratio"};
const char* const kRotation = "side_data_list.side_data.0.rotation";

struct Case {
    const char* name;
    const char* input;
    // Streams FFmpeg's copy into Matroska cannot take (MP4 timed text): compared with the
    // input instead.
    std::vector<int> notCopied;
    // The input's rotation that the output keeps; null for none.
    const char* rotation;
};

class IdentityConformance : public ::testing::TestWithParam<Case> {};

TEST_P(IdentityConformance, KeepsWhatFfmpegCopyKeeps) {
    const Case& c = GetParam();
    for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo"}) {
        ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
    }
    const std::string input = Input(c.input);
    ASSERT_FALSE(input.empty());
    const std::string muxed = TestOutputPath("mkvmux.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", muxed});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const ToolResult info = RunTool({"mkvinfo", muxed});
    ASSERT_EQ(info.exitCode, 0) << info.output;

    const std::vector<Fields> source = ProbeStreams(input);
    std::vector<std::string> copyArgs = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input};
    for (size_t i = 0; i < source.size(); ++i) {
        bool copied = true;
        for (int index : c.notCopied) {
            copied = copied && index != static_cast<int>(i);
        }
        if (copied) {
            copyArgs.insert(copyArgs.end(), {"-map", "0:" + std::to_string(i)});
        }
    }
    const std::string copy = TestOutputPath("copy.mkv");
    copyArgs.insert(copyArgs.end(), {"-c", "copy", copy});
    const ToolResult copied = RunTool(copyArgs);
    ASSERT_EQ(copied.exitCode, 0) << copied.output;

    const std::vector<Fields> ours = ProbeStreams(muxed);
    const std::vector<Fields> theirs = ProbeStreams(copy);
    ASSERT_EQ(ours.size(), source.size());
    ASSERT_EQ(theirs.size() + c.notCopied.size(), source.size());
    size_t copyIndex = 0;
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        bool fromInput = false;
        for (int index : c.notCopied) {
            fromInput = fromInput || index == static_cast<int>(i);
        }
        const Fields& reference = fromInput ? source[i] : theirs[copyIndex++];
        for (const char* key : kIdentity) {
            std::string expected = Field(reference, key);
            // An MP4 names "und" where Matroska leaves the language out.
            if (fromInput && std::string(key) == "tags.language" && expected == "und") {
                expected = "<none>";
            }
            EXPECT_EQ(Field(ours[i], key), expected) << key;
        }
        if (Field(ours[i], "codec_type") == "video") {
            for (const char* key : kGeometry) {
                EXPECT_EQ(Field(ours[i], key), Field(reference, key)) << key;
            }
            EXPECT_EQ(Field(ours[i], kRotation), c.rotation != nullptr ? c.rotation : "<none>");
            EXPECT_EQ(Field(source[i], kRotation), c.rotation != nullptr ? c.rotation : "<none>");
        }
    }
}

const Case kCases[] = {
    {"anamorphic_h264", "conf-anamorphic-h264.mp4", {}, nullptr},
    {"anamorphic_mpeg2", "conf-anamorphic-mpeg2.mpg", {}, nullptr},
    {"rotated_phone_clip", "conf-rotated.mp4", {}, "90"},
    {"two_audio_languages_forced_subtitles", "conf-languages.mp4", {3}, nullptr},
    {"titles_on_every_track", "conf-titles.mkv", {}, nullptr},
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Tracks, IdentityConformance, ::testing::ValuesIn(kCases), CaseName);

} // namespace
