// Scanning an Annex B byte stream (NAL units behind 00 00 01 or 00 00 00 01 start codes).
#pragma once

#include "platform/platform.h"

// NAL unit types the configuration record deals with.
enum : int {
    kNalVps = 32,
    kNalSps = 33,
    kNalPps = 34,
    kNalPrefixSei = 39,
};

// The position right after the first 00 00 01 in [data, data + length) that begins at least 5
// bytes before the end (so that a NAL unit header can follow), or null.
const BYTE* FindStartCode(const BYTE* data, LONG length);

// The two-byte header of the first H.265 NAL unit of nal_unit_type `type` in the range, or
// null. A unit whose start code begins 5 or fewer bytes before the end is not considered.
const BYTE* FindNalOfType(const BYTE* data, LONG length, int type);

// One past the last byte of the NAL unit whose header is at `header`: the start of the next
// start code (without the leading 00 of a four-byte one), or `end` when none follows.
const BYTE* FindNalUnitEnd(const BYTE* header, const BYTE* end);
