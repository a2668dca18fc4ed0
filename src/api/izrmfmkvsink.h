// The automation interface of the media sink: a dual interface whose one method binds the
// output byte stream and hands back the object's IMFMediaSink; and the media type attributes
// of this sink that mark what a track is for.
#pragma once

#include "api/zrmkvsinkguids.h"
#include "platform/platform.h"

struct IZRMFMkvSink : public IDispatch {
    // DISPID 1. E_INVALIDARG for a null byte stream, E_FAIL for one that is not writable;
    // one that cannot seek gets the live form (written front to back, never rewritten).
    // E_POINTER for a null ppSink (the stream is bound by then).
    STDMETHOD(CreateMKVSink)(IMFByteStream* pOutputByteStream, IMFMediaSink** ppSink) PURE;

protected:
    ~IZRMFMkvSink() = default;
};

// Track flags. Media Foundation has no attributes for them, so the sink defines its own: a
// host sets one on a stream's media type (IMFAttributes::SetUINT32, 0 or 1) before
// SetCurrentMediaType, and the track carries the flag of the same name. A flag the type does
// not carry is not written, and players take Matroska's default for it (default: 1, the
// others: 0). Any value but 0 counts as 1.

// {D2D8B049-B490-4E40-AADB-04B7C7CDC3A7}: FlagDefault. 1: a player may pick the track when
// the user has not chosen one; 0: it picks it only when told to.
inline constexpr GUID ZRMKV_TRACK_FLAG_DEFAULT = {
    0xd2d8b049, 0xb490, 0x4e40, {0xaa, 0xdb, 0x04, 0xb7, 0xc7, 0xcd, 0xc3, 0xa7}};
// {C4E7413A-1EA8-4D57-BC98-29476DB1DF4A}: FlagForced. 1: shown even when the user turned
// subtitles off (the lines of a foreign language in a film, signs).
inline constexpr GUID ZRMKV_TRACK_FLAG_FORCED = {
    0xc4e7413a, 0x1ea8, 0x4d57, {0xbc, 0x98, 0x29, 0x47, 0x6d, 0xb1, 0xdf, 0x4a}};
// {B834F356-5D61-483B-BC42-076AA7958C5E}: FlagHearingImpaired. 1: for the hard of hearing
// (subtitles that describe sounds, a sign-language picture).
inline constexpr GUID ZRMKV_TRACK_FLAG_HEARING_IMPAIRED = {
    0xb834f356, 0x5d61, 0x483b, {0xbc, 0x42, 0x07, 0x6a, 0xa7, 0x95, 0x8c, 0x5e}};
// {3A666B2F-4EAD-4E0A-A216-821C2C07E02D}: FlagVisualImpaired. 1: for the visually impaired
// (an audio description of the picture).
inline constexpr GUID ZRMKV_TRACK_FLAG_VISUAL_IMPAIRED = {
    0x3a666b2f, 0x4ead, 0x4e0a, {0xa2, 0x16, 0x82, 0x1c, 0x2c, 0x07, 0xe0, 0x2d}};
// {3B21D089-848A-4C9B-A4EC-BF9CF5D4F171}: FlagTextDescriptions. 1: text that describes the
// picture, to be read out by a screen reader.
inline constexpr GUID ZRMKV_TRACK_FLAG_TEXT_DESCRIPTIONS = {
    0x3b21d089, 0x848a, 0x4c9b, {0xa4, 0xec, 0xbf, 0x9c, 0xf5, 0xd4, 0xf1, 0x71}};
// {38679368-9A68-4DD3-8BE0-6A181E661224}: FlagOriginal. 1: in the work's original language.
inline constexpr GUID ZRMKV_TRACK_FLAG_ORIGINAL = {
    0x38679368, 0x9a68, 0x4dd3, {0x8b, 0xe0, 0x6a, 0x18, 0x1e, 0x66, 0x12, 0x24}};
// {76FACC90-DE2C-4B64-A228-9688A6A33F47}: FlagCommentary. 1: commentary (a director's, a
// critic's).
inline constexpr GUID ZRMKV_TRACK_FLAG_COMMENTARY = {
    0x76facc90, 0xde2c, 0x4b64, {0xa2, 0x28, 0x96, 0x88, 0xa6, 0xa3, 0x3f, 0x47}};
