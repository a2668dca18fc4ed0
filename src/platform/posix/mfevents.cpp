// Media events and the event queue behind MFCreateEventQueue, for builds outside Windows.
// BeginGetEvent completes through MFInvokeCallback, so the caller's callback always runs on
// a work-queue thread, never inside the call that made the event available.
#include "platform/posix/mfevents.h"

#include "platform/posix/mfattributes_impl.h"
#include "platform/unknownimpl.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace {

// The memory of events, kept per thread for the next event: a sink queues an event (a
// sample request) for every sample, and its host takes and releases it on the same thread,
// so the block of one event serves the next without the allocator.
class CEventBlocks {
public:
    static constexpr size_t kKept = 16;
    // None kept under AddressSanitizer, which then still sees every use of a released event.
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kKeeps = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    static constexpr bool kKeeps = false;
#else
    static constexpr bool kKeeps = true;
#endif
#else
    static constexpr bool kKeeps = true;
#endif

    // An event released while the thread ends, after this, goes straight to the allocator.
    ~CEventBlocks() {
        m_gone = true;
        while (m_first != nullptr) {
            Free* next = m_first->next;
            ::operator delete(m_first);
            m_first = next;
        }
        m_count = 0;
    }
    void* Take(size_t size) {
        if (size == m_size && m_first != nullptr && !m_gone) {
            Free* block = m_first;
            m_first = block->next;
            --m_count;
            return block;
        }
        return ::operator new(size);
    }
    void Give(void* block, size_t size) {
        if (kKeeps && m_count < kKept && (m_size == 0 || m_size == size) && !m_gone) {
            m_size = size;
            m_first = new (block) Free{m_first};
            ++m_count;
            return;
        }
        ::operator delete(block);
    }

private:
    struct Free {
        Free* next;
    };
    Free* m_first = nullptr;
    size_t m_count = 0;
    size_t m_size = 0;
    bool m_gone = false;
};

CEventBlocks& EventBlocks() {
    thread_local CEventBlocks blocks;
    return blocks;
}

class CMediaEvent final
    : public CUnknownImpl<CAttributesImpl<IMFMediaEvent>, IID_IMFAttributes, IID_IMFMediaEvent> {
public:
    CMediaEvent(MediaEventType met, REFGUID extendedType, HRESULT status)
        : m_type(met), m_extendedType(extendedType), m_status(status) {
        PropVariantInit(&m_value);
    }

    static void* operator new(size_t size) { return EventBlocks().Take(size); }
    static void operator delete(void* block, size_t size) { EventBlocks().Give(block, size); }

    // Takes a copy of the value; a null value leaves the event without one.
    HRESULT SetValue(const PROPVARIANT* value) {
        return value == nullptr ? S_OK : PropVariantCopy(&m_value, value);
    }

    STDMETHODIMP GetType(MediaEventType* pmet) override {
        if (pmet == nullptr) {
            return E_POINTER;
        }
        *pmet = m_type;
        return S_OK;
    }
    STDMETHODIMP GetExtendedType(GUID* pguidExtendedType) override {
        if (pguidExtendedType == nullptr) {
            return E_POINTER;
        }
        *pguidExtendedType = m_extendedType;
        return S_OK;
    }
    STDMETHODIMP GetStatus(HRESULT* phrStatus) override {
        if (phrStatus == nullptr) {
            return E_POINTER;
        }
        *phrStatus = m_status;
        return S_OK;
    }
    // The caller owns the copy it receives and frees it with PropVariantClear.
    STDMETHODIMP GetValue(PROPVARIANT* pvValue) override {
        if (pvValue == nullptr) {
            return E_POINTER;
        }
        return PropVariantCopy(pvValue, &m_value);
    }

private:
    ~CMediaEvent() { PropVariantClear(&m_value); }

    const MediaEventType m_type;
    const GUID m_extendedType;
    const HRESULT m_status;
    PROPVARIANT m_value;
};

