// Judges a file of the segment session (segmentsession.h) with readers no one here wrote:
// mkvinfo lists the title, chapters, attachments and tags; ffprobe reads the chapters with
// their times and names and the file's tags; mkvextract gives the attachments byte for byte.
#pragma once

#include "common/segmentsession.h"

#include <map>
#include <string>

// ffprobe's -show_chapters -show_format of a file as key=value (flat keys such as
// "chapters.chapter.0.start_time", "format.tags.title"), values without their quotes.
std::map<std::string, std::string> ProbeChaptersAndFormat(const std::string& path);

void ExpectFileHoldsSegment(const std::string& path, const segmentsession::Plan& plan);
