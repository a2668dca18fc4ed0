// Finding Annex B start codes: the one scanner that the NAL unit walks, the configuration
// record builders, the start-code rewrite and mkvmux share. Each keeps its own rule on top
// of it (how close to the end a code may stand, what a leading zero belongs to).
#pragma once

#include <cstddef>
#include <cstdint>

// The one start-code scanner: the first position q in [from, limit) where 00 00 01 begins
// and ends inside the size bytes at data (q + 3 <= size), or limit when there is none. A
// four-byte code 00 00 00 01 is found at its second byte: whether its leading zero ends the
// unit before it is the caller's rule. 00 00 03 (emulation prevention) is not a code.
size_t ScanStartCode(const uint8_t* data, size_t size, size_t from, size_t limit);
