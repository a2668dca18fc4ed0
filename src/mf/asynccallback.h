// An IMFAsyncCallback that a parent object embeds: Invoke calls a member function of the
// parent, and the reference count is the parent's, so a queued work item keeps the parent
// alive until it has run.
#pragma once

#include "platform/platform.h"

namespace MediaFoundationSamples {

template <class T> class AsyncCallback : public IMFAsyncCallback {
public:
    typedef HRESULT (T::*InvokeFn)(IMFAsyncResult* pAsyncResult);

    AsyncCallback(T* parent, InvokeFn fn) : m_parent(parent), m_invokeFn(fn) {}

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
    STDMETHODIMP_(ULONG) AddRef() override { return m_parent->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_parent->Release(); }

    // The caller of MFPutWorkItem names the queue; there is nothing to add.
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override {
        return (m_parent->*m_invokeFn)(pAsyncResult);
    }

private:
    T* m_parent;
    InvokeFn m_invokeFn;
};

} // namespace MediaFoundationSamples
