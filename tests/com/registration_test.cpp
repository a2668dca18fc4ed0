// Registration through the module's entry points against the process's registry: the class
// keys, the type library, another registered copy of the module (newer, equal, older,
// missing), and unregistration.
#include "module.h"

#include "com/registration.h"
#include "common/outsidereader.h"
#include "support/trace.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using zrhost::ComPtr;

// The path is relative to HKEY_CLASSES_ROOT, the root that the registry helpers open.
std::string ClassKey() {
    return "CLSID\\" + GuidText(CLSID_ZRMFMkvSink);
}

// Resolves links and relative parts so that a path can be compared with the registered one.
// realpath allocates the result, which is why it is freed here; for a file that does not exist it
// returns null, and the path comes back as given.
std::string FullPath(const std::string& path) {
    char* full = realpath(path.c_str(), nullptr);
    std::string result = full != nullptr ? full : path;
    std::free(full);
    return result;
}

// Gives an empty string when nothing is registered, because ReadRegistryText leaves the text alone
// on failure.
std::string RegisteredServer() {
    std::string path;
    ReadRegistryText(ClassKey() + "\\InprocServer32", nullptr, &path);
    return path;
}

// Loads the library instead of just looking for its key, so a registration whose file is gone
// counts as absent.
bool TypeLibraryRegistered() {
    ComPtr<ITypeLib> library;
    return SUCCEEDED(LoadRegTypeLib(LIBID_ZRMkvSinkLib, 1, 0, 0, library.Put()));
}

// A copy of the module file whose file version is `ms`.`ls` (0 0: the version unchanged).
std::string CopyModule(const std::string& name, DWORD ms, DWORD ls) {
    std::ifstream in(ZR_MODULE_PATH, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (ms != 0 || ls != 0) {
        // The fixed file information: its signature and structure version, then the version.
        const unsigned char marker[] = {0xBD, 0x04, 0xEF, 0xFE, 0x00, 0x00, 0x01, 0x00};
        // Where char is signed, the byte 0xBD reads as -67 and would not equal 189; the cast in
        // the comparison makes the marker match.
        auto at =
            std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker),
                        [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
        EXPECT_NE(at, bytes.end());
        if (at != bytes.end()) {
            // The marker takes up the first 8 bytes, so the version's two halves lie at offsets 8
            // and 12. memcpy is used because the match may sit at an unaligned address.
            std::memcpy(&*at + 8, &ms, 4);
            std::memcpy(&*at + 12, &ls, 4);
        }
    }
    const std::string path = TestOutputPath(name);
    // The destructor flushes and closes the file on return, before a caller can load the copy.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

TEST(RegistrationTest, RegisterWritesTheClassKeysAndTheTypeLibrary) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    std::string text;
    ASSERT_TRUE(ReadRegistryText(ClassKey(), nullptr, &text));
    EXPECT_EQ(text, "VELT MF MKV Sink");
    EXPECT_EQ(RegisteredServer(), FullPath(ZR_MODULE_PATH));
    ASSERT_TRUE(ReadRegistryText(ClassKey() + "\\InprocServer32", "ThreadingModel", &text));
    EXPECT_EQ(text, "Both");
    // A 64-bit module registers its library as win64.
    const std::string libKey = "TypeLib\\" + GuidText(LIBID_ZRMkvSinkLib) + "\\1.0";
    ASSERT_TRUE(ReadRegistryText(libKey, nullptr, &text));
    EXPECT_EQ(text, "VELT MF MKV Sink Type Library");
    // Below the version key come the locale, 0 for neutral, and then the platform.
    ASSERT_TRUE(ReadRegistryText(libKey + "\\0\\win64", nullptr, &text));
    EXPECT_EQ(text, FullPath(ZR_MODULE_PATH));
    // The interface's key leads back to the library through the library's GUID.
    ASSERT_TRUE(
        ReadRegistryText("Interface\\" + GuidText(IID_IZRMFMkvSink) + "\\TypeLib", nullptr, &text));
    EXPECT_EQ(text, GuidText(LIBID_ZRMkvSinkLib));

    ComPtr<ITypeLib> library;
    // The library is registered under locale 0 only, so a request for 0x409, US English, has to
    // fall back to the neutral entry.
    ASSERT_EQ(LoadRegTypeLib(LIBID_ZRMkvSinkLib, 1, 0, 0x409, library.Put()), S_OK);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_ZRMkvSinkLib);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    // The attributes belong to the library and must be given back through it, while the BSTR below
    // is the caller's to free.
    library->ReleaseTLibAttr(attr);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_ZRMFMkvSink, coclass.Put()), S_OK);
    BSTR help = nullptr;
    // MEMBERID_NIL asks about the type itself and not a member. The text received is its doc
    // string; the outputs not wanted are null.
    ASSERT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(std::u16string(help, SysStringLen(help)), u"ZRMFMkvSink Class");
    SysFreeString(help);
}

