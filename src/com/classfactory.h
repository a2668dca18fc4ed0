// The class object of the module and its class table: DllGetClassObject hands out a
// ClassFactory that makes objects with the creator function of the table entry asked for.
#pragma once

#include "platform/platform.h"
#include "platform/unknownimpl.h"

namespace MediaFoundationSamples {

// Makes an object: the arguments of IClassFactory::CreateInstance.
typedef HRESULT (*CreatorFunction)(IUnknown* pUnkOuter, REFIID riid, void** ppv);

struct ClassTableEntry {
    const CLSID* clsid;
    CreatorFunction creator;
};

// A class object for one creator. It does not count among the module's live objects; its
// LockServer does.
class ClassFactory : public CUnknownImpl<IClassFactory, IID_IClassFactory> {
public:
    explicit ClassFactory(CreatorFunction creator) : m_creator(creator) {}

    // Aborts on a Release of a factory whose count is already below zero.
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override;
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    virtual ~ClassFactory() = default;

    CreatorFunction m_creator;
};

} // namespace MediaFoundationSamples

// The module's classes: one entry, the media sink.
extern const MediaFoundationSamples::ClassTableEntry g_classTable[];
extern const DWORD g_classTableCount;

// DllGetClassObject: a class factory of the first entry for rclsid, asked for riid
// (CLASS_E_CLASSNOTAVAILABLE when no entry has it).
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
// DllCanUnloadNow: S_OK once no object is alive and no LockServer(TRUE) is unmatched.
HRESULT CanUnloadNow();
