// A callback that records its invocations, for tests of the asynchronous services.
#pragma once

#include "host/callback.h"
#include "platform/platform.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using zrhost::CPlatformScope;

// The host's function callback, with a record of its calls.
class CRecordingCallback : public zrhost::CFunctionCallback {
public:
    struct Call {
        std::thread::id thread;
        HRESULT status;
        IUnknown* state; // not AddRef'd: compared only
    };

    explicit CRecordingCallback(DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD,
                                bool parametersImplemented = true)
        : CFunctionCallback([this](IMFAsyncResult* result) { Record(result); }, queue,
                            parametersImplemented) {}

    // Runs before each Invoke records its call (on the queue thread).
    void OnInvoke(std::function<void(IMFAsyncResult*)> f) { m_onInvoke = std::move(f); }

    // Waits until `count` calls have arrived or the time is up; returns the calls so far.
    std::vector<Call> WaitFor(size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    LONG RefCount() { return static_cast<LONG>(CFunctionCallback::RefCount()); }

private:
    ~CRecordingCallback() override = default;

    void Record(IMFAsyncResult* pAsyncResult) {
        if (m_onInvoke) {
            m_onInvoke(pAsyncResult);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({std::this_thread::get_id(), pAsyncResult->GetStatus(),
                           pAsyncResult->GetStateNoAddRef()});
        m_changed.notify_all();
    }

    // Read without the mutex, so it has to be set before the callback is queued.
    std::function<void(IMFAsyncResult*)> m_onInvoke;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Call> m_calls;
};
