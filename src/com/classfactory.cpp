/*
 * Serves COM class objects from a table that pairs a CLSID with a creator function. GetClassObject
 * finds the entry, makes a factory around its creator and hands out the requested interface; the
 * factory's CreateInstance then forwards to that creator. The factory lives by its own reference
 * count, while LockServer and CanUnloadNow both go to BaseObject.
 */
#include "com/classfactory.h"

#include "com/zrmkvsinkguids.h"
#include "mf/baseobject.h"
#include "mf/mfmkvsink.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace MediaFoundationSamples {

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    // A count below zero means the factory was released more often than referenced.
    if (!(InterlockedCompareExchange(&m_refCount, 0, 0) >= 0)) {
        std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", "m_refCount >= 0",
                     "classfactory", 119);
        std::abort();
    }
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    // An aggregated object must first be asked for IUnknown, because the outer object needs the
    // inner one's own IUnknown to control its lifetime.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) {
        return E_NOINTERFACE;
    }
    return m_creator(pUnkOuter, riid, ppv);
}

STDMETHODIMP ClassFactory::LockServer(BOOL fLock) {
    BaseObject::LockServer(fLock);
    return S_OK;
}

} // namespace MediaFoundationSamples

const MediaFoundationSamples::ClassTableEntry g_classTable[] = {
    {&CLSID_ZRMFMkvSink, CreateSinkInstance},
};
const DWORD g_classTableCount = sizeof(g_classTable) / sizeof(g_classTable[0]);

HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    for (DWORD i = 0; i < g_classTableCount; ++i) {
        if (*g_classTable[i].clsid != rclsid) {
            continue;
        }
        auto* factory =
            new (std::nothrow) MediaFoundationSamples::ClassFactory(g_classTable[i].creator);
        if (factory == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The new factory starts with one reference. A successful query makes it two and the
        // Release below leaves the caller's one; after a failed query the same Release deletes the
        // factory.
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
    return MediaFoundationSamples::BaseObject::GetObjectCount() == 0 ? S_OK : S_FALSE;
}
