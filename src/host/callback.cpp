/*
 * Wraps a plain function as a Media Foundation callback: GetParameters tells the platform which
 * work queue to use, Invoke runs the function, and the last Release deletes the object.
 */
#include "host/callback.h"

namespace zrhost {

STDMETHODIMP CFunctionCallback::QueryInterface(REFIID riid, void** ppv) {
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

STDMETHODIMP_(ULONG) CFunctionCallback::Release() {
    // The count is copied first because m_refCount no longer exists once delete this has run.
    const ULONG count = --m_refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

STDMETHODIMP CFunctionCallback::GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) {
    if (pdwFlags == nullptr || pdwQueue == nullptr) {
        return E_POINTER;
    }
    *pdwFlags = 0;
    *pdwQueue = m_queue;
    return S_OK;
}

STDMETHODIMP CFunctionCallback::Invoke(IMFAsyncResult* pAsyncResult) {
    if (m_invoke) {
        m_invoke(pAsyncResult);
    }
    return S_OK;
}

} // namespace zrhost
