/*
 * Writes and removes the registry entries that let COM find the module: the class key with its
 * InprocServer32 subkey, and the type library. RegisterModule and UnregisterModule drive the work,
 * and both first look up which file is registered at present. Another existing copy blocks
 * registration only when its version is higher, but blocks removal whatever its version. Failures
 * travel as HRESULTs, while the lookup helpers return false and so let the work go ahead.
 */
#include "com/registration.h"

#include "api/zrmkvsinkguids.h"
#include "support/trace.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kMaxKeyName = 260;
// What the string-formatting routines answer for a name that does not fit.
constexpr HRESULT kInsufficientBuffer = static_cast<HRESULT>(0x8007007Au);

const char kFriendlyName[] = "VELT MF MKV Sink";
const char kThreadingModel[] = "Both";

// The GUID in registry form as narrow text (the form is plain ASCII).
std::string GuidText(const WCHAR* wide) {
    std::string text;
    for (const WCHAR* p = wide; *p != 0; ++p) {
        text.push_back(static_cast<char>(*p));
    }
    return text;
}

// prefix + the class's GUID + suffix into a name of at most 260 characters.
HRESULT FormatKeyName(const std::string& guid, const char* prefix, const char* suffix,
                      std::string* name) {
    *name = prefix + guid + suffix;
    // The limit counts the terminating null, so 259 characters is the longest name accepted. The
    // longest built here is 6 for the prefix, 38 for the GUID and 15 for the suffix, 59 in all.
    return name->size() < kMaxKeyName ? S_OK : kInsufficientBuffer;
}

// An existing key is opened rather than refused, so registering again overwrites the values in
// place. The caller closes the returned key.
HRESULT CreateKey(HKEY parent, const char* name, HKEY* key) {
    const LSTATUS status =
        RegCreateKeyExA(parent, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key, nullptr);
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// The file registered as the class's in-process server, or false.
bool RegisteredServerPath(REFCLSID clsid, std::string* path) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(clsid, &text))) {
        return false;
    }
    const std::string guid = GuidText(text);
    // Freed right after the copy, so that none of the returns below has to do it.
    CoTaskMemFree(text);
    // Opened by its name relative to the root: a name that starts with a backslash is
    // refused by some systems' registries, which would leave another copy unprotected.
    std::string keyName;
    if (FAILED(FormatKeyName(guid, "CLSID\\", "\\InprocServer32", &keyName))) {
        return false;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, keyName.c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    LONG size = 0;
    // Asks twice: the null buffer yields the size of the key's default value, then the second call
    // fetches the text. The extra zero byte in the buffer keeps the text terminated even if the
    // stored value is not.
    if (RegQueryValueA(key, nullptr, nullptr, &size) == ERROR_SUCCESS && size > 0) {
        std::vector<char> buffer(static_cast<size_t>(size) + 1, 0);
        if (RegQueryValueA(key, nullptr, buffer.data(), &size) == ERROR_SUCCESS) {
            path->assign(buffer.data());
            found = true;
        }
    }
    RegCloseKey(key);
    return found;
}

// The module's own path in 260 characters; false when it cannot be had.
bool ModulePath(HMODULE module, std::string* path) {
    char buffer[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(module, buffer, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, so a length of
    // MAX_PATH counts as failure and not as a usable path.
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    path->assign(buffer, length);
    return true;
}

// Reads the four-part file version as two DWORDs, major and minor in ms, build and revision in ls.
// It is false for a file without a version resource. The info pointer points into block, so the
// numbers are copied out before block goes.
bool FileVersion(const char* path, DWORD* ms, DWORD* ls) {
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return false;
    }
    std::vector<BYTE> block(size);
    if (!GetFileVersionInfoA(path, handle, size, block.data())) {
        return false;
    }
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&info), &length) ||
        info == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    *ms = info->dwFileVersionMS;
    *ls = info->dwFileVersionLS;
    return true;
}

