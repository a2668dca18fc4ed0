// Helpers of the host driver for the asynchronous side of Media Foundation: an
// IMFAsyncCallback that runs a function, and a scope that starts the platform.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <functional>

namespace zrhost {

// Starts Media Foundation for a scope (MFStartup) and stops it at the end (MFShutdown).
class CPlatformScope {
public:
    CPlatformScope() : m_hr(MFStartup(MF_VERSION, MFSTARTUP_FULL)) {}
    ~CPlatformScope() {
        if (SUCCEEDED(m_hr)) {
            MFShutdown();
        }
    }
    CPlatformScope(const CPlatformScope&) = delete;
    CPlatformScope& operator=(const CPlatformScope&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// An IMFAsyncCallback whose Invoke runs a function on the work queue it names (the standard
// queue unless told otherwise). Created with a count of 1.
class CFunctionCallback final : public IMFAsyncCallback {
public:
    explicit CFunctionCallback(std::function<void(IMFAsyncResult*)> invoke,
                               DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD)
        : m_invoke(std::move(invoke)), m_queue(queue) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refCount; }
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override;

    // References held by others than the creator (for leak checks).
    ULONG RefCount() const { return m_refCount; }

private:
    ~CFunctionCallback() = default;

    std::atomic<ULONG> m_refCount{1};
    std::function<void(IMFAsyncResult*)> m_invoke;
    DWORD m_queue;
};

} // namespace zrhost
