// Media events and event queues: our declarations of the documented Media Foundation API
// (IMFMediaEvent, IMFMediaEventGenerator, IMFMediaEventQueue, the MediaEventType values the
// system and its hosts use) for builds outside Windows. PROPVARIANT and its functions come
// with the attribute store (mfattributes.h), since IMFMediaEvent derives from IMFAttributes.
// Implemented in mfevents.cpp on top of the platform's work queues.
#pragma once

#include "platform/posix/mfattributes.h"
#include "platform/posix/mfobjects.h"

typedef DWORD MediaEventType;

// Published event type numbers.
enum {
    MEUnknown = 0,
    MEError = 1,
    MEExtendedType = 2,
    MENonFatalError = 3,
    MEStreamSinkStarted = 301,
    MEStreamSinkStopped = 302,
    MEStreamSinkPaused = 303,
    MEStreamSinkRateChanged = 304,
    MEStreamSinkRequestSample = 305,
    MEStreamSinkMarker = 306,
    MEStreamSinkPrerolled = 307,
    MEStreamSinkScrubSampleComplete = 308,
    MEStreamSinkFormatChanged = 309,
    MEStreamSinkDeviceChanged = 310
};

// GetEvent flag: answer MF_E_NO_EVENTS_AVAILABLE at once instead of waiting.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001

ZR_DECLARE_IID(IMFMediaEvent, 0xdf598932, 0xf10c, 0x4e39, 0xbb, 0xa2, 0xc3, 0x08, 0xf1, 0x01, 0xda,
               0xa3);
ZR_DECLARE_IID(IMFMediaEventGenerator, 0x2cd0bd52, 0xbcd5, 0x4b89, 0xb6, 0x2c, 0xea, 0xdc, 0x0c,
               0x03, 0x1e, 0x7d);
ZR_DECLARE_IID(IMFMediaEventQueue, 0x36f846fc, 0x2256, 0x48b6, 0xb5, 0x8e, 0xe2, 0xb6, 0x38, 0x31,
               0x65, 0x81);

struct IMFMediaEvent : public IMFAttributes {
    STDMETHOD(GetType)(MediaEventType* pmet) PURE;
    STDMETHOD(GetExtendedType)(GUID* pguidExtendedType) PURE;
    STDMETHOD(GetStatus)(HRESULT* phrStatus) PURE;
    STDMETHOD(GetValue)(PROPVARIANT* pvValue) PURE;

protected:
    ~IMFMediaEvent() = default;
};

struct IMFMediaEventGenerator : public IUnknown {
    STDMETHOD(GetEvent)(DWORD dwFlags, IMFMediaEvent** ppEvent) PURE;
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback* pCallback, IUnknown* punkState) PURE;
    STDMETHOD(EndGetEvent)(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) PURE;
    STDMETHOD(QueueEvent)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
     const PROPVARIANT* pvValue) PURE;

protected:
    ~IMFMediaEventGenerator() = default;
};

struct IMFMediaEventQueue : public IUnknown {
    STDMETHOD(GetEvent)(DWORD dwFlags, IMFMediaEvent** ppEvent) PURE;
    STDMETHOD(BeginGetEvent)(IMFAsyncCallback* pCallback, IUnknown* punkState) PURE;
    STDMETHOD(EndGetEvent)(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) PURE;
    STDMETHOD(QueueEvent)(IMFMediaEvent* pEvent) PURE;
    STDMETHOD(QueueEventParamVar)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
     const PROPVARIANT* pvValue) PURE;
    STDMETHOD(QueueEventParamUnk)
    (MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus, IUnknown* pUnk) PURE;
    STDMETHOD(Shutdown)() PURE;

protected:
    ~IMFMediaEventQueue() = default;
};

// A new event holding a copy of pvValue (no value when it is null).
STDAPI MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                          const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent);

// A new, empty event queue. Events come out in the order they were queued. GetEvent waits
// for an event unless MF_EVENT_FLAG_NO_WAIT is given; BeginGetEvent calls the callback on a
// work-queue thread (the callback's own queue) once an event is there, and EndGetEvent hands
// it over. Only one request may be outstanding at a time (MF_E_MULTIPLE_SUBSCRIBERS; for the
// same callback MF_E_MULTIPLE_BEGIN, or MF_S_MULTIPLE_BEGIN when the state is the same too,
// which leaves the request as it was). Shutdown drops the queued events, wakes a
// waiting GetEvent with MF_E_SHUTDOWN and completes an outstanding BeginGetEvent with status
// MF_E_SHUTDOWN; after it every method answers MF_E_SHUTDOWN.
STDAPI MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue);
