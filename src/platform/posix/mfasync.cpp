// Asynchronous results, callbacks and work items on Linux, over the work queues.
#include "platform/platform.h"
#include "platform/posix/workqueue.h"
#include "platform/unknownimpl.h"

#include <new>

namespace {

// {8B0E5F3C-71A2-4C9D-B6E4-2F1A9C3D5E70}: lets MFInvokeCallback recognise our results and
// reach the callback they carry.
ZR_DEFINE_GUID(kAsyncResultId, 0x8b0e5f3c, 0x71a2, 0x4c9d, 0xb6, 0xe4, 0x2f, 0x1a, 0x9c, 0x3d, 0x5e,
               0x70);

// Carries one asynchronous operation from its creation to its callback: the object, callback and
// state given at construction never change, and only the status can be set later. Each non-null
// pointer is held by one reference from constructor to destructor, so the getters can read them
// without a lock.
class CAsyncResult final : public CUnknownImpl<IMFAsyncResult, IID_IMFAsyncResult, kAsyncResultId> {
public:
    CAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state)
        : m_object(object), m_callback(callback), m_state(state), m_status(S_OK) {
        if (m_object != nullptr) {
            m_object->AddRef();
        }
        if (m_callback != nullptr) {
            m_callback->AddRef();
        }
        if (m_state != nullptr) {
            m_state->AddRef();
        }
    }

    STDMETHODIMP GetState(IUnknown** ppunkState) override {
        if (ppunkState == nullptr) {
            return E_POINTER;
        }
        *ppunkState = m_state;
        // The null has already been stored in *ppunkState, so a caller that ignores the error
        // still reads a null pointer and not a stale one.
        if (m_state == nullptr) {
            return E_POINTER; // documented: no state object was given
        }
        m_state->AddRef();
        return S_OK;
    }
    // The acquire load pairs with the release store in SetStatus: a thread that sees the new
    // status also sees what the setting thread wrote before it.
    STDMETHODIMP GetStatus() override { return __atomic_load_n(&m_status, __ATOMIC_ACQUIRE); }
    STDMETHODIMP SetStatus(HRESULT hrStatus) override {
        __atomic_store_n(&m_status, hrStatus, __ATOMIC_RELEASE);
        return S_OK;
    }
    STDMETHODIMP GetObject(IUnknown** ppObject) override {
        if (ppObject == nullptr) {
            return E_POINTER;
        }
        *ppObject = m_object;
        if (m_object == nullptr) {
            return E_POINTER; // documented: no object was given
        }
        m_object->AddRef();
        return S_OK;
    }
    // Lends the pointer without a reference, so it is valid only while the caller keeps this
    // result alive.
    STDMETHODIMP_(IUnknown*) GetStateNoAddRef() override { return m_state; }

    IMFAsyncCallback* Callback() const { return m_callback; }

private:
    virtual ~CAsyncResult() {
        if (m_object != nullptr) {
            m_object->Release();
        }
        if (m_callback != nullptr) {
            m_callback->Release();
        }
        if (m_state != nullptr) {
            m_state->Release();
        }
    }

    IUnknown* m_object;
    IMFAsyncCallback* m_callback;
    IUnknown* m_state;
    HRESULT m_status;
};

// Queues result's callback on `queue`; the callback and the result stay alive until Invoke
// has returned.
HRESULT InvokeOn(DWORD queue, IMFAsyncCallback* callback, IMFAsyncResult* result) {
    // Both references must be taken before queueing, because a worker may run the lambda, and drop
    // them, before RunOnWorkQueue has returned.
    callback->AddRef();
    result->AddRef();
    HRESULT hr;
    try {
        hr = posix_platform::RunOnWorkQueue(queue, [callback, result] {
            callback->Invoke(result);
            result->Release();
            callback->Release();
        });
    } catch (const std::bad_alloc&) {
        // Turns a failed allocation while queueing into an HRESULT, so that the cleanup below runs
        // and no exception reaches the caller.
        hr = E_OUTOFMEMORY;
    }
    // On failure the lambda will not run, so the two references it would have released are dropped
    // here.
    if (FAILED(hr)) {
        result->Release();
        callback->Release();
    }
    return hr;
}

} // namespace

STDAPI MFStartup(ULONG Version, DWORD dwFlags) {
    return posix_platform::StartWorkQueues();
}

STDAPI MFShutdown() {
    return posix_platform::StopWorkQueues();
}

STDAPI MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                           IMFAsyncResult** ppAsyncResult) {
    if (ppAsyncResult == nullptr) {
        return E_POINTER;
    }
    *ppAsyncResult = new (std::nothrow) CAsyncResult(punkObject, pCallback, punkState);
    return *ppAsyncResult != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDAPI MFInvokeCallback(IMFAsyncResult* pAsyncResult) {
    if (pAsyncResult == nullptr) {
        return E_POINTER;
    }
    IMFAsyncResult* ours = nullptr;
    // The private interface id serves as a type test: only a CAsyncResult answers to it, which is
    // what makes the static_cast below valid. Success also adds the reference released at the end.
    if (FAILED(pAsyncResult->QueryInterface(kAsyncResultId, reinterpret_cast<void**>(&ours)))) {
        return E_INVALIDARG; // only results made by MFCreateAsyncResult carry a callback
    }
    IMFAsyncCallback* callback = static_cast<CAsyncResult*>(ours)->Callback();
    HRESULT hr = E_INVALIDARG;
    // A result created without a callback falls through with E_INVALIDARG, as there is nothing to
    // queue.
    if (callback != nullptr) {
        DWORD flags = 0;
        DWORD queue = MFASYNC_CALLBACK_QUEUE_STANDARD;
        if (FAILED(callback->GetParameters(&flags, &queue))) {
            // The default is assigned again because a failing GetParameters may already have
            // written to queue.
            queue = MFASYNC_CALLBACK_QUEUE_STANDARD; // E_NOTIMPL means the defaults
        }
        hr = InvokeOn(queue, callback, ours);
    }
    ours->Release();
    return hr;
}

STDAPI MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState) {
    if (pCallback == nullptr) {
        return E_INVALIDARG;
    }
    IMFAsyncResult* result = nullptr;
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, pState, &result);
    if (FAILED(hr)) {
        return hr;
    }
    hr = InvokeOn(dwQueue, pCallback, result);
    // Drops the creation reference. If queueing worked, the work item holds its own and the result
    // lives until Invoke is done; if not, this frees it.
    result->Release();
    return hr;
}