// The registered server when it is another file that exists, or false.
bool OtherRegisteredCopy(HMODULE module, REFCLSID clsid, std::string* other) {
    std::string registered;
    // A registration whose file is gone does not count as another copy, so a stale entry blocks
    // neither registering nor unregistering.
    if (!RegisteredServerPath(clsid, &registered) ||
        GetFileAttributesA(registered.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    std::string own;
    // Paths are compared without regard to case. When the module's own path cannot be had, the
    // answer is also false, and the callers proceed as if no other copy existed.
    if (!ModulePath(module, &own) ||
        _mbsicmp(reinterpret_cast<const unsigned char*>(registered.c_str()),
                 reinterpret_cast<const unsigned char*>(own.c_str())) == 0) {
        return false;
    }
    *other = registered;
    return true;
}

} // namespace

// A null valueName sets the key's default value. The stored size includes the terminating null, as
// REG_SZ data requires.
HRESULT WriteStringValue(HKEY key, const char* valueName, const char* text) {
    if (text == nullptr) {
        return E_INVALIDARG;
    }
    const size_t length = std::strlen(text);
    if (length >= 2147483647u) {
        return E_INVALIDARG;
    }
    const LSTATUS status =
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(length + 1));
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT RegisterServer(HMODULE module, REFCLSID clsid, const char* friendlyName,
                       const char* threadingModel) {
    // 38 characters of braces, digits and hyphens plus the terminating null.
    WCHAR guid[39];
    if (StringFromGUID2(clsid, guid, 39) == 0) {
        return E_INVALIDARG;
    }
    std::string keyName;
    HRESULT hr = FormatKeyName(GuidText(guid), "CLSID\\", "", &keyName);
    HKEY classKey = nullptr;
    HKEY serverKey = nullptr;
    // Each step runs only while hr is good, since it needs the key or path from the one before.
    // The first failure is kept in hr and control still reaches the closing of the handles. Keys
    // and values already written stay in the registry.
    if (SUCCEEDED(hr)) {
        hr = CreateKey(HKEY_CLASSES_ROOT, keyName.c_str(), &classKey);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteStringValue(classKey, nullptr, friendlyName);
    }
    if (SUCCEEDED(hr)) {
        hr = CreateKey(classKey, "InprocServer32", &serverKey);
    }
    char path[MAX_PATH] = {};
    if (SUCCEEDED(hr)) {
        const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
        if (length == 0) {
            hr = HRESULT_FROM_WIN32(GetLastError());
        } else if (length == MAX_PATH) {
            hr = E_FAIL; // the path may have been cut
        }
    }
    if (SUCCEEDED(hr)) {
        hr = WriteStringValue(serverKey, nullptr, path);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteStringValue(serverKey, "ThreadingModel", threadingModel);
    }
    // The handles start as null, so only keys that were really opened are closed, on success and
    // failure alike.
    if (serverKey != nullptr) {
        RegCloseKey(serverKey);
    }
    if (classKey != nullptr) {
        RegCloseKey(classKey);
    }
    return hr;
}

bool ShouldRegister(HMODULE module, REFCLSID clsid) {
    std::string other;
    if (!OtherRegisteredCopy(module, clsid, &other)) {
        return true;
    }
    std::string own;
    DWORD otherMs = 0;
    DWORD otherLs = 0;
    DWORD ownMs = 0;
    DWORD ownLs = 0;
    // Without both versions there is nothing to compare, and this module takes over the
    // registration.
    if (!ModulePath(module, &own) || !FileVersion(other.c_str(), &otherMs, &otherLs) ||
        !FileVersion(own.c_str(), &ownMs, &ownLs)) {
        return true;
    }
    const bool otherIsNewer = otherMs > ownMs || (otherMs == ownMs && otherLs > ownLs);
    return !otherIsNewer;
}

bool MayUnregister(HMODULE module, REFCLSID clsid) {
    std::string other;
    return !OtherRegisteredCopy(module, clsid, &other);
}

HRESULT Z_RegisterTypeLibrary(const WCHAR* path) {
    ITypeLib* library = nullptr;
    HRESULT hr = LoadTypeLib(path, &library);
    if (FAILED(hr)) {
        TraceReport("\nZ_RegisterTypeLibrary: LoadTypeLib failed 0x%08x",
                    static_cast<unsigned>(hr));
        return hr;
    }
    hr = RegisterTypeLib(library, const_cast<OLECHAR*>(path), nullptr);
    if (FAILED(hr)) {
        TraceReport("\nZ_RegisterTypeLibrary: RegisterTypeLib failed 0x%08x",
                    static_cast<unsigned>(hr));
    }
    // Reached after a failed RegisterTypeLib too, so the library is released on both paths and hr
    // still carries the result.
    library->Release();
    return hr;
}

SYSKIND ModuleSysKind() {
    return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
}

HRESULT RegisterModule(HMODULE module) {
    // Leaving a newer copy in place counts as success: the caller gets S_OK although neither the
    // class nor the type library is written.
    if (!ShouldRegister(module, CLSID_ZRMFMkvSink)) {
        return S_OK;
    }
    HRESULT hr = RegisterServer(module, CLSID_ZRMFMkvSink, kFriendlyName, kThreadingModel);
    if (FAILED(hr)) {
        return hr;
    }
    char path[2 * MAX_PATH] = {};
    if (GetModuleFileNameA(module, path, sizeof(path)) == 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    WCHAR widePath[MAX_PATH] = {};
    // The length of -1 makes the conversion include the terminating null. A path that needs more
    // than MAX_PATH wide characters gives 0 and ends in an error.
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, widePath, MAX_PATH) == 0) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    return Z_RegisterTypeLibrary(widePath);
}

// Returns S_OK in every case, also when another copy keeps its registration or a removal fails.
HRESULT UnregisterModule(HMODULE module) {
    if (MayUnregister(module, CLSID_ZRMFMkvSink)) {
        WCHAR guid[39];
        std::string keyName;
        if (StringFromGUID2(CLSID_ZRMFMkvSink, guid, 39) != 0 &&
            SUCCEEDED(FormatKeyName(GuidText(guid), "CLSID\\", "", &keyName))) {
            // Takes the subkeys along, InprocServer32 among them. It runs only with a completely
            // built name, because the deletion starts from HKEY_CLASSES_ROOT.
            RegDeleteTreeA(HKEY_CLASSES_ROOT, keyName.c_str());
        }
        // The library was registered under the system kind of the process that registered
        // it, which is this module's kind.
        UnRegisterTypeLib(LIBID_ZRMkvSinkLib, 1, 0, 0, ModuleSysKind());
    }
    return S_OK;
}
