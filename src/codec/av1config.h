// The AV1 codec configuration record ('av1C') that Matroska keeps as the CodecPrivate of a
// V_AV1 track: four bytes from the sequence header, then the sequence header OBU itself.
// OBUs are read from untrusted bytes: every length is checked against the bytes there are.
#pragma once

#include "platform/platform.h"
#include "support/buffer.h"

#include <cstdint>

// The fields of a sequence header OBU that the record carries.
struct CAv1SequenceInfo {
    uint32_t m_seqProfile = 0;
    uint32_t m_seqLevelIdx0 = 0;
    uint32_t m_seqTier0 = 0;
    bool m_highBitdepth = false;
    bool m_twelveBit = false;
    bool m_monochrome = false;
    uint32_t m_chromaSubsamplingX = 0;
    uint32_t m_chromaSubsamplingY = 0;
    uint32_t m_chromaSamplePosition = 0;
};

// Parses the payload of a sequence header OBU. False when it ends before the colour config or
// holds a value the syntax does not allow.
bool ParseAv1SequenceHeader(const BYTE* payload, size_t length, CAv1SequenceInfo* info);

// Builds the record from the first sequence header OBU in `data`: a run of OBUs (each with or
// without its size field; one without it runs to the end) or an 'av1C' record whose config
// OBUs hold one. The OBU is stored with its size field. S_OK with the record in `out`;
// S_FALSE with `out` empty when there is no sequence header; MF_E_INVALID_STREAM_DATA when an
// OBU's size runs past the bytes or the sequence header cannot be parsed; E_OUTOFMEMORY.
HRESULT BuildAv1Config(const BYTE* data, size_t length, CBaseBuffer* out);

// The bytes of the temporal delimiter OBUs that open a temporal unit (each with its size
// field), which a Matroska block leaves out: the block's own time delimits the unit. 0 when
// the data does not open with one, and never all of the data.
size_t LeadingAv1TemporalDelimiters(const BYTE* data, size_t length);
