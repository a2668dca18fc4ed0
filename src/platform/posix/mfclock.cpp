// The presentation clock and the system time source, for builds outside Windows. The clock
// tells its state sinks about every change on a work-queue thread, one notification after
// the other in the order of the calls, as Media Foundation's clock does.
#include "platform/posix/mfclock.h"

#include "platform/posix/workqueue.h"
#include "platform/unknownimpl.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Keeps a presentation time that advances with the steady clock while running, and reports state
// changes to registered sinks. CPresentationClock holds a base pair, a presentation time and the
// system time it belongs to, and derives its readings from that. Start, Stop and Pause take
// m_mutex, check the state, queue a CNotification for the sinks registered at that moment and only
// then change the state, so a failed queueing leaves the clock as it was. They need a time source
// set first; CSystemTimeSource is one, and it reads the same SystemTimeNow as the clock.
MFTIME SystemTimeNow() {
    using namespace std::chrono;
    // One tick is 100 ns, so 1,234,567 ns gives 12,345 and the rest is cut off. Setting the wall
    // time does not move the steady clock, so differences between readings hold.
    return duration_cast<duration<MFTIME, std::ratio<1, 10000000>>>(
               steady_clock::now().time_since_epoch())
        .count();
}

// Has no members of its own to guard, so its methods take no lock.
class CSystemTimeSource final
    : public CUnknownImpl<IMFPresentationTimeSource, IID_IMFClock, IID_IMFPresentationTimeSource> {
public:
    STDMETHODIMP GetClockCharacteristics(DWORD* pdwCharacteristics) override {
        if (pdwCharacteristics == nullptr) {
            return E_POINTER;
        }
        *pdwCharacteristics = MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ |
                              MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING |
                              MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK;
        return S_OK;
    }
    // Both outputs come from one reading, because two calls to SystemTimeNow could differ by some
    // ticks.
    STDMETHODIMP GetCorrelatedTime(DWORD, LONGLONG* pllClockTime, MFTIME* phnsSystemTime) override {
        if (pllClockTime == nullptr || phnsSystemTime == nullptr) {
            return E_POINTER;
        }
        *phnsSystemTime = SystemTimeNow();
        *pllClockTime = *phnsSystemTime;
        return S_OK;
    }
    STDMETHODIMP GetContinuityKey(DWORD* pdwContinuityKey) override {
        if (pdwContinuityKey == nullptr) {
            return E_POINTER;
        }
        *pdwContinuityKey = 0;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, MFCLOCK_STATE* peClockState) override {
        if (peClockState == nullptr) {
            return E_POINTER;
        }
        *peClockState = MFCLOCK_STATE_RUNNING; // the system clock never stops
        return S_OK;
    }
    STDMETHODIMP GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override {
        if (pClockProperties == nullptr) {
            return E_POINTER;
        }
        // Both rates are 10,000,000 per second, which matches the 100 ns ticks of SystemTimeNow.
        pClockProperties->qwCorrelationRate = MFCLOCK_FREQUENCY_HNS;
        pClockProperties->guidClockId = GUID_NULL;
        pClockProperties->dwClockFlags = 0;
        pClockProperties->qwClockFrequency = MFCLOCK_FREQUENCY_HNS;
        pClockProperties->dwClockTolerance = MFCLOCK_TOLERANCE_UNKNOWN;
        pClockProperties->dwClockJitter = MFCLOCK_JITTER_PASSIVE;
        return S_OK;
    }
    STDMETHODIMP GetUnderlyingClock(IMFClock** ppClock) override {
        if (ppClock == nullptr) {
            return E_POINTER;
        }
        *ppClock = nullptr;
        return MF_E_NO_CLOCK; // the system time source is its own clock
    }
};

// One clock state change, delivered to a snapshot of the sinks registered at the time.
class CNotification {
public:
    // Restart is only for resuming a paused clock at its current position; a start from pause at
    // an explicit offset is a Start.
    enum Kind { Start, Restart, Stop, Pause };

    CNotification(Kind kind, MFTIME systemTime, LONGLONG offset)
        : m_kind(kind), m_systemTime(systemTime), m_offset(offset) {}
    // Runs when the last shared pointer goes, also after a failed queueing, and gives back the
    // references that Add took.
    ~CNotification() {
        for (IMFClockStateSink* sink : m_sinks) {
            sink->Release();
        }
    }
    // A copy would hold the same raw pointers without references of its own, and each sink would
    // be released twice.
    CNotification(const CNotification&) = delete;
    CNotification& operator=(const CNotification&) = delete;

    // May throw std::bad_alloc.
    void Add(IMFClockStateSink* sink) {
        // The push comes first: if it throws, no reference has been taken, and the destructor
        // releases just what was stored.
        m_sinks.push_back(sink);
        sink->AddRef();
    }

