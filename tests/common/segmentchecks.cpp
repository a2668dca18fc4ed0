/*
 * Compares a finished file with its plan by running three tools in turn and searching their
 * output. The mkvinfo pass only looks for the expected text anywhere in the listing; the ffprobe
 * pass ties names to times and order, and the mkvextract pass compares content. An ASSERT leaves
 * ExpectFileHoldsSegment at once, skipping the later passes, while an EXPECT lets it go on.
 */
#include "common/segmentchecks.h"

#include "common/outsidereader.h"
#include "common/sessionstreams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

std::map<std::string, std::string> ProbeChaptersAndFormat(const std::string& path) {
    return ProbeFlat({"-show_chapters", "-show_format", "-of", "flat", path});
}

void ExpectFileHoldsSegment(const std::string& path, const segmentsession::Plan& plan) {
    // With an empty list the loops below would pass without having checked anything.
    ASSERT_FALSE(plan.title.empty() || plan.chapters.empty() || plan.attachments.empty());
    // Verbose: past the first cluster, to the elements at the end.
    const ToolResult info = RunTool({"mkvinfo", "-v", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Title: " + plan.title), std::string::npos) << info.output;
    for (const segmentsession::Chapter& chapter : plan.chapters) {
        EXPECT_NE(info.output.find("Chapter string: " + chapter.name), std::string::npos)
            << chapter.name << "\n"
            << info.output;
    }
    for (const segmentsession::Attachment& attachment : plan.attachments) {
        EXPECT_NE(info.output.find("File name: " + attachment.fileName), std::string::npos)
            << info.output;
        EXPECT_NE(info.output.find("MIME type: " + attachment.mediaType), std::string::npos);
    }
    for (const auto& tag : plan.tags) {
        EXPECT_NE(info.output.find("Name: " + tag.first), std::string::npos) << tag.first;
        EXPECT_NE(info.output.find("String: " + tag.second), std::string::npos) << tag.second;
    }

    // ffprobe: every chapter at its time with its name, the title and the tags of the file.
    std::map<std::string, std::string> probe = ProbeChaptersAndFormat(path);
    // ffprobe numbers chapters from 0, so the plan's chapters must be in the order in which
    // ffprobe lists them.
    for (size_t i = 0; i < plan.chapters.size(); ++i) {
        const segmentsession::Chapter& chapter = plan.chapters[i];
        const std::string key = "chapters.chapter." + std::to_string(i) + ".";
        // Has to come before the lookup: operator[] would add an empty value for a missing key,
        // atof would make it 0, and a chapter starting at 0 would seem to match.
        ASSERT_TRUE(probe.count(key + "start_time")) << key;
        // ffprobe gives seconds as text and the plan holds milliseconds: "1.500000" becomes 1500.
        // One millisecond of slack allows for rounding.
        EXPECT_NEAR(std::atof(probe[key + "start_time"].c_str()) * 1000.0,
                    static_cast<double>(chapter.startMs), 1.0)
            << chapter.name;
        if (chapter.endMs >= 0) {
            EXPECT_NEAR(std::atof(probe[key + "end_time"].c_str()) * 1000.0,
                        static_cast<double>(chapter.endMs), 1.0)
                << chapter.name;
        }
        EXPECT_EQ(probe[key + "tags.title"], chapter.name);
    }
    // No chapter beyond the planned ones: with three, indexes 0 to 2 are used and
    // chapters.chapter.3.id must be absent.
    EXPECT_EQ(probe.count("chapters.chapter." + std::to_string(plan.chapters.size()) + ".id"), 0u);
    EXPECT_EQ(probe["format.tags.title"], plan.title);
    for (const auto& tag : plan.tags) {
        EXPECT_EQ(probe["format.tags." + tag.first], tag.second) << tag.first;
    }

    // mkvextract: each attachment byte for byte, by its place in the file.
    std::vector<std::string> args = {"mkvextract", path, "attachments"};
    // mkvextract counts attachments from 1 and takes id:path, so the plan's first entry is asked
    // for as 1 and written to attachment-1.
    for (size_t i = 0; i < plan.attachments.size(); ++i) {
        args.push_back(std::to_string(i + 1) + ":" +
                       TestOutputPath("attachment-" + std::to_string(i + 1)));
    }
    const ToolResult extract = RunTool(args);
    ASSERT_EQ(extract.exitCode, 0) << extract.output;
    for (size_t i = 0; i < plan.attachments.size(); ++i) {
        const Bytes bytes =
            sessionstreams::ReadFile(TestOutputPath("attachment-" + std::to_string(i + 1)));
        // Comparing inside EXPECT_TRUE keeps the bytes themselves out of the failure message,
        // which names the attachment instead.
        EXPECT_TRUE(bytes == plan.attachments[i].data) << plan.attachments[i].fileName;
    }
}
