// A callback that records its invocations, for tests of the asynchronous services.
#pragma once

#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Starts the platform for one test and shuts it down at the end.
class CPlatformScope {
public:
    CPlatformScope() : m_hr(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}
    // Only a startup that succeeded is balanced, since a surplus MFShutdown would take away a
    // startup held by someone else.
    ~CPlatformScope() {
        if (SUCCEEDED(m_hr)) {
            MFShutdown();
        }
    }
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// Invoke fills m_calls on a queue thread while the test thread waits in WaitFor, both under
// m_mutex. Objects live on the heap and start with one reference, owned by the creator, who ends
// it with Release.
class CRecordingCallback : public IMFAsyncCallback {
public:
    struct Call {
        std::thread::id thread;
        HRESULT status;
        IUnknown* state; // not AddRef'd: compared only
    };

    explicit CRecordingCallback(DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD,
                                bool parametersImplemented = true)
        : m_refCount(1), m_queue(queue), m_parametersImplemented(parametersImplemented) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refCount); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the member no longer exists after delete.
        const LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0) {
            delete this;
        }
        return count;
    }
    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override {
        // E_NOTIMPL tells the platform to use its default flags and queue, so m_queue then has no
        // effect.
        if (!m_parametersImplemented) {
            return E_NOTIMPL;
        }
        *pdwFlags = 0;
        *pdwQueue = m_queue;
        return S_OK;
    }
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override {
        // The hook runs before the lock is taken, so it can be slow or call Calls() without a
        // deadlock.
        if (m_onInvoke) {
            m_onInvoke(pAsyncResult);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({std::this_thread::get_id(), pAsyncResult->GetStatus(),
                           pAsyncResult->GetStateNoAddRef()});
        m_changed.notify_all();
        return S_OK;
    }

    // Runs before each Invoke records its call (on the queue thread).
    void OnInvoke(std::function<void(IMFAsyncResult*)> f) { m_onInvoke = std::move(f); }

    // Waits until `count` calls have arrived or the time is up; returns the calls so far.
    std::vector<Call> WaitFor(size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate covers calls that arrived before the wait as well as spurious wakeups. On
        // a timeout the list is shorter than count, so callers check its size.
        m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    LONG RefCount() { return InterlockedCompareExchange(&m_refCount, 0, 0); }

private:
    // Private, so that only Release can destroy the object and none can be placed on the stack.
    virtual ~CRecordingCallback() = default;

    volatile LONG m_refCount;
    DWORD m_queue;
    bool m_parametersImplemented;
    // Read without the mutex, so it has to be set before the callback is queued.
    std::function<void(IMFAsyncResult*)> m_onInvoke;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};
