// Rewriting Annex B start codes into the 4-byte NAL unit lengths that Matroska expects.
#pragma once

#include "mkv/mkvvalues.h"

// Replaces every start code of the frame (00 00 00 01, and 00 00 01, which makes the frame
// one byte longer) by the length of the NAL unit behind it as a 32-bit big-endian number.
// A unit runs up to the next start code or to the end of the frame; bytes before the first
// start code stay as they are. A frame with only four-byte start codes is rewritten in place.
// Throws CHResultError(E_OUTOFMEMORY) when the frame cannot grow.
void RewriteStartCodes(CMkvByteArray* frame);
