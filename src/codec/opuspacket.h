// What the multiplexer needs to know of an Opus packet: how long it plays, from its TOC byte
// and frame count (RFC 6716, section 3.1).
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The packet's duration in 48 kHz samples. False for a packet that is not Opus: empty, a
// code 3 packet without its frame count byte or with a count of 0, or more than 120 ms.
bool GetOpusPacketSamples(const BYTE* data, DWORD length, uint32_t* samples);

// The DiscardPadding of a block: the nanoseconds by which the packet's own duration exceeds
// the sample's duration (100-ns units), 0 when it does not or the sample has no duration.
// MF_E_INVALID_STREAM_DATA for a packet that is not Opus.
HRESULT GetOpusDiscardPadding(const BYTE* data, DWORD length, LONGLONG sampleDuration,
                              int64_t* padding);