    // A sink's failure is its own business; the clock goes on with the others.
    void Deliver() const {
        // Runs without m_mutex and walks the notification's own list, so a sink may call the clock
        // from its callback, even to remove itself.
        for (IMFClockStateSink* sink : m_sinks) {
            switch (m_kind) {
            case Start:
                // The offset is passed on as the caller gave it, so a sink can receive
                // PRESENTATION_CURRENT_POSITION here, when Start gets that value on a clock that
                // is not paused.
                sink->OnClockStart(m_systemTime, m_offset);
                break;
            case Restart:
                sink->OnClockRestart(m_systemTime);
                break;
            case Stop:
                sink->OnClockStop(m_systemTime);
                break;
            case Pause:
                sink->OnClockPause(m_systemTime);
                break;
            }
        }
    }

private:
    const Kind m_kind;
    const MFTIME m_systemTime;
    const LONGLONG m_offset;
    std::vector<IMFClockStateSink*> m_sinks;
};

class CPresentationClock final
    : public CUnknownImpl<IMFPresentationClock, IID_IMFClock, IID_IMFPresentationClock> {
public:
    STDMETHODIMP GetClockCharacteristics(DWORD* pdwCharacteristics) override {
        if (pdwCharacteristics == nullptr) {
            return E_POINTER;
        }
        // Held across the forwarded call, so that SetTimeSource cannot release the source in the
        // meantime.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        return m_timeSource->GetClockCharacteristics(pdwCharacteristics);
    }
    // The time source only has to be present; the time itself comes from SystemTimeNow and the
    // base pair.
    STDMETHODIMP GetCorrelatedTime(DWORD, LONGLONG* pllClockTime, MFTIME* phnsSystemTime) override {
        if (pllClockTime == nullptr || phnsSystemTime == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        *phnsSystemTime = SystemTimeNow();
        *pllClockTime = PresentationTimeAt(*phnsSystemTime);
        return S_OK;
    }
    STDMETHODIMP GetContinuityKey(DWORD* pdwContinuityKey) override {
        if (pdwContinuityKey == nullptr) {
            return E_POINTER;
        }
        *pdwContinuityKey = 0;
        return S_OK;
    }
    STDMETHODIMP GetState(DWORD, MFCLOCK_STATE* peClockState) override {
        if (peClockState == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        *peClockState = m_state;
        return S_OK;
    }
    STDMETHODIMP GetProperties(MFCLOCK_PROPERTIES* pClockProperties) override {
        if (pClockProperties == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        return m_timeSource->GetProperties(pClockProperties);
    }

    STDMETHODIMP SetTimeSource(IMFPresentationTimeSource* pTimeSource) override {
        if (pTimeSource == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The new reference is taken before the old one is released, otherwise setting the same
        // source again could destroy it.
        pTimeSource->AddRef();
        if (m_timeSource != nullptr) {
            m_timeSource->Release();
        }
        m_timeSource = pTimeSource;
        return S_OK;
    }
    STDMETHODIMP GetTimeSource(IMFPresentationTimeSource** ppTimeSource) override {
        if (ppTimeSource == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        *ppTimeSource = m_timeSource;
        // Without a source the caller gets a null pointer along with the error.
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        m_timeSource->AddRef();
        return S_OK;
    }
    STDMETHODIMP GetTime(MFTIME* phnsClockTime) override {
        if (phnsClockTime == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        *phnsClockTime = PresentationTimeAt(SystemTimeNow());
        return S_OK;
    }

    // A sink is registered once; adding it again changes nothing.
    STDMETHODIMP AddClockStateSink(IMFClockStateSink* pStateSink) override {
        if (pStateSink == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (std::find(m_sinks.begin(), m_sinks.end(), pStateSink) != m_sinks.end()) {
            return S_OK;
        }
        // Growing the list can throw, so the reference is taken only once the sink is stored.
        try {
            m_sinks.push_back(pStateSink);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        pStateSink->AddRef();
        return S_OK;
    }
    // Removing an unknown sink succeeds. A removed sink may still be called afterwards, because
    // notifications already queued hold their own list and references.
    STDMETHODIMP RemoveClockStateSink(IMFClockStateSink* pStateSink) override {
        if (pStateSink == nullptr) {
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = std::find(m_sinks.begin(), m_sinks.end(), pStateSink);
        if (found != m_sinks.end()) {
            m_sinks.erase(found);
            pStateSink->Release();
        }
        return S_OK;
    }

    STDMETHODIMP Start(LONGLONG llClockStartOffset) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        // One reading serves both the sinks and the new base, so they agree on the moment of the
        // start.
        const MFTIME now = SystemTimeNow();
        const bool restart =
            m_state == MFCLOCK_STATE_PAUSED && llClockStartOffset == PRESENTATION_CURRENT_POSITION;
        // Queued before any member changes. A sink that asks the clock for its state from the
        // callback waits for m_mutex and so sees the finished change.
        HRESULT hr = Notify(restart ? CNotification::Restart : CNotification::Start, now,
                            llClockStartOffset);
        if (FAILED(hr)) {
            return hr;
        }
        // A paused clock resumed at the current position matches no branch: m_baseTime already
        // holds the frozen time.
        if (llClockStartOffset != PRESENTATION_CURRENT_POSITION) {
            m_baseTime = llClockStartOffset;
        } else if (m_state == MFCLOCK_STATE_RUNNING) {
            // Must come before m_baseSystemTime is overwritten. With base 0 set at system time 100
            // and now 400, the new base is 300 at 400, and the time goes on without a jump.
            m_baseTime = PresentationTimeAt(now); // keeps running from where it is
        } else if (m_state != MFCLOCK_STATE_PAUSED) {
            m_baseTime = 0; // from a stop the current position is the start
        }
        m_baseSystemTime = now;
        m_state = MFCLOCK_STATE_RUNNING;
        return S_OK;
    }
    STDMETHODIMP Stop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        // A clock that was never started is not refused here: it becomes stopped and its sinks are
        // told.
        if (m_state == MFCLOCK_STATE_STOPPED) {
            return MF_E_CLOCK_STATE_ALREADY_SET;
        }
        HRESULT hr = Notify(CNotification::Stop, SystemTimeNow(), 0);
        if (FAILED(hr)) {
            return hr;
        }
        m_state = MFCLOCK_STATE_STOPPED;
        m_baseTime = 0;
        return S_OK;
    }
    STDMETHODIMP Pause() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_timeSource == nullptr) {
            return MF_E_CLOCK_NO_TIME_SOURCE;
        }
        if (m_state == MFCLOCK_STATE_PAUSED) {
            return MF_E_CLOCK_STATE_ALREADY_SET;
        }
        // Leaves only the stopped and the never started clock, which have no running time to
        // freeze.
        if (m_state != MFCLOCK_STATE_RUNNING) {
            return MF_E_INVALIDREQUEST;
        }
        const MFTIME now = SystemTimeNow();
        HRESULT hr = Notify(CNotification::Pause, now, 0);
        if (FAILED(hr)) {
            return hr;
        }
        // Computed while m_state is still running; after the switch PresentationTimeAt would
        // return the old base and lose the time since the start.
        m_baseTime = PresentationTimeAt(now);
        m_state = MFCLOCK_STATE_PAUSED;
        return S_OK;
    }

private:
    // Queued notifications hold references to the sinks, not to the clock, so they can still be
    // delivered after this.
    ~CPresentationClock() override {
        for (IMFClockStateSink* sink : m_sinks) {
            sink->Release();
        }
        if (m_timeSource != nullptr) {
            m_timeSource->Release();
        }
    }

    // With m_mutex held.
    MFTIME PresentationTimeAt(MFTIME systemTime) const {
        // For example, a start at offset 50,000,000 and system time 900,000,000 reads 80,000,000,
        // or 8 s, at system time 930,000,000.
        if (m_state == MFCLOCK_STATE_RUNNING) {
            return m_baseTime + (systemTime - m_baseSystemTime);
        }
        return m_baseTime; // frozen while paused, 0 while stopped
    }

    // Queues the change for the current sinks, with m_mutex held so that notifications keep
    // the order of the state changes.
    HRESULT Notify(CNotification::Kind kind, MFTIME systemTime, LONGLONG offset) {
        // Even without sinks a notification is queued, so the call can fail then too. The lambda's
        // shared pointer keeps the sinks referenced until delivery.
        try {
            auto notification = std::make_shared<CNotification>(kind, systemTime, offset);
            for (IMFClockStateSink* sink : m_sinks) {
                notification->Add(sink);
            }
            return posix_platform::RunOnWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                                  [notification] { notification->Deliver(); });
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    std::mutex m_mutex;
    // An owned reference, null until SetTimeSource is called.
    IMFPresentationTimeSource* m_timeSource = nullptr;
    std::vector<IMFClockStateSink*> m_sinks; // one reference each
    MFCLOCK_STATE m_state = MFCLOCK_STATE_INVALID;
    MFTIME m_baseTime = 0;       // presentation time at m_baseSystemTime
    MFTIME m_baseSystemTime = 0; // system time of the last start
};

} // namespace

STDAPI MFCreatePresentationClock(IMFPresentationClock** ppPresentationClock) {
    if (ppPresentationClock == nullptr) {
        return E_POINTER;
    }
    *ppPresentationClock = nullptr;
    // Allocation failure becomes an error code, as no exception may cross this API; the output is
    // then still null.
    try {
        *ppPresentationClock = new CPresentationClock();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDAPI MFCreateSystemTimeSource(IMFPresentationTimeSource** ppSystemTimeSource) {
    if (ppSystemTimeSource == nullptr) {
        return E_POINTER;
    }
    *ppSystemTimeSource = nullptr;
    try {
        *ppSystemTimeSource = new CSystemTimeSource();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
