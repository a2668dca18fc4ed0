// The media type record (AM_MEDIA_TYPE) that each input keeps: its four operations. The
// record owns its format block (CoTaskMemAlloc) and holds one reference on pUnk.
#pragma once

#include "platform/platform.h"

// All fields zero, then bFixedSizeSamples TRUE and lSampleSize 1.
void MediaTypeInit(AM_MEDIA_TYPE* type);
// Fills an uninitialised (or freed) record with a deep copy of source: its own format block,
// one more reference on pUnk. E_OUTOFMEMORY when the block cannot be allocated (the copy then
// has cbFormat 0 and no block); E_POINTER for a null argument.
HRESULT MediaTypeCopy(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Frees target and deep-copies source into it; nothing when both are the same record.
HRESULT MediaTypeAssign(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
// Releases the format block (cbFormat 0) and pUnk (cleared).
void MediaTypeFree(AM_MEDIA_TYPE* type);
