// Media sink contracts: our declarations of the documented Media Foundation interfaces that a
// media sink implements (IMFMediaSink, IMFFinalizableMediaSink, IMFStreamSink,
// IMFMediaTypeHandler) with their flags, for builds outside Windows.
#pragma once

#include "platform/posix/mfattributes.h"
#include "platform/posix/mfclock.h"
#include "platform/posix/mfevents.h"

// Declares the interfaces through which a media sink receives data, along with their flags and
// ids. A sink hands out stream sinks, each stream sink hands out a type handler for agreeing on a
// format, and samples and markers then go to the stream sink. A finalizable sink adds an
// asynchronous closing step. IMFSample is only named here because the header uses it just as a
// pointer; code that calls its methods needs the full declaration.
struct IMFSample;

// IMFMediaSink::GetCharacteristics flags.
#define MEDIASINK_FIXED_STREAMS 0x00000001
// The characteristics are bits of one DWORD: fixed streams and rateless together give 0x1 | 0x4 =
// 0x5.
#define MEDIASINK_CANNOT_MATCH_CLOCK 0x00000002
#define MEDIASINK_RATELESS 0x00000004
#define MEDIASINK_CLOCK_REQUIRED 0x00000008
#define MEDIASINK_CAN_PREROLL 0x00000010
#define MEDIASINK_REQUIRE_REFERENCE_MEDIATYPE 0x00000020

// Markers are consecutive numbers, not bits, and one call to PlaceMarker carries one of them.
enum MFSTREAMSINK_MARKER_TYPE {
    MFSTREAMSINK_MARKER_DEFAULT = 0,
    MFSTREAMSINK_MARKER_ENDOFSEGMENT = 1,
    MFSTREAMSINK_MARKER_TICK = 2,
    MFSTREAMSINK_MARKER_EVENT = 3
};

ZR_DECLARE_IID(IMFMediaTypeHandler, 0xe93dcf6c, 0x4b07, 0x4e1e, 0x81, 0x23, 0xaa, 0x16, 0xed, 0x6e,
               0xad, 0xf5);
ZR_DECLARE_IID(IMFStreamSink, 0x0a97b3cf, 0x8e7c, 0x4a3d, 0x8f, 0x8c, 0x0c, 0x84, 0x3d, 0xc2, 0x47,
               0xfb);
ZR_DECLARE_IID(IMFMediaSink, 0x6ef2a660, 0x47c0, 0x4666, 0xb1, 0x3d, 0xcb, 0xb7, 0x17, 0xf2, 0xfa,
               0x2c);
ZR_DECLARE_IID(IMFFinalizableMediaSink, 0xeaecb74a, 0x9a50, 0x42ce, 0x95, 0x41, 0x6a, 0x7f, 0x57,
               0xaa, 0x4a, 0xd7);

struct IMFMediaTypeHandler : public IUnknown {
    STDMETHOD(IsMediaTypeSupported)(IMFMediaType* pMediaType, IMFMediaType** ppMediaType) PURE;
    STDMETHOD(GetMediaTypeCount)(DWORD* pdwTypeCount) PURE;
    STDMETHOD(GetMediaTypeByIndex)(DWORD dwIndex, IMFMediaType** ppType) PURE;
    STDMETHOD(SetCurrentMediaType)(IMFMediaType* pMediaType) PURE;
    STDMETHOD(GetCurrentMediaType)(IMFMediaType** ppMediaType) PURE;
    STDMETHOD(GetMajorType)(GUID* pguidMajorType) PURE;

protected:
    ~IMFMediaTypeHandler() = default;
};

// Declared ahead because IMFStreamSink and IMFMediaSink refer to each other.
struct IMFMediaSink;

// Deriving from the event generator puts its methods first in the vtable, before GetMediaSink.
struct IMFStreamSink : public IMFMediaEventGenerator {
    STDMETHOD(GetMediaSink)(IMFMediaSink** ppMediaSink) PURE;
    STDMETHOD(GetIdentifier)(DWORD* pdwIdentifier) PURE;
    STDMETHOD(GetMediaTypeHandler)(IMFMediaTypeHandler** ppHandler) PURE;
    STDMETHOD(ProcessSample)(IMFSample* pSample) PURE;
    // Both values are passed as pointers to const, so the sink cannot change the caller's
    // PROPVARIANTs through them.
    STDMETHOD(PlaceMarker)
    (MFSTREAMSINK_MARKER_TYPE eMarkerType, const PROPVARIANT* pvarMarkerValue,
     const PROPVARIANT* pvarContextValue) PURE;
    STDMETHOD(Flush)() PURE;

protected:
    ~IMFStreamSink() = default;
};

struct IMFMediaSink : public IUnknown {
    STDMETHOD(GetCharacteristics)(DWORD* pdwCharacteristics) PURE;
    STDMETHOD(AddStreamSink)
    (DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType, IMFStreamSink** ppStreamSink) PURE;
    STDMETHOD(RemoveStreamSink)(DWORD dwStreamSinkIdentifier) PURE;
    STDMETHOD(GetStreamSinkCount)(DWORD* pcStreamSinkCount) PURE;
    // Takes a position in the list, whereas GetStreamSinkById takes the identifier given to
    // AddStreamSink; the two numbers need not match.
    STDMETHOD(GetStreamSinkByIndex)(DWORD dwIndex, IMFStreamSink** ppStreamSink) PURE;
    STDMETHOD(GetStreamSinkById)(DWORD dwStreamSinkIdentifier, IMFStreamSink** ppStreamSink) PURE;
    STDMETHOD(SetPresentationClock)(IMFPresentationClock* pPresentationClock) PURE;
    STDMETHOD(GetPresentationClock)(IMFPresentationClock** ppPresentationClock) PURE;
    STDMETHOD(Shutdown)() PURE;

protected:
    ~IMFMediaSink() = default;
};

struct IMFFinalizableMediaSink : public IMFMediaSink {
    // Finalizing follows the Begin and End pattern: the result passed to the callback goes to
    // EndFinalize, which returns the outcome.
    STDMETHOD(BeginFinalize)(IMFAsyncCallback* pCallback, IUnknown* punkState) PURE;
    STDMETHOD(EndFinalize)(IMFAsyncResult* pResult) PURE;

protected:
    ~IMFFinalizableMediaSink() = default;
};
