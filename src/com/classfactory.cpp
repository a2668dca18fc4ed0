/*
 * Serves class objects from a table that pairs a CLSID with a creator function. GetClassObject
 * wraps the matching creator in a new ClassFactory, whose CreateInstance forwards to it.
 * LockServer and CanUnloadNow meet in the count kept by BaseObject, so a lock keeps the module
 * loaded as a live object does.
 */
#include "com/classfactory.h"

#include "api/zrmkvsinkguids.h"
#include "mf/baseobject.h"
#include "mf/mfmkvsink.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace MediaFoundationSamples {

STDMETHODIMP_(ULONG) ClassFactory::Release() {
    // A count below zero means the factory was released more often than referenced.
    if (!(RefCount() >= 0)) {
        std::fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", "m_refCount >= 0",
                     "classfactory", 119);
        std::abort();
    }
    return CUnknownImpl::Release();
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    // Under COM aggregation the outer object must ask for IUnknown, because it needs the inner
    // object's own one to control its lifetime.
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
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        // Drops the creation reference: the caller's remains after a successful QueryInterface,
        // and a failed one frees the factory here.
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() {
    return MediaFoundationSamples::BaseObject::GetObjectCount() == 0 ? S_OK : S_FALSE;
}
