// Track entries for subtitle streams as Windows 10 and later present them: major type
// MFMediaType_Subtitle, the subtype naming the format of the samples, and the format's
// header (an SSA/ASS script header, a WebVTT file header, a VobSub index) in
// MF_MT_USER_DATA.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// Whether the subtype is one of the subtitle formats the sink writes: SRT, SSA (and ASS),
// WebVTT, PGS, VobSub.
bool IsWindowsSubtitleFormat(REFGUID subtype);

// The subtitle rules for such a type into a fresh entry: SRT as S_TEXT/UTF8; SSA as S_TEXT/ASS
// when its script header is of version 4.00+ (else S_TEXT/SSA), the header as CodecPrivate;
// WebVTT as S_TEXT/WEBVTT with its file header ("WEBVTT" when the type has none); PGS as
// S_HDMV/PGS; VobSub as S_VOBSUB with its index header. S_OK; E_UNEXPECTED for another subtype, and
// for SSA or VobSub without the header their players cannot do without; the attribute store's
// failure; E_OUTOFMEMORY.
HRESULT MapWindowsSubtitleType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry,
                               IMFMediaType* attributes);
