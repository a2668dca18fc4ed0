// The module's five entry points. Built into the module only (the DLL on Windows, the shared
// library on Linux); the code behind them lives in the com library.
#include "com/classfactory.h"
#include "com/registration.h"
#include "platform/platform.h"

#ifdef _WIN32
#define ZR_EXPORT
#else
#include "com/version.h"
#define ZR_EXPORT __attribute__((visibility("default")))
#endif

namespace {

HINSTANCE g_module = nullptr;

} // namespace

extern "C" ZR_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        g_module = hinstDLL;
    }
    return TRUE;
}

extern "C" ZR_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                 LPVOID* ppv) {
    return GetClassObject(rclsid, riid, ppv);
}

extern "C" ZR_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
    return CanUnloadNow();
}

extern "C" ZR_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
    return RegisterModule(g_module);
}

extern "C" ZR_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
    return UnregisterModule(g_module);
}

#ifndef _WIN32
namespace {

// What a Windows module carries as resources, a Linux module carries in ELF sections that
// the platform layer reads from the file: the VERSIONINFO block (VS_VERSIONINFO with only its
// fixed part) and the type library's description.
struct VersionBlock {
    WORD length;
    WORD valueLength;
    WORD type;
    char16_t key[16];
    WORD padding;
    VS_FIXEDFILEINFO fixed;
};
static_assert(sizeof(VersionBlock) == 92, "VS_VERSIONINFO layout");

__attribute__((section(".rsrc_version"), used)) const VersionBlock kVersionBlock = {
    sizeof(VersionBlock),
    sizeof(VS_FIXEDFILEINFO),
    0,
    u"VS_VERSION_INFO",
    0,
    {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, (ZR_VERSION_MAJOR << 16) | ZR_VERSION_MINOR,
     (ZR_VERSION_BUILD << 16) | ZR_VERSION_REVISION, (ZR_VERSION_MAJOR << 16) | ZR_VERSION_MINOR,
     (ZR_VERSION_BUILD << 16) | ZR_VERSION_REVISION, 0x3F, 0, VOS__WINDOWS32, VFT_DLL, 0, 0, 0}};

// The same library as zrmkvsink.idl describes, with the same identities.
__attribute__((section(".rsrc_typelib"), used)) const char kTypeLibrary[] =
    "library|{3E7D9870-B932-4A4C-B631-6CB9B2EB48DB}|1|0|0|ZRMkvSinkLib|"
    "VELT MF MKV Sink Type Library\n"
    "interface|{AD4C1B00-4BF7-422F-9175-756693D9130D}|IMFByteStream||0|3\n"
    "interface|{6EF2A660-47C0-4666-B13D-CBB717F2FA2C}|IMFMediaSink||0|3\n"
    "interface|{1FC38CE5-4679-4AA0-BA2D-AC32F43D78B1}|IZRMFMkvSink|IZRMFMkvSink Interface|11c0|7\n"
    "method|1|CreateMKVSink|CreateMKVSink\n"
    "param|in|IMFByteStream|pOutputByteStream\n"
    "param|out|IMFMediaSink|ppSink\n"
    "interface|{4CDF59D3-AFCB-4244-A37F-602616F3CF15}|IZRMFMkvSegment|IZRMFMkvSegment "
    "Interface|11c0|7\n"
    "method|101|SetTitle|SetTitle\n"
    "param|in|BSTR|title\n"
    "method|102|AddChapter|AddChapter\n"
    "param|in|LONGLONG|start\n"
    "param|in|LONGLONG|end\n"
    "param|in|BSTR|name\n"
    "param|in|BSTR|language\n"
    "method|103|AddChapterNow|AddChapterNow\n"
    "param|in|BSTR|name\n"
    "param|in|BSTR|language\n"
    "method|104|AddAttachment|AddAttachment\n"
    "param|in|BSTR|fileName\n"
    "param|in|BSTR|mediaType\n"
    "param|in|BSTR|description\n"
    "param|in|SAFEARRAY(BYTE)|data\n"
    "method|105|AddTag|AddTag\n"
    "param|in|BSTR|name\n"
    "param|in|BSTR|value\n"
    "param|in|BSTR|language\n"
    "method|106|AddTrackTag|AddTrackTag\n"
    "param|in|ULONG|streamId\n"
    "param|in|BSTR|name\n"
    "param|in|BSTR|value\n"
    "param|in|BSTR|language\n"
    "coclass|{BDCEEA70-552A-4CD1-AB04-7A3CB2D3D866}|ZRMFMkvSink|ZRMFMkvSink Class|2|IZRMFMkvSink\n";

// No loader calls DllMain on Linux: the module calls it itself when it is loaded and
// unloaded, with its handle (its load address).
struct CModuleAttach {
    CModuleAttach() {
        HMODULE module = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&g_module), &module);
        DllMain(module, DLL_PROCESS_ATTACH, nullptr);
    }
    ~CModuleAttach() { DllMain(g_module, DLL_PROCESS_DETACH, nullptr); }
};
CModuleAttach g_attach;

} // namespace
#endif
