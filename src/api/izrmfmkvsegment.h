// The second automation interface of the media sink: what belongs to the whole file rather
// than to one stream (its title, chapters, attached files and tags). A dual interface, reached
// by QueryInterface from any interface of the sink (IMFMediaSink included, so a Sink Writer
// host reaches it through GetServiceForStream(MF_SINK_WRITER_MEDIASINK, GUID_NULL, ...)); a
// script reaches its methods by name through the sink's IDispatch as well.
//
// What is known before the file's first cluster is written in front of it; what comes later
// is written when the file is finalized, after the Cues (a live file, which cannot be
// rewritten, writes the rest at its end as well). Every method returns:
//   E_INVALIDARG         text that is not text (an unpaired surrogate, a NUL, U+FFFE or
//                        U+FFFF), a language that is not an ISO 639-2 code of three letters,
//                        times out of order, an empty name where one is needed;
//   MF_E_INVALIDREQUEST  the file it would go into has been finalized (until the clock
//                        starts a new file), or the file can no longer hold it (below);
//   MF_E_SHUTDOWN        after Shutdown.
// Nothing is accepted that the file will not hold.
#pragma once

#include "platform/platform.h"

// {4CDF59D3-AFCB-4244-A37F-602616F3CF15}: interface IZRMFMkvSegment.
inline constexpr GUID IID_IZRMFMkvSegment = {
    0x4cdf59d3, 0xafcb, 0x4244, {0xa3, 0x7f, 0x60, 0x26, 0x16, 0xf3, 0xcf, 0x15}};

// The end of a chapter that has none (AddChapter).
inline constexpr LONGLONG ZRMKV_NO_CHAPTER_END = -1;
// The largest attached file, and all of a file's attachments together: they are held in
// memory until written.
inline constexpr ULONG ZRMKV_MAX_ATTACHMENT_BYTES = 64u << 20;
inline constexpr ULONG ZRMKV_MAX_ATTACHMENTS_BYTES = 256u << 20;

struct IZRMFMkvSegment : public IDispatch {
    // DISPID 101. The file's title (Info). Settable until the first cluster of a file on a
    // seekable byte stream, and until the clock starts a live one; MF_E_INVALIDREQUEST
    // after that (a global TITLE tag can still say it). An empty title removes it.
    STDMETHOD(SetTitle)(BSTR title) PURE;
    // DISPID 102. A chapter from start to end, in the times of the samples (100 ns);
    // ZRMKV_NO_CHAPTER_END for none (a player ends it at the next chapter). name may be
    // empty; language is an ISO 639-2 code or empty ("und"). A live file that has written
    // chapters in front takes no more (MF_E_INVALIDREQUEST): it holds one Chapters element.
    STDMETHOD(AddChapter)(LONGLONG start, LONGLONG end, BSTR name, BSTR language) PURE;
    // DISPID 103. A chapter starting now: at the time of the latest sample the sink has
    // taken, or at the file's start before any.
    STDMETHOD(AddChapterNow)(BSTR name, BSTR language) PURE;
    // DISPID 104. An attached file (a font, a cover picture) with its name (no folder),
    // media type ("font/ttf", "image/jpeg", ...), description (may be empty) and bytes (a
    // one-dimensional array of bytes, not empty). HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)
    // past ZRMKV_MAX_ATTACHMENT_BYTES or ZRMKV_MAX_ATTACHMENTS_BYTES in all. WebM carries no
    // attachments: one given before the start makes the file Matroska, one given to a file
    // that started as WebM is refused with HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED). A live
    // file that has written attachments in front takes no more (MF_E_INVALIDREQUEST).
    STDMETHOD(AddAttachment)
    (BSTR fileName, BSTR mediaType, BSTR description, SAFEARRAY* data) PURE;
    // DISPID 105. A tag of the whole file: TITLE, ARTIST, COMMENT, ENCODER, DATE_RECORDED,
    // ... with its value and language (ISO 639-2 or empty: "und").
    STDMETHOD(AddTag)(BSTR name, BSTR value, BSTR language) PURE;
    // DISPID 106. A tag of the track of one stream sink, by its identifier;
    // MF_E_INVALIDSTREAMNUMBER for a stream the sink does not have, or that is not a track
    // of the file being written.
    STDMETHOD(AddTrackTag)(ULONG streamId, BSTR name, BSTR value, BSTR language) PURE;

protected:
    ~IZRMFMkvSegment() = default;
};
