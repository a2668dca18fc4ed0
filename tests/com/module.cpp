/*
 * Loads the sink module with dlopen and calls it through the entry points it exports, as a COM
 * host does. A sink comes from the class factory, and its automation method then wraps a byte
 * stream in a media sink; that method is called either directly or by name through IDispatch. The
 * remaining helpers read the registry, format GUIDs and open output files for the tests.
 */
#include "module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <vector>

CModule::CModule(const std::string& path) {
    // RTLD_LOCAL keeps each copy's symbols to itself, as separate DLLs are.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
        return;
    }
    dllMain = reinterpret_cast<DllMainFn>(dlsym(handle, "DllMain"));
    getClassObject = reinterpret_cast<GetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<NoArgsFn>(dlsym(handle, "DllCanUnloadNow"));
    registerServer = reinterpret_cast<NoArgsFn>(dlsym(handle, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<NoArgsFn>(dlsym(handle, "DllUnregisterServer"));
    EXPECT_TRUE(dllMain && getClassObject && canUnloadNow && registerServer && unregisterServer);
}

CModule::~CModule() {
    // Left loaded: the process-wide type information that the module caches stays valid, as
    // it does in a host that never unloads the module.
}

// The factory is released on return, while the new object lives on through the reference in ppv. A
// failure of either step comes back unchanged.
HRESULT CModule::CreateSink(REFIID riid, void** ppv) const {
    zrhost::ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(CLSID_ZRMFMkvSink, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    return factory->CreateInstance(nullptr, riid, ppv);
}

HRESULT InvokeCreateMKVSink(IDispatch* dispatch, IMFByteStream* output, IUnknown** sink) {
    OLECHAR name[] = u"CreateMKVSink";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    HRESULT hr = dispatch->GetIDsOfNames(GUID_NULL, names, 1, 0, &id);
    if (FAILED(hr)) {
        return hr;
    }
    // Arguments go last one first: the out variable, then the byte stream.
    VARIANT args[2];
    VariantInit(&args[0]);
    VariantInit(&args[1]);
    // VT_BYREF passes the address of the caller's pointer, so the method writes the new sink
    // straight into it. Both variants only borrow their pointers: nothing is AddRef'd here, so
    // there is no VariantClear afterwards.
    args[0].vt = VT_BYREF | VT_UNKNOWN;
    args[0].ppunkVal = sink;
    args[1].vt = VT_UNKNOWN;
    args[1].punkVal = output;
    DISPPARAMS params = {args, nullptr, 2, 0};
    EXCEPINFO exception{};
    UINT argError = 0;
    hr = dispatch->Invoke(id, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, &exception,
                          &argError);
    // DISP_E_EXCEPTION only says that the method itself failed; its own HRESULT is in scode.
    return hr == DISP_E_EXCEPTION ? exception.scode : hr;
}

bool ReadRegistryText(const std::string& key, const char* valueName, std::string* text) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    bool found =
        RegQueryValueExA(handle, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_SZ;
    // The first query gave only type and size. The extra zero byte ends the text even if the value
    // was stored without a terminator: 3 stored bytes get a buffer of 4.
    std::vector<BYTE> data(size + 1, 0);
    found = found && RegQueryValueExA(handle, valueName, nullptr, &type, data.data(), &size) ==
                         ERROR_SUCCESS;
    RegCloseKey(handle);
    if (found) {
        text->assign(reinterpret_cast<const char*>(data.data()));
    }
    return found;
}

bool RegistryKeyExists(const std::string& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(handle);
    return true;
}

std::string GuidText(REFGUID guid) {
    // The braced form has 38 characters, 36 digits and hyphens plus two braces, and then a
    // terminator, which the copy below leaves out.
    OLECHAR wide[39];
    StringFromGUID2(guid, wide, 39);
    return std::string(wide, wide + 38);
}

zrhost::SinkMaker ModuleSinkMaker(const CModule& module) {
    // The module is captured by reference, so it must outlive the returned maker.
    return [&module](IMFByteStream* stream, IUnknown** sink) {
        zrhost::ComPtr<IZRMFMkvSink> automation;
        HRESULT hr = module.CreateSink(IID_IZRMFMkvSink, automation.PutVoid());
        zrhost::ComPtr<IMFMediaSink> media;
        if (SUCCEEDED(hr)) {
            hr = automation->CreateMKVSink(stream, media.Put());
        }
        // Detach hands the reference to the caller; on failure *sink is left untouched.
        if (SUCCEEDED(hr)) {
            *sink = media.Detach();
        }
        return hr;
    };
}

zrhost::ComPtr<IMFByteStream> CreateFileStream(const std::string& path) {
    zrhost::ComPtr<IMFByteStream> output;
    // Widens one char at a time, which suits ASCII paths.
    const std::u16string widePath(path.begin(), path.end());
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put()),
              S_OK);
    return output;
}
