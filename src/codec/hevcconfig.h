// The HEVC decoder configuration record ('hvcC' content, without its box header), which a
// Matroska track of CodecID "V_MPEGH/ISO/HEVC" carries as CodecPrivate.
#pragma once

#include "platform/platform.h"
#include "support/buffer.h"

// Builds the record from H.265 parameter sets in Annex B form (a media type's sequence header
// or a track's first sample) into `output`, replacing its content. The header values come
// from the parsed VPS and SPS; the VPS, SPS, PPS and prefix SEI units are copied into arrays
// in that order. mode 1, the only form there is, writes no box header and marks the
// parameter-set arrays complete.
// S_OK; E_POINTER for missing bytes or buffer; E_INVALIDARG when a VPS, an SPS and a PPS
// cannot all be parsed (or for another mode); E_OUTOFMEMORY when the buffer cannot grow
// (the buffer is left empty then).
HRESULT BuildHevcConfig(const BYTE* bytes, LONG length, CBaseBuffer* output, int mode = 1);
