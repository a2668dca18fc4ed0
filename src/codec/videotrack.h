// Track entries for video streams: the CodecID, DefaultDuration, the Video settings and
// CodecPrivate, chosen by subtype and format type from the stream's media type record.
#pragma once

#include "codec/mediatyperecord.h"
#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// The video rules over a media type record into a fresh entry; sets *annexB for the H.264 and
// H.265 types whose frames carry start codes. S_OK when CodecPrivate is complete; E_PENDING
// when it must come from the first sample; E_UNEXPECTED for a type no rule takes or a format
// block that is shorter than its format type declares or whose fields point outside it;
// VFW_E_INVALID_MEDIA_TYPE or VFW_E_TYPE_NOT_ACCEPTED where the parameter-set helpers give
// them; E_OUTOFMEMORY. The record's format type
// may change (a FORMAT_MPEG2Video block read as its VIDEOINFOHEADER2 for the rules that only
// read those). May throw CHResultError(E_OUTOFMEMORY) from the element model.
// The type's attributes, when given, add the colour description and the sequence header of
// AV1.
HRESULT MapVideoType(AM_MEDIA_TYPE& type, CMkvTrackEntry& entry, bool* annexB,
                     IMFMediaType* attributes = nullptr);
