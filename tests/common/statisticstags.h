// The statistics tags of a finished file against its packets, as readers no one here wrote
// see both: each stream's NUMBER_OF_FRAMES is its packet count and NUMBER_OF_BYTES their size,
// its DURATION ("HH:MM:SS.nnnnnnnnn") the latest end of its packets (less the samples that
// DiscardPadding drops) within a millisecond, per ffprobe; and mkvinfo lists them for every
// track. A live file's Tags, which no SeekHead names, are found by mkvinfo alone.
#pragma once

#include <string>

void ExpectStatisticsTags(const std::string& path, bool live = false);