class CMediaEventQueue final : public CUnknownImpl<IMFMediaEventQueue, IID_IMFMediaEventQueue> {
public:
    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override {
        if (ppEvent == nullptr) {
            return E_POINTER;
        }
        *ppEvent = nullptr;
        // A host that polls its streams mostly finds nothing: that answer needs no lock.
        if ((dwFlags & MF_EVENT_FLAG_NO_WAIT) != 0 && m_idle.load(std::memory_order_acquire)) {
            return MF_E_NO_EVENTS_AVAILABLE;
        }
        std::unique_lock<zrplatform::CLightLock> lock(m_mutex);
        if (m_shutdown) {
            return MF_E_SHUTDOWN;
        }
        if (m_waiting || m_pendingCallback != nullptr) {
            return MF_E_MULTIPLE_SUBSCRIBERS;
        }
        if (m_events.empty()) {
            if ((dwFlags & MF_EVENT_FLAG_NO_WAIT) != 0) {
                return MF_E_NO_EVENTS_AVAILABLE;
            }
            m_waiting = true;
            NoteIdle();
            m_wake.wait(lock, [this] { return m_shutdown || !m_events.empty(); });
            m_waiting = false;
            if (m_shutdown) {
                NoteIdle();
                return MF_E_SHUTDOWN;
            }
        }
        *ppEvent = m_events.front(); // the queue's reference passes to the caller
        m_events.pop_front();
        NoteIdle();
        return S_OK;
    }

    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override {
        if (pCallback == nullptr) {
            return E_INVALIDARG;
        }
        IMFMediaEvent* event = nullptr;
        {
            std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
            if (m_shutdown) {
                return MF_E_SHUTDOWN;
            }
            if (m_pendingCallback != nullptr) {
                // The same request again is no error; the same callback with another state
                // is, and so is another callback.
                if (m_pendingCallback != pCallback) {
                    return MF_E_MULTIPLE_SUBSCRIBERS;
                }
                return m_pendingState == punkState ? MF_S_MULTIPLE_BEGIN : MF_E_MULTIPLE_BEGIN;
            }
            if (m_waiting) {
                return MF_E_MULTIPLE_SUBSCRIBERS;
            }
            if (m_events.empty()) {
                m_pendingCallback = pCallback;
                m_pendingCallback->AddRef();
                m_pendingState = punkState;
                if (m_pendingState != nullptr) {
                    m_pendingState->AddRef();
                }
                NoteIdle();
                return S_OK;
            }
            event = m_events.front();
            m_events.pop_front();
            NoteIdle();
        }
        HRESULT hr = Complete(pCallback, punkState, event, S_OK);
        if (FAILED(hr)) {
            Requeue(event);
        }
        event->Release();
        return hr;
    }

    STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override {
        if (pResult == nullptr || ppEvent == nullptr) {
            return E_POINTER;
        }
        *ppEvent = nullptr;
        {
            std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
            if (m_shutdown) {
                return MF_E_SHUTDOWN;
            }
        }
        HRESULT hr = pResult->GetStatus();
        if (FAILED(hr)) {
            return hr;
        }
        IUnknown* object = nullptr;
        hr = pResult->GetObject(&object);
        if (FAILED(hr)) {
            return E_INVALIDARG; // not a result that this queue completed
        }
        hr = object->QueryInterface(IID_IMFMediaEvent, reinterpret_cast<void**>(ppEvent));
        object->Release();
        return FAILED(hr) ? E_INVALIDARG : S_OK;
    }

    STDMETHODIMP QueueEvent(IMFMediaEvent* pEvent) override {
        if (pEvent == nullptr) {
            return E_POINTER;
        }
        IMFAsyncCallback* callback = nullptr;
        IUnknown* state = nullptr;
        {
            std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
            if (m_shutdown) {
                return MF_E_SHUTDOWN;
            }
            if (m_pendingCallback == nullptr) {
                try {
                    m_events.push_back(pEvent);
                } catch (const std::bad_alloc&) {
                    return E_OUTOFMEMORY;
                }
                pEvent->AddRef();
                NoteIdle();
                if (m_waiting) {
                    m_wake.notify_one();
                }
                return S_OK;
            }
            // An outstanding BeginGetEvent takes the event directly.
            callback = m_pendingCallback;
            state = m_pendingState;
            m_pendingCallback = nullptr;
            m_pendingState = nullptr;
            NoteIdle();
        }
        HRESULT hr = Complete(callback, state, pEvent, S_OK);
        if (FAILED(hr)) {
            // The event is kept for a later request; the failed request is given up.
            Requeue(pEvent);
        }
        callback->Release();
        if (state != nullptr) {
            state->Release();
        }
        return hr;
    }

    STDMETHODIMP QueueEventParamVar(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                    const PROPVARIANT* pvValue) override {
        IMFMediaEvent* event = nullptr;
        HRESULT hr = MFCreateMediaEvent(met, guidExtendedType, hrStatus, pvValue, &event);
        if (FAILED(hr)) {
            return hr;
        }
        hr = QueueEvent(event);
        event->Release();
        return hr;
    }

