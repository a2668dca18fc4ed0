// IUnknown for the small COM objects: one interlocked reference count that deletes the
// object at zero, and a QueryInterface that answers IUnknown and the listed interface
// identifiers with the object's one interface base.
#pragma once

#include "platform/platform.h"

template <class Base, const IID&... Iids> class CUnknownImpl : public Base {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || (... || (riid == Iids))) {
            *ppv = static_cast<Base*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
    }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0) {
            delete this;
        }
        return static_cast<ULONG>(count);
    }

protected:
    CUnknownImpl() = default;
    virtual ~CUnknownImpl() = default;

    // The current count, for leak checks and for guards against one Release too many.
    LONG RefCount() const {
        return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_refCount), 0, 0);
    }

private:
    volatile LONG m_refCount = 1;
};
