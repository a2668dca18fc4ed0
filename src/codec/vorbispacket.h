// How long the packets of a Vorbis stream play, from its headers: the two block sizes of the
// identification header, and each mode's block flag, read from the end of the setup header
// (the modes are its last fields, and everything before them would take the whole codebook
// syntax to walk).
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <vector>

class CVorbisPacketLengths {
public:
    // From the track's CodecPrivate (the three headers, Xiph-laced). False when it does not
    // hold an identification and a setup header this can read.
    bool Init(const BYTE* codecPrivate, DWORD length);
    // The samples an audio packet adds to the decoded stream: a quarter of its own window and
    // of the previous packet's. 0 for the stream's first packet, which completes no sample,
    // and for a packet that is not an audio packet of this stream. The packet's block size is
    // kept for the next one.
    uint32_t Next(const BYTE* packet, DWORD length);

private:
    uint32_t m_blockSizes[2] = {0, 0};
    std::vector<bool> m_modeLong; // each mode's block flag
    uint32_t m_modeBits = 0;
    uint32_t m_previous = 0; // the previous packet's block size; 0 before the first
};
