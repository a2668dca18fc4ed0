// What belongs to the whole file, through mkvmux: the chapters, attachments, title and tags
// of an input made by mkvmerge survive the remux as ffprobe, mkvextract and ffmpeg's
// subtitles filter (libass, with the attached fonts) read them; the command line's --title,
// --chapter and --attach; WebM, which carries no attachments.
#include "common/outsidereader.h"
#include "common/segmentchecks.h"
#include "common/sessionstreams.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

const char kFont[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string Input(const std::string& name) {
    return SharedSource(name, "conformance/make_input.sh");
}

// ffprobe's chapters and the tags of the file, without what names the file's own writer
// (encoder, creation_time: the program and the time that wrote it) and the chapters' ids
// (each file's own UIDs).
std::map<std::string, std::string> ChaptersAndTags(const std::string& path) {
    std::map<std::string, std::string> kept;
    for (const auto& entry : ProbeChaptersAndFormat(path)) {
        const std::string& key = entry.first;
        const bool chapter = key.rfind("chapters.", 0) == 0 && key.size() > 3 &&
                             key.compare(key.size() - 3, 3, ".id") != 0;
        const bool tag = key.rfind("format.tags.", 0) == 0 && key != "format.tags.encoder" &&
                         key != "format.tags.creation_time";
        if (chapter || tag) {
            kept[key] = entry.second;
        }
    }
    return kept;
}

// The checksums of the pictures ffmpeg makes of the file's video, with its subtitles drawn
// by libass from the file itself (its ASS track and attached fonts) when `subtitles`.
std::vector<std::string> RenderedFrames(const std::string& path, bool subtitles) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-i", path};
    if (subtitles) {
        args.insert(args.end(), {"-vf", "subtitles=" + path});
    }
    args.insert(args.end(), {"-map", "0:v:0", "-f", "framecrc", "-"});
    const ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    for (const std::string& line : NonEmptyLines(result.output)) {
        if (line[0] != '#') {
            sums.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return sums;
}

// mkvextract's attachment `number` of a file into the test's folder, as bytes.
Bytes Attachment(const std::string& path, int number, const std::string& name) {
    const std::string out = TestOutputPath(name);
    const ToolResult result =
        RunTool({"mkvextract", path, "attachments", std::to_string(number) + ":" + out});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return sessionstreams::ReadFile(out);
}

TEST(MkvmuxSegment, ChaptersTagsFontsAndCoverSurviveTheRemux) {
    const std::string input = Input("conf-segment.mkv");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("segment.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Read by mkvinfo, every element rule kept.
    const ToolResult info = RunTool({"mkvinfo", output});
    ASSERT_EQ(info.exitCode, 0) << info.output;

    const std::map<std::string, std::string> before = ChaptersAndTags(input);
    ASSERT_EQ(before.count("chapters.chapter.1.tags.title"), 1u) << "the input has two chapters";
    ASSERT_EQ(before.count("format.tags.ARTIST"), 1u);
    EXPECT_EQ(ChaptersAndTags(output), before);

    // The font and the cover, byte for byte, in the input's order.
    const Bytes font = Attachment(output, 1, "font.ttf");
    EXPECT_FALSE(font.empty());
    EXPECT_TRUE(font == sessionstreams::ReadFile(kFont));
    EXPECT_TRUE(Attachment(output, 2, "cover.jpg") == Attachment(input, 2, "input-cover.jpg"));
    const ToolResult streams = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                        "stream=codec_type:stream_tags=filename,mimetype:"
                                        "stream_disposition=attached_pic",
                                        "-of", "csv=p=0", output});
    EXPECT_NE(streams.output.find("attachment,0,DejaVuSans.ttf,font/ttf"), std::string::npos)
        << streams.output;
    EXPECT_NE(streams.output.find("video,1,cover.jpg,image/jpeg"), std::string::npos)
        << streams.output;

    // libass draws the same pictures from the output's ASS track and fonts as from the input's;
    // and draws something (the pictures differ from the video alone).
    const std::vector<std::string> drawn = RenderedFrames(output, true);
    ASSERT_EQ(drawn.size(), 50u);
    EXPECT_EQ(drawn, RenderedFrames(input, true));
    EXPECT_NE(drawn, RenderedFrames(output, false));
}

TEST(MkvmuxSegment, TheCommandLineGivesTitleChaptersAndAttachments) {
    const std::string input = Input("conf-segment.mkv");
    ASSERT_FALSE(input.empty());
    // A file of the user's, by a name with a folder: only its own name goes into the file.
    const std::string notes = TestOutputPath("Notizen.txt");
    const std::string text = "Notizen zur Aufnahme\n";
    ASSERT_TRUE(WriteFileBytes(notes, Bytes(text.begin(), text.end())));
    const std::string output = TestOutputPath("given.mkv");
    const ToolResult result =
        RunTool({MKVMUX_PATH, "-q", "--title", "Mein Titel", "--chapter", "0.5=Eins", "--chapter",
                 "00:01.250", "--attach", notes, input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(output);
    EXPECT_EQ(probe["format.tags.title"], "Mein Titel");
    // The command line's chapters in place of the input's; one without a name is numbered.
    EXPECT_EQ(probe["chapters.chapter.0.start_time"], "0.500000");
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Eins");
    EXPECT_EQ(probe["chapters.chapter.1.start_time"], "1.250000");
    EXPECT_EQ(probe["chapters.chapter.1.tags.title"], "Chapter 02");
    EXPECT_EQ(probe.count("chapters.chapter.2.start_time"), 0u);
    // The input's font and cover, then the file given.
    EXPECT_TRUE(Attachment(output, 3, "notes.txt") == Bytes(text.begin(), text.end()));
    const ToolResult info = RunTool({"mkvinfo", "-v", output});
    EXPECT_NE(info.output.find("File name: Notizen.txt"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("MIME type: text/plain"), std::string::npos);
}

TEST(MkvmuxSegment, WebmTakesChaptersButNoAttachments) {
    const std::string input = Input("conf-vp9.webm");
    ASSERT_FALSE(input.empty());
    const std::string notes = TestOutputPath("notes.txt");
    ASSERT_TRUE(WriteFileBytes(notes, Bytes{'a', 'b'}));
    const std::string output = TestOutputPath("out.webm");
    ToolResult result = RunTool(
        {MKVMUX_PATH, "-q", "--chapter", "1=Mitte", "--attach", notes, input, "-o", output});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find("WebM cannot carry attachments"), std::string::npos)
        << result.output;
    EXPECT_TRUE(sessionstreams::ReadFile(output).empty()) << "nothing is written";
    result = RunTool({MKVMUX_PATH, "-q", "--skip-unsupported", "--chapter", "1=Mitte", "--attach",
                      notes, input, "-o", output});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(output);
    EXPECT_EQ(probe["format.format_name"], "matroska,webm");
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Mitte");
    const ToolResult info = RunTool({"mkvinfo", "-v", output});
    EXPECT_NE(info.output.find("Document type: webm"), std::string::npos);
    EXPECT_EQ(info.output.find("Attachments"), std::string::npos);
}

// What the sink refuses of the file's description (a title that is not text, a file name
// with a backslash) is left out and reported, and the file is written with the rest: exit 3.
TEST(MkvmuxSegment, WhatTheSinkRefusesIsLeftOutWithAWarning) {
    const std::string input = Input("conf-segment.mkv");
    ASSERT_FALSE(input.empty());
    const std::string odd = TestOutputPath("a\\b.txt");
    ASSERT_TRUE(WriteFileBytes(odd, Bytes{'x'}));
    const std::string output = TestOutputPath("warned.mkv");
    const ToolResult result = RunTool({MKVMUX_PATH, "-q", "--title", "\xED\xA0\x80", "--attach",
                                       odd, "--chapter", "1=Eins", input, "-o", output});
    EXPECT_EQ(result.exitCode, 3) << result.output;
    EXPECT_NE(result.output.find("the title: 0x80070057"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("the attachment a\\b.txt"), std::string::npos) << result.output;
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(output);
    EXPECT_EQ(probe.count("format.tags.title"), 0u);
    EXPECT_EQ(probe["chapters.chapter.0.tags.title"], "Eins");
    const ToolResult info = RunTool({"mkvinfo", "-v", output});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(info.output.find("a\\b.txt"), std::string::npos);
    EXPECT_NE(info.output.find("File name: DejaVuSans.ttf"), std::string::npos);
}

TEST(MkvmuxSegment, BadChaptersAndAttachmentsAreUsageOrInputErrors) {
    const std::string input = Input("conf-segment.mkv");
    ASSERT_FALSE(input.empty());
    const std::string output = TestOutputPath("never.mkv");
    for (const char* chapter : {"", "=Name", "abc", "1:75", "-3", "1.5:10", "1:2:3:4"}) {
        const ToolResult result = RunTool({MKVMUX_PATH, "--chapter", chapter, input, "-o", output});
        EXPECT_EQ(result.exitCode, 2) << chapter << ": " << result.output;
    }
    const ToolResult missing =
        RunTool({MKVMUX_PATH, "--attach", TestOutputPath("no-such-file"), input, "-o", output});
    EXPECT_EQ(missing.exitCode, 1) << missing.output;
    EXPECT_TRUE(sessionstreams::ReadFile(output).empty()) << "nothing is written";
}

} // namespace
