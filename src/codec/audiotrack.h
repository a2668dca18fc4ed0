// Track entries for audio and subtitle streams: the CodecID, the Audio settings, the
// subtitle track's name and language, and CodecPrivate, all taken from the stream's media type
// record. CompleteMediaType calls these once it has made the fresh entry and found the major
// type.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

#ifndef _WIN32
#include "platform/posix/dshow.h"
#endif

class CZRMkvMuxInputPin;

// The audio rules over input.m_mediaType into *input.m_trackEntry (which must exist).
// S_OK; E_UNEXPECTED for a format type no rule takes or a format block that contradicts
// itself; E_OUTOFMEMORY when CodecPrivate cannot be stored.
HRESULT CompleteAudioType(CZRMkvMuxInputPin& input);
// The subtitle rules (plain text, SubtitleMajorType, line 21), likewise.
HRESULT CompleteSubtitleType(CZRMkvMuxInputPin& input);

// The same rules on a media type record and an entry of the caller's.
HRESULT MapAudioType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry);
HRESULT MapSubtitleType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry);