TEST(RegistrationTest, UnregisterRemovesTheClassAndTheTypeLibrary) {
    CModule module;
    ASSERT_EQ(module.registerServer(), S_OK);
    // Shows that the library could be loaded beforehand, so that its absence below is the work of
    // unregisterServer.
    ASSERT_TRUE(TypeLibraryRegistered());
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(RegistryKeyExists(ClassKey()));
    EXPECT_FALSE(RegistryKeyExists("TypeLib\\" + GuidText(LIBID_ZRMkvSinkLib)));
    EXPECT_FALSE(RegistryKeyExists("Interface\\" + GuidText(IID_IZRMFMkvSink)));
    EXPECT_FALSE(TypeLibraryRegistered());
    // Nothing left to remove is no failure.
    EXPECT_EQ(module.unregisterServer(), S_OK);
}

// Another copy registered first; then this module registers. Only a newer copy that exists
// keeps its registration.
TEST(RegistrationTest, AnotherRegisteredCopyIsOverwrittenUnlessItIsNewer) {
    // Each half packs two 16-bit numbers, the higher one first: 0x00010000 is 1.0 and 0x00000009
    // is 0.9. An ls of 0x00010000 likewise adds 1.0, so "higher-build" is 1.0.1.0. The pair 0, 0
    // leaves the copy unpatched, which makes it "equal".
    const DWORD ownMs = 0x00010000; // 1.0
    struct Case {
        const char* name;
        DWORD ms;
        DWORD ls;
        bool removeCopy;
        bool keepsRegistration;
    } cases[] = {
        {"higher-major", 0x00020000, 0, false, true},
        {"higher-build", ownMs, 0x00010000, false, true},
        {"equal", 0, 0, false, false},
        {"lower", 0x00000009, 0, false, false},
        {"newer-but-gone", 0x00020000, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a file of its own: modules stay loaded, and dlopen returns the library
        // already in memory when given the same file again.
        const std::string copy = CopyModule(std::string(c.name) + ".so", c.ms, c.ls);
        CModule other(copy);
        ASSERT_EQ(other.registerServer(), S_OK);
        ASSERT_EQ(RegisteredServer(), FullPath(copy));
        if (c.removeCopy) {
            // The copy stays mapped after its file is deleted; only the registered path now leads
            // nowhere.
            std::remove(copy.c_str());
        }
        CModule module;
        // Giving way to a newer copy is reported as success too, so only the registry shows which
        // one won.
        EXPECT_EQ(module.registerServer(), S_OK);
        EXPECT_EQ(RegisteredServer(),
                  c.keepsRegistration ? FullPath(copy) : FullPath(ZR_MODULE_PATH));
        std::string text;
        // The type library has to follow the same choice as the class key, or the two would name
        // different files.
        ASSERT_TRUE(ReadRegistryText("TypeLib\\" + GuidText(LIBID_ZRMkvSinkLib) + "\\1.0\\0\\win64",
                                     nullptr, &text));
        EXPECT_EQ(text, c.keepsRegistration ? FullPath(copy) : FullPath(ZR_MODULE_PATH));
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey().c_str());
    }
}

TEST(RegistrationTest, UnregisterLeavesAnotherCopyAlone) {
    const std::string copy = CopyModule("copy.so", 0, 0);
    CModule other(copy);
    ASSERT_EQ(other.registerServer(), S_OK);
    CModule module;
    // Success although nothing is removed: the registration names another file, and that file
    // exists.
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_EQ(RegisteredServer(), FullPath(copy));
    EXPECT_TRUE(TypeLibraryRegistered());
    // Once the other file is gone its registration is this module's to remove.
    std::remove(copy.c_str());
    EXPECT_EQ(module.unregisterServer(), S_OK);
    EXPECT_FALSE(RegistryKeyExists(ClassKey()));
    EXPECT_FALSE(TypeLibraryRegistered());
}

} // namespace

namespace {

// A type library that cannot be loaded is reported through the trace log, when it is on.
TEST(RegistrationTest, TypeLibraryFailuresAreTraced) {
    const std::u16string missing = u"/nonexistent/ZRMkvSink.so";
    const WCHAR* path = reinterpret_cast<const WCHAR*>(missing.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(Z_RegisterTypeLibrary(path), TYPE_E_CANTLOADLIBRARY);
    // Until the flags are set, the failure shows only in the return value.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    g_traceFlags = TRACE_REPORT | TRACE_DEBUGGER;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Z_RegisterTypeLibrary(path), TYPE_E_CANTLOADLIBRARY);
    // The code in the message is the TYPE_E_CANTLOADLIBRARY that the call returns, and the line
    // break comes before the text, not after it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\r\nZ_RegisterTypeLibrary: LoadTypeLib failed 0x80029c4a");
    // The flags are global, so they are changed back for the tests that run later in the process.
    g_traceFlags = TRACE_RESERVED;
}

} // namespace
