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

// An IMFAsyncCallback whose Invoke runs a function on the work queue it names (the standard
// queue unless told otherwise). Created with a count of 1.
class CFunctionCallback final : public CUnknownImpl<IMFAsyncCallback, IID_IMFAsyncCallback> {
public:
    explicit CFunctionCallback(std::function<void(IMFAsyncResult*)> invoke,
                               DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD)
        : m_invoke(std::move(invoke)), m_queue(queue) {}

    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override;

    // References held by others than the creator (for leak checks).
    ULONG RefCount() const { return static_cast<ULONG>(CUnknownImpl::RefCount()); }

private:
    ~CFunctionCallback() = default;

    std::function<void(IMFAsyncResult*)> m_invoke;
    DWORD m_queue;
};

} // namespace zrhost
