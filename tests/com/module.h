// The sink module as a host loads it: the shared library opened with dlopen and its five
// entry points.
#pragma once

#include "api/izrmfmkvsink.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "platform/platform.h"

#include <string>

struct CModule {
    using DllMainFn = BOOL (*)(HINSTANCE, DWORD, LPVOID);
    using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
    using NoArgsFn = HRESULT (*)();

    // Opens the module (or another copy of it at path); failures are test failures.
    explicit CModule(const std::string& path = ZR_MODULE_PATH);
    ~CModule();

    // A new media sink through the class factory, asked for riid.
    HRESULT CreateSink(REFIID riid, void** ppv) const;

    void* handle = nullptr;
    DllMainFn dllMain = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    NoArgsFn canUnloadNow = nullptr;
    NoArgsFn registerServer = nullptr;
    NoArgsFn unregisterServer = nullptr;
};

// CreateMKVSink through IDispatch: GetIDsOfNames finds the method, Invoke calls it with the
// byte stream and a variable that receives the media sink.
HRESULT InvokeCreateMKVSink(IDispatch* dispatch, IMFByteStream* output, IUnknown** sink);

// The default value (or the named value) of a key under HKEY_CLASSES_ROOT; false if absent.
bool ReadRegistryText(const std::string& key, const char* valueName, std::string* text);
bool RegistryKeyExists(const std::string& key);
// The registry form of a GUID, as narrow text.
std::string GuidText(REFGUID guid);

// A sink from the module as a host makes one: through the class factory and the automation
// interface's CreateMKVSink.
zrhost::SinkMaker ModuleSinkMaker(const CModule& module);

// A file opened for writing (replaced if it exists) as a Media Foundation byte stream;
// failures are test failures.
zrhost::ComPtr<IMFByteStream> CreateFileStream(const std::string& path);
