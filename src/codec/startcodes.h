// Rewriting Annex B start codes into the 4-byte NAL unit lengths that Matroska expects.
#pragma once

#include "mkv/mkvvalues.h"
#include "support/framebytes.h"

#include <cstdint>
#include <vector>

// Copies size bytes at data into frame with every start code (00 00 00 01, and 00 00 01,
// which makes the frame one byte longer) replaced by the length of the NAL unit behind it
// as a 32-bit big-endian number. A unit runs up to the next start code or to the end of the
// frame; bytes before the first start code stay as they are. A four-byte code is recognised
// before the three-byte code inside it, so its leading zero never ends the unit before it.
// The copy and the rewrite are one pass over the bytes, into the frame's own storage.
// Throws CHResultError(E_OUTOFMEMORY) when the frame cannot be allocated.
void CopyRewritingStartCodes(const uint8_t* data, uint32_t size, CMkvByteArray* frame);
// The same into a byte vector (whose storage is reused when it is large enough).
void CopyRewritingStartCodes(const uint8_t* data, uint32_t size, CFrameBytes* frame);
