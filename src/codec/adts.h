// AAC in ADTS framing (ISO/IEC 13818-7 and 14496-3): each frame carries a 7-byte header (9
// with a CRC) that repeats the stream's configuration. Matroska stores the raw frames and the
// AudioSpecificConfig once, so the header is read to build that record and then left out.
#pragma once

#include "codec/mediatyperecord.h"
#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// An ADTS frame header.
struct AdtsHeader {
    size_t headerSize = 0; // 7, or 9 with a CRC
    size_t frameSize = 0;  // header included
    int profile = 0;       // audio object type - 1
    int sampleRateIndex = 0;
    int channelConfig = 0;
    int rawBlocks = 1; // raw data blocks in the frame
};

// Parses the ADTS header at data; false when there is none or the frame it announces is
// shorter than its header or longer than the data.
bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader* header);

// The two-byte AudioSpecificConfig that an ADTS header describes.
std::vector<uint8_t> AudioSpecificConfigFromAdts(const AdtsHeader& header);

// How an AAC media type (MFAudioFormat_AAC, wave format tag 0x1610) says its samples are
// framed; raw for any other type: MF_MT_AAC_PAYLOAD_TYPE of the media type
// when it has one, else the wPayloadType that opens the HEAACWAVEINFO fields (the media
// type's MF_MT_USER_DATA, or the record's format block behind its WAVEFORMATEX), else raw.
enum class AacPayload { Raw, Adts, Other };
AacPayload AacPayloadOf(IMFMediaType* type);
AacPayload AacPayloadOf(const AM_MEDIA_TYPE& record, IMFMediaType* attributes);

// The raw AAC frame of a sample that holds exactly one ADTS frame of one raw data block:
// S_OK with *header and *offset (the header's size) set; MF_E_INVALID_STREAM_DATA otherwise.
HRESULT LocateAdtsPayload(const BYTE* data, DWORD length, AdtsHeader* header, DWORD* offset);
