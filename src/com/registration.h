// Registration of the COM server: the class keys under HKEY_CLASSES_ROOT and the type
// library, without overwriting the registration of a newer copy of the module elsewhere.
#pragma once

#include "platform/platform.h"

// Writes CLSID\{clsid} (the friendly name), its InprocServer32 key (the module's path) and
// that key's ThreadingModel. The first failure stops it and is returned.
HRESULT RegisterServer(HMODULE module, REFCLSID clsid, const char* friendlyName,
                       const char* threadingModel);
// One REG_SZ value with its terminator; a null valueName is the key's default value.
HRESULT WriteStringValue(HKEY key, const char* valueName, const char* text);
// False only when the class is registered to another existing file whose file version is
// greater than this module's.
bool ShouldRegister(HMODULE module, REFCLSID clsid);
// False only when the class is registered to another existing file.
bool MayUnregister(HMODULE module, REFCLSID clsid);
// Registers the type library that the file carries (its TYPELIB resource).
HRESULT Z_RegisterTypeLibrary(const WCHAR* path);

// The system kind under which this module's type library is registered: a 64-bit process
// registers it as SYS_WIN64.
SYSKIND ModuleSysKind();

// DllRegisterServer and DllUnregisterServer of the module.
HRESULT RegisterModule(HMODULE module);
HRESULT UnregisterModule(HMODULE module);
