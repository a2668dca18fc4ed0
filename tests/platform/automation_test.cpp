// The Linux platform's COM registration services: GUID text, BSTR, the registry, module
// file names and file version information.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The first two bytes of the array form the fourth group of the text, BA2D, and the other six form
// the last group.
constexpr GUID kGuid = {
    0x1fc38ce5, 0x4679, 0x4aa0, {0xba, 0x2d, 0xac, 0x32, 0xf4, 0x3d, 0x78, 0xb1}};

TEST(GuidText, RegistryFormRoundTrips) {
    // 39 characters are 32 digits, 4 hyphens, 2 braces and the terminator. With room for 38 the
    // terminator does not fit, and the result is 0 rather than a cut text.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(kGuid, text, 38), 0);
    ASSERT_EQ(StringFromGUID2(kGuid, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{1FC38CE5-4679-4AA0-BA2D-AC32F43D78B1}");
    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(kGuid, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), std::u16string(text));
    // StringFromCLSID allocates the text and the caller frees it with the COM task allocator.
    CoTaskMemFree(allocated);
    GUID parsed{};
    // Lower-case digits parse to the same GUID, although the text is written in upper case.
    EXPECT_EQ(CLSIDFromString(u"{1fc38ce5-4679-4aa0-ba2d-ac32f43d78b1}", &parsed), S_OK);
    EXPECT_EQ(parsed, kGuid);
    // In order: no braces, one digit short, a character after the closing brace, a plus in place
    // of a hyphen, and G as a digit.
    for (const char16_t* bad :
         {u"1FC38CE5-4679-4AA0-BA2D-AC32F43D78B1", u"{1FC38CE5-4679-4AA0-BA2D-AC32F43D78B}",
          u"{1FC38CE5-4679-4AA0-BA2D-AC32F43D78B1}x", u"{1FC38CE5+4679-4AA0-BA2D-AC32F43D78B1}",
          u"{1FC38CG5-4679-4AA0-BA2D-AC32F43D78B1}"}) {
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << std::string(bad, bad + 5);
    }
}

TEST(Bstr, KeepsItsLengthAndTerminator) {
    BSTR text = SysAllocString(u"CreateMKVSink");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(SysStringLen(text), 13u);
    // The length of 13 leaves out the terminator, which sits at index 13.
    EXPECT_EQ(text[13], 0);
    SysFreeString(text);
    // A BSTR may hold NULs; its length says where it ends.
    const OLECHAR withNul[] = {u'a', 0, u'b'};
    text = SysAllocStringLen(withNul, 3);
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[2], u'b');
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);
    // A null BSTR counts as an empty string, and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
}

std::string ReadDefault(HKEY root, const char* subKey) {
    LONG size = 0;
    if (RegQueryValueA(root, subKey, nullptr, &size) != ERROR_SUCCESS) {
        return "<none>";
    }
    std::vector<char> text(static_cast<size_t>(size));
    EXPECT_EQ(RegQueryValueA(root, subKey, text.data(), &size), ERROR_SUCCESS);
    return text.data();
}