    STDMETHODIMP QueueEventParamUnk(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                                    IUnknown* pUnk) override {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (pUnk != nullptr) {
            value.vt = VT_UNKNOWN;
            value.punkVal = pUnk; // copied (and AddRef'd) by the event
        }
        return QueueEventParamVar(met, guidExtendedType, hrStatus, &value);
    }

    // Idempotent: a second call finds nothing left to do and succeeds.
    STDMETHODIMP Shutdown() override {
        std::deque<IMFMediaEvent*> dropped;
        IMFAsyncCallback* callback = nullptr;
        IUnknown* state = nullptr;
        {
            std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
            if (m_shutdown) {
                return S_OK;
            }
            m_shutdown = true;
            dropped.swap(m_events);
            callback = m_pendingCallback;
            state = m_pendingState;
            m_pendingCallback = nullptr;
            m_pendingState = nullptr;
            NoteIdle();
            m_wake.notify_all();
        }
        for (IMFMediaEvent* event : dropped) {
            event->Release();
        }
        if (callback != nullptr) {
            // The outstanding request learns of the shutdown from its result's status.
            Complete(callback, state, nullptr, MF_E_SHUTDOWN);
            callback->Release();
            if (state != nullptr) {
                state->Release();
            }
        }
        return S_OK;
    }

private:
    ~CMediaEventQueue() {
        for (IMFMediaEvent* event : m_events) {
            event->Release();
        }
        if (m_pendingCallback != nullptr) {
            m_pendingCallback->Release();
        }
        if (m_pendingState != nullptr) {
            m_pendingState->Release();
        }
    }

    // Hands the event (as the result's object) to the callback through its work queue.
    static HRESULT Complete(IMFAsyncCallback* callback, IUnknown* state, IMFMediaEvent* event,
                            HRESULT status) {
        IMFAsyncResult* result = nullptr;
        HRESULT hr = MFCreateAsyncResult(event, callback, state, &result);
        if (FAILED(hr)) {
            return hr;
        }
        result->SetStatus(status);
        hr = MFInvokeCallback(result);
        result->Release();
        return hr;
    }

    // Puts an event that could not be delivered back at the head of the queue.
    void Requeue(IMFMediaEvent* event) {
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        if (m_shutdown) {
            return;
        }
        try {
            m_events.push_front(event);
            event->AddRef();
            NoteIdle();
            m_wake.notify_one();
        } catch (const std::bad_alloc&) {
            // Lost only when memory is exhausted; the caller already has a failure to report.
        }
    }

    // With m_mutex held, after any change of what GetEvent would answer.
    void NoteIdle() {
        m_idle.store(m_events.empty() && !m_shutdown && !m_waiting && m_pendingCallback == nullptr,
                     std::memory_order_release);
    }

    // The light lock: a sink queues an event and its host takes it for every sample. Only a
    // GetEvent that waits needs the condition variable.
    zrplatform::CLightLock m_mutex;
    std::condition_variable_any m_wake;
    // Nothing queued, nobody waiting or subscribed, not shut down: a GetEvent that does not
    // wait answers MF_E_NO_EVENTS_AVAILABLE. Read without the lock.
    std::atomic<bool> m_idle{true};
    std::deque<IMFMediaEvent*> m_events; // one reference each
    bool m_waiting = false;              // a GetEvent call is blocked
    bool m_shutdown = false;
    IMFAsyncCallback* m_pendingCallback = nullptr; // the outstanding BeginGetEvent
    IUnknown* m_pendingState = nullptr;
};

} // namespace

STDAPI MFCreateMediaEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                          const PROPVARIANT* pvValue, IMFMediaEvent** ppEvent) {
    if (ppEvent == nullptr) {
        return E_POINTER;
    }
    *ppEvent = nullptr;
    CMediaEvent* event = nullptr;
    try {
        event = new CMediaEvent(met, guidExtendedType, hrStatus);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = event->SetValue(pvValue);
    if (FAILED(hr)) {
        event->Release();
        return hr;
    }
    *ppEvent = event;
    return S_OK;
}

STDAPI MFCreateEventQueue(IMFMediaEventQueue** ppMediaEventQueue) {
    if (ppMediaEventQueue == nullptr) {
        return E_POINTER;
    }
    *ppMediaEventQueue = nullptr;
    try {
        *ppMediaEventQueue = new CMediaEventQueue(); // the queue's storage may fail too
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
