// The presentation clock and its time source: our declarations of the documented Media
// Foundation API (IMFClock, IMFPresentationTimeSource, IMFClockStateSink,
// IMFPresentationClock, MFCreatePresentationClock, MFCreateSystemTimeSource) for builds
// outside Windows. Implemented in mfclock.cpp on top of the platform's work queues.
#pragma once

#include "platform/posix/mfobjects.h"

// The start offset that means "from the current position" (a restart from pause).
#define PRESENTATION_CURRENT_POSITION 0x7fffffffffffffffLL

enum MFCLOCK_STATE {
    MFCLOCK_STATE_INVALID = 0,
    MFCLOCK_STATE_RUNNING = 1,
    MFCLOCK_STATE_STOPPED = 2,
    MFCLOCK_STATE_PAUSED = 3
};

enum MFCLOCK_CHARACTERISTICS_FLAGS {
    MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ = 0x2,
    MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING = 0x4,
    MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK = 0x8
};

#define MFCLOCK_FREQUENCY_HNS 10000000
#define MFCLOCK_TOLERANCE_UNKNOWN 50000
#define MFCLOCK_JITTER_ISR 1000
#define MFCLOCK_JITTER_DPC 4000
#define MFCLOCK_JITTER_PASSIVE 10000

struct MFCLOCK_PROPERTIES {
    UINT64 qwCorrelationRate;
    GUID guidClockId;
    DWORD dwClockFlags;
    UINT64 qwClockFrequency;
    DWORD dwClockTolerance;
    DWORD dwClockJitter;
};

ZR_DECLARE_IID(IMFClock, 0x2eb1e945, 0x18b8, 0x4139, 0x9b, 0x1a, 0xd5, 0xd5, 0x84, 0x81, 0x85,
               0x30);
ZR_DECLARE_IID(IMFPresentationTimeSource, 0x7ff12cce, 0xf76f, 0x41c2, 0x86, 0x3b, 0x16, 0x66, 0xc8,
               0xe5, 0xe1, 0x39);
ZR_DECLARE_IID(IMFClockStateSink, 0xf6696e82, 0x74f7, 0x4f3d, 0xa1, 0x78, 0x8a, 0x5e, 0x09, 0xc3,
               0x65, 0x9f);
ZR_DECLARE_IID(IMFPresentationClock, 0x868ce85c, 0x8ea9, 0x4f55, 0xab, 0x82, 0xb0, 0x09, 0xa9, 0x10,
               0xa8, 0x05);

struct IMFClock : public IUnknown {
    STDMETHOD(GetClockCharacteristics)(DWORD* pdwCharacteristics) PURE;
    STDMETHOD(GetCorrelatedTime)
    (DWORD dwReserved, LONGLONG* pllClockTime, MFTIME* phnsSystemTime) PURE;
    STDMETHOD(GetContinuityKey)(DWORD* pdwContinuityKey) PURE;
    STDMETHOD(GetState)(DWORD dwReserved, MFCLOCK_STATE* peClockState) PURE;
    STDMETHOD(GetProperties)(MFCLOCK_PROPERTIES* pClockProperties) PURE;

protected:
    ~IMFClock() = default;
};

struct IMFPresentationTimeSource : public IMFClock {
    STDMETHOD(GetUnderlyingClock)(IMFClock** ppClock) PURE;

protected:
    ~IMFPresentationTimeSource() = default;
};

struct IMFClockStateSink : public IUnknown {
    STDMETHOD(OnClockStart)(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) PURE;
    STDMETHOD(OnClockStop)(MFTIME hnsSystemTime) PURE;
    STDMETHOD(OnClockPause)(MFTIME hnsSystemTime) PURE;
    STDMETHOD(OnClockRestart)(MFTIME hnsSystemTime) PURE;
    STDMETHOD(OnClockSetRate)(MFTIME hnsSystemTime, float flRate) PURE;

protected:
    ~IMFClockStateSink() = default;
};

struct IMFPresentationClock : public IMFClock {
    STDMETHOD(SetTimeSource)(IMFPresentationTimeSource* pTimeSource) PURE;
    STDMETHOD(GetTimeSource)(IMFPresentationTimeSource** ppTimeSource) PURE;
    STDMETHOD(GetTime)(MFTIME* phnsClockTime) PURE;
    STDMETHOD(AddClockStateSink)(IMFClockStateSink* pStateSink) PURE;
    STDMETHOD(RemoveClockStateSink)(IMFClockStateSink* pStateSink) PURE;
    STDMETHOD(Start)(LONGLONG llClockStartOffset) PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(Pause)() PURE;

protected:
    ~IMFPresentationClock() = default;
};

// A presentation clock without a time source, in MFCLOCK_STATE_INVALID. Start, Stop and
// Pause change the state at once and then tell every registered clock-state sink, in the
// order they were added, on one work-queue thread (never inside the call): OnClockStart, or
// OnClockRestart for Start(PRESENTATION_CURRENT_POSITION) from pause; OnClockStop;
// OnClockPause. Notifications keep the order of the calls that caused them. Stop when
// stopped and Pause when paused give MF_E_CLOCK_STATE_ALREADY_SET; Pause when stopped (or
// never started) gives MF_E_INVALIDREQUEST; without a time source Start, Stop and Pause give
// MF_E_CLOCK_NO_TIME_SOURCE.
STDAPI MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock);
// A time source that follows the system's monotonic clock, in 100-ns units.
STDAPI MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource);
