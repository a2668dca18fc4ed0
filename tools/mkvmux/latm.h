// AAC in LATM (ISO/IEC 14496-3, 1.7.3), as DVB broadcasts carry it, behind the LOAS sync
// layer or without it: each packet an AudioMuxElement whose stream configuration may be
// repeated or left for the ones before to give. What the sink takes is raw AAC, one frame a
// sample, described by its AudioSpecificConfig.
#pragma once

#include "bitstream.h"

#include <cstddef>
#include <cstdint>

namespace mkvmux {

class CLatmReader {
public:
    // The raw AAC frame of one packet: the payload of its one program, one layer and one
    // subframe, with a frame length given in bytes (frameLengthType 0). False for a packet
    // that does not hold together, that leans on a configuration no packet before gave, or
    // that holds a multiplex of more than that.
    bool FrameOf(const uint8_t* data, size_t size, Bytes* frame);
    // The AudioSpecificConfig of the last configuration read (empty before one), padded to
    // whole bytes.
    const Bytes& AudioSpecificConfig() const { return m_config; }

private:
    Bytes m_config;
    bool m_configured = false;
};

} // namespace mkvmux