TEST(Registry, KeysValuesAndTrees) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Test\\Deep\\Key", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // The missing parents Test and Test\Deep are created along with the key; later checks rely on
    // that.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const char text[] = "value";
    // The size of 6 counts the five letters and the terminator, as REG_SZ data does.
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, "Named", 0, REG_SZ, reinterpret_cast<const BYTE*>("n"), 2),
              ERROR_SUCCESS);
    // Names are compared without regard to case.
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "test\\DEEP\\key"), "value");
    DWORD type = 0;
    char named[8] = {};
    // Holds the capacity on entry and the number of bytes written on return.
    DWORD size = sizeof(named);
    EXPECT_EQ(RegQueryValueExA(key, "NAMED", nullptr, &type, reinterpret_cast<BYTE*>(named), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(named), "n");
    // Too small a buffer is refused and told the size.
    LONG small = 3;
    char buffer[3];
    // The value needs 6 bytes and 3 are offered; small then holds the 6 a caller would need for a
    // second try.
    EXPECT_EQ(RegQueryValueA(key, nullptr, buffer, &small), ERROR_MORE_DATA);
    EXPECT_EQ(small, 6);
    // A key without a default value reads as empty text; the roots are separate trees.
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "Test"), "");
    EXPECT_EQ(ReadDefault(HKEY_LOCAL_MACHINE, "Test"), "<none>");
    HKEY opened = nullptr;
    // A leading backslash makes the path malformed, a different error from a well-formed path to a
    // missing key.
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "\\Test", 0, KEY_READ, &opened), ERROR_BAD_PATHNAME);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "Test\\Missing", 0, KEY_READ, &opened),
              ERROR_FILE_NOT_FOUND);

    // Removes Deep with everything below it but leaves its parent Test in place, as the two reads
    // show.
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test\\Deep"), ERROR_SUCCESS);
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "Test\\Deep\\Key"), "<none>");
    EXPECT_EQ(ReadDefault(HKEY_CLASSES_ROOT, "Test"), "");
    // The handle of a deleted key works no more.
    EXPECT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 6),
              ERROR_KEY_DELETED);
    // A handle to a deleted key is still open and has to be closed.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Test\\Deep"), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, SubkeysAreListedByName) {
    // Created as b, A, c, so the sorted result below cannot come from the order of creation.
    for (const char* name : {"List\\b", "List\\A", "List\\c"}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        // Closes the handle only; the key stays in the registry.
        RegCloseKey(key);
    }
    HKEY list = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "List", 0, KEY_READ, &list), ERROR_SUCCESS);
    std::vector<std::string> names;
    char name[16];
    DWORD length = sizeof(name);
    // length is the buffer size on entry and the name's length on return, so it is set back before
    // each call. Without that, "A" would leave it at 1, too small for the next name and its
    // terminator, and the loop would end early.
    for (DWORD i = 0;
         RegEnumKeyExA(list, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof(name)) {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
    RegCloseKey(list);
}

TEST(ModuleInfo, FileNameOfTheProgramAndOfAnAddress) {
    char path[PATH_MAX];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path));
    ASSERT_GT(length, 0u);
    char* self = realpath("/proc/self/exe", nullptr);
    // The returned length leaves out the terminator, and realpath gives the file behind the /proc
    // link for comparison. It allocates that text, hence the free.
    EXPECT_EQ(std::string(path, length), self);
    std::free(self);
    // Cut to the buffer, with the terminator, and the size as the result.
    char shortPath[4];
    EXPECT_EQ(GetModuleFileNameA(nullptr, shortPath, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(shortPath[3], 0);
    // The module of a platform function is the platform library.
    HMODULE module = nullptr;
    // With this flag the name argument is taken as an address inside the module, not as text.
    ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                   reinterpret_cast<LPCSTR>(&RegCloseKey), &module));
    ASSERT_GT(GetModuleFileNameA(module, path, sizeof(path)), 0u);
    EXPECT_NE(std::string(path).find("libzrplatform"), std::string::npos) << path;
    // That file carries no version information.
    DWORD handle = 0;
    EXPECT_EQ(GetFileVersionInfoSizeA(path, &handle), 0u);
    EXPECT_EQ(GetFileVersionInfoSizeA("/nonexistent", &handle), 0u);
    EXPECT_EQ(GetFileAttributesA("/nonexistent"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA("/"), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

TEST(ModuleInfo, CodePageConversion) {
    WCHAR wide[8] = {};
    // With no buffer the call returns the size needed. The length -1 means the input ends at its
    // NUL, which is counted too: a, the two UTF-8 bytes of é and the NUL make 3 UTF-16 units from
    // 4 bytes.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xC3\xA9", -1, nullptr, 0), 3);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a\xC3\xA9", -1, wide, 8), 3);
    EXPECT_EQ(std::u16string(wide), u"a\u00e9");
    // Six letters and the terminator need 7 units; with room for 3 the call returns 0 instead of a
    // cut text.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, wide, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(_mbsicmp(reinterpret_cast<const unsigned char*>("/A/b.SO"),
                       reinterpret_cast<const unsigned char*>("/a/B.so")),
              0);
}

} // namespace
