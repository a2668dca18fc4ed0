// The AVC decoder configuration record (ISO/IEC 14496-15 'avcC') that Matroska keeps as the
// CodecPrivate of an H.264 track, built from an MPEG2VIDEOINFO or from parameter-set NAL
// units. Multi-byte numbers in the record are big-endian.
#pragma once

#include "codec/mediatyperecord.h"
#include "mkv/mkvmasters.h"
#include "platform/platform.h"
#include "support/buffer.h"

// Builds the 'avcC' box (4-byte size, "avcC", then the record) from the SPS and PPS NAL units
// found in `bytes`: Annex B start codes, 16-bit length prefixes, or anything else scanned for
// start codes. The box says that samples carry 4-byte NAL unit lengths.
// S_OK with the box in `out`, or with `out` empty when there is no usable SPS and PPS (or at
// most 8 input bytes). VFW_E_INVALID_MEDIA_TYPE for a negative length, and for parameter sets
// that the record cannot describe (more than 31 SPS or 255 PPS units, a unit longer than
// 65535 bytes). E_OUTOFMEMORY when the buffer cannot grow.
HRESULT BuildAvcConfig(const BYTE* bytes, LONG length, CBaseBuffer* out);

// Builds the record (without a box header) from an MPEG2VIDEOINFO block: dwProfile, dwLevel,
// dwFlags (the NAL unit length size) and the parameter sets in dwSequenceHeader, each behind
// a 16-bit big-endian length. The units before the first PPS are taken as SPS units.
// E_UNEXPECTED when the format type is not FORMAT_MPEG2Video, when the block is shorter than
// its fixed header or than its sequence header says, or when the units are more than the
// record can count; E_OUTOFMEMORY when the buffer cannot grow.
HRESULT AvcRecordFromMpeg2VideoInfo(const AM_MEDIA_TYPE& type, CBaseBuffer* out);

// Sets the entry's CodecPrivate to the record that AvcRecordFromMpeg2VideoInfo builds from
// the type (an input's m_mediaType and m_trackEntry); its failures are returned. May throw
// CHResultError(E_OUTOFMEMORY) from the element model.
HRESULT AvcConfigFromMpeg2VideoInfo(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry);
