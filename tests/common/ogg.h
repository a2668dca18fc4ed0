// Reading the Ogg files that FFmpeg makes for the tests: the packets of the first logical
// stream, and where it ends.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <vector>

// The packets of the first logical stream of an Ogg file, in order. Empty on a malformed
// file.
std::vector<Bytes> ReadOggPackets(const Bytes& file);

// Each page of the first logical stream: how many of its packets are complete by the page's
// end, and the page's granule position (-1 where no packet ends on it).
struct OggPageEnd {
    size_t packets;
    int64_t granule;
};
std::vector<OggPageEnd> ReadOggPageEnds(const Bytes& file);
