// The conversion of a Media Foundation media type into the DirectShow record that the codec
// mapping reads: an AM_MEDIA_TYPE with a VIDEOINFOHEADER, VIDEOINFOHEADER2, MPEG1VIDEOINFO,
// MPEG2VIDEOINFO or WAVEFORMATEX format block built from the type's attributes.
//
// This is our own code on every platform rather than the platform's conversion: Wine 8.0's
// MFInitAMMediaTypeFromMFMediaType aborts the process and its
// MFCreateWaveFormatExFromMFMediaType converts only PCM and float, so the sink would die on
// the first H.264 type and refuse every AAC type. One code path, tested everywhere.
#pragma once

#include "platform/platform.h"

// Fills `record` from the type. `format` is FORMAT_VideoInfo, FORMAT_VideoInfo2,
// FORMAT_MPEGVideo, FORMAT_MPEG2Video, FORMAT_WaveFormatEx, another format type (whose block is
// MF_MT_USER_DATA as it stands), or GUID_NULL to choose as Media Foundation does: the type's
// MF_MT_AM_FORMAT_TYPE; else for video FORMAT_MPEG2Video for MPEG-2, H.264 and H.265,
// FORMAT_MPEGVideo for MPEG-1, FORMAT_VideoInfo2 for interlaced or non-square pixels and
// FORMAT_VideoInfo otherwise; FORMAT_WaveFormatEx for audio; FORMAT_None for the rest.
// The block is allocated with CoTaskMemAlloc and owned by the caller (MediaTypeFree); pUnk is
// null. E_POINTER for a null argument; the attribute store's failure without a major type or
// subtype; MF_E_INVALIDMEDIATYPE when the type cannot have the wanted format (a video block
// for a type that is not video, a wave format that cannot describe the type); E_OUTOFMEMORY.
// On failure the record is all zero.
HRESULT MediaTypeFromMFType(IMFMediaType* type, REFGUID format, AM_MEDIA_TYPE* record);

// Builds a WAVEFORMATEX (or, for PCM and float that need it or when `forceExtensible`, a
// WAVEFORMATEXTENSIBLE) from an audio type whose subtype is a wave format tag, with
// MF_MT_USER_DATA as its extra bytes (for AAC the HEAACWAVEINFO fields and the
// AudioSpecificConfig). Allocated with CoTaskMemAlloc; *size receives the whole block's size.
// E_POINTER for a null argument; MF_E_INVALIDMEDIATYPE for a type that is not audio, whose
// subtype is not a wave format tag or whose values do not fit the structure; E_OUTOFMEMORY.
HRESULT WaveFormatFromMFType(IMFMediaType* type, bool forceExtensible, WAVEFORMATEX** format,
                             UINT32* size);
