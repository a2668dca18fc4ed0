/*
 * Finds the sink's shared library, loads it and makes sinks from it. DefaultModulePath picks a
 * path, Load opens it and keeps the class factory in m_factory, and MakeSink asks that factory for
 * a new sink on each call. Load must therefore succeed before MakeSink, which otherwise returns
 * E_UNEXPECTED.
 */
#include "module.h"

#include "api/izrmfmkvsink.h"
#include "host/comptr.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

#ifndef MKVMUX_MODULE_NAME
#define MKVMUX_MODULE_NAME "zrmkvsink.so"
#endif
#ifndef MKVMUX_MODULE_PATH
#define MKVMUX_MODULE_PATH MKVMUX_MODULE_NAME
#endif
#ifndef MKVMUX_INSTALLED_MODULE
#define MKVMUX_INSTALLED_MODULE MKVMUX_MODULE_NAME
#endif

namespace mkvmux {

namespace {

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

bool Exists(const std::string& path) {
    return access(path.c_str(), R_OK) == 0;
}

} // namespace

std::string ProgramFolder() {
    char self[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        return std::string();
    }
    const std::string path(self, static_cast<size_t>(length));
    // The slash stays: "/opt/bin/mkvmux" gives "/opt/bin/", so a file name can be appended
    // directly. Without a slash, npos + 1 wraps to 0 and the result is empty.
    return path.substr(0, path.rfind('/') + 1);
}

std::string DefaultModulePath() {
    // A variable set to an empty string counts as unset. A set path is returned unchecked, so a
    // wrong one fails in Load rather than falling back to another module.
    if (const char* path = std::getenv("ZRMKVSINK_MODULE"); path != nullptr && *path != '\0') {
        return path;
    }
    // Beside the program, then where an installation puts it, then where it was built.
    const std::string here = ProgramFolder();
    if (!here.empty()) {
        for (const std::string& candidate :
             {here + MKVMUX_MODULE_NAME, here + MKVMUX_INSTALLED_MODULE}) {
            if (Exists(candidate)) {
                return candidate;
            }
        }
    }
    return MKVMUX_MODULE_PATH;
}

CSinkModule::~CSinkModule() {
    if (m_factory != nullptr) {
        m_factory->Release();
    }
    // The module stays loaded: the platform's work queue threads may still be leaving code
    // that the sink queued on them.
}

bool CSinkModule::Load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of at its first
    // call.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* text = dlerror();
        *error = text != nullptr ? text : "dlopen failed";
        return false;
    }
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(dlsym(m_handle, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        *error = "it does not export DllGetClassObject";
        return false;
    }
    const HRESULT hr =
        getClassObject(CLSID_ZRMFMkvSink, IID_IClassFactory, reinterpret_cast<LPVOID*>(&m_factory));
    if (FAILED(hr)) {
        // The destructor and MakeSink both take a non-null m_factory as usable.
        m_factory = nullptr;
        *error = "DllGetClassObject failed";
        return false;
    }
    return true;
}

HRESULT CSinkModule::MakeSink(IMFByteStream* output, IUnknown** sink) {
    if (m_factory == nullptr || sink == nullptr) {
        return E_UNEXPECTED;
    }
    zrhost::ComPtr<IZRMFMkvSink> automation;
    HRESULT hr = m_factory->CreateInstance(nullptr, IID_IZRMFMkvSink, automation.PutVoid());
    if (FAILED(hr)) {
        return hr;
    }
    zrhost::ComPtr<IMFMediaSink> mediaSink;
    if (output != nullptr) {
        hr = automation->CreateMKVSink(output, mediaSink.Put());
    } else {
        // With no output to bind, the new object itself is asked for its media sink interface.
        hr = automation->QueryInterface(IID_IMFMediaSink, mediaSink.PutVoid());
    }
    if (FAILED(hr)) {
        return hr;
    }
    // The caller receives a reference of its own and has to release it.
    return mediaSink->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(sink));
}

} // namespace mkvmux
