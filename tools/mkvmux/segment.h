// What mkvmux tells the sink about the whole file: the inputs' title, chapters (with their
// titles), attachments (fonts, and an attached picture as cover art) and metadata tags,
// with what the command line adds or puts in their place (--title, --chapter, --attach).
// All of it is known before the clock starts, so it goes in front of the first cluster.
#pragma once

#include "api/izrmfmkvsegment.h"
#include "platform/platform.h"

#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;

namespace mkvmux {

struct SegmentChapter {
    int64_t start = 0;                  // 100-ns units, in the file's times
    int64_t end = ZRMKV_NO_CHAPTER_END; // or none
    std::string title;                  // UTF-8, may be empty
};

struct SegmentAttachment {
    std::string fileName; // UTF-8, without a folder
    std::string mediaType;
    std::string description;
    std::vector<uint8_t> data;
    std::string origin; // where it came from, for messages
};

struct SegmentTag {
    std::string name; // upper case, as Matroska names them
    std::string value;
    std::string language; // ISO 639-2, or empty
};

struct Segment {
    bool hasTitle = false;
    std::string title;
    std::vector<SegmentChapter> chapters;
    std::vector<SegmentAttachment> attachments;
    std::vector<SegmentTag> tags;
};

// A --chapter argument, TIME[=NAME]: TIME in seconds ("90", "12.5") or as [HH:]MM:SS[.fff].
// false when it is not one.
bool ParseChapterOption(const std::string& text, SegmentChapter* chapter);
// The media type of a file by its extension (fonts, pictures, text, ...), else
// application/octet-stream.
std::string MediaTypeOfFileName(const std::string& fileName);
// Reads a file for --attach: its name without the folder, its type from the extension, its
// bytes. false with a message when it cannot be read or is larger than the sink takes.
bool ReadAttachmentFile(const std::string& path, SegmentAttachment* attachment, std::string* error);

// Adds what one input carries: its title and tags (when no earlier input gave them), its
// chapters moved by `startOffset` (100 ns, what the input's packets are moved by), its
// attachment streams and attached pictures.
void CollectFromInput(const AVFormatContext* context, int64_t startOffset, const std::string& path,
                      Segment* segment);
// Whether a stream of the input is an attachment or an attached picture, which become
// attachments of the file rather than tracks.
bool IsAttachmentStream(const AVFormatContext* context, unsigned streamIndex);

// Hands everything to the sink, before its clock starts. What the sink refuses (text that
// is not text, a name it cannot take, ...) is left out and described in *refused, each with
// the sink's HRESULT, and the rest goes on; a failure of the sink itself (out of memory, shut
// down) ends it and is returned, with what it was in *what.
HRESULT TellSink(IZRMFMkvSegment* sink, const Segment& segment, std::vector<std::string>* refused,
                 std::string* what);

} // namespace mkvmux
