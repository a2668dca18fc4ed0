// Helpers of the host driver for the asynchronous side of Media Foundation: an
// IMFAsyncCallback that runs a function, and a scope that starts the platform.
#pragma once

#include "platform/platform.h"
#include "platform/unknownimpl.h"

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

// The one IMFAsyncCallback with a count of its own: Invoke runs a function on the work queue
// that GetParameters names (the standard queue unless told otherwise). Told that it has no
// parameters, GetParameters answers E_NOTIMPL, as a callback that leaves the queue to its
// caller does. Created with a count of 1. A class that needs more (a record of its calls)
// derives from it and hands it the function.
class CFunctionCallback : public CUnknownImpl<IMFAsyncCallback, IID_IMFAsyncCallback> {
public:
    explicit CFunctionCallback(std::function<void(IMFAsyncResult*)> invoke,
                               DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD,
                               bool hasParameters = true)
        : m_invoke(std::move(invoke)), m_queue(queue), m_hasParameters(hasParameters) {}

    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override;

    // References held by others than the creator (for leak checks).
    ULONG RefCount() const { return static_cast<ULONG>(CUnknownImpl::RefCount()); }

protected:
    ~CFunctionCallback() override = default;

private:
    std::function<void(IMFAsyncResult*)> m_invoke;
    DWORD m_queue;
    bool m_hasParameters;
};

} // namespace zrhost
