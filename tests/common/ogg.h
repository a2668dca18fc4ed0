// Reading the Ogg files that FFmpeg makes for the tests: the packets of the first logical
// stream, and where it ends.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <vector>

// The packets of the first logical stream of an Ogg file, in order. Empty on a malformed
// file.
std::vector<Bytes> ReadOggPackets(const Bytes& file);
