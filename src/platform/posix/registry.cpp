// The registry on Linux: one in-memory store per process, a tree of keys under each root.
// A handle refers to its key; a key deleted while a handle is open stays readable through
// nothing (every use answers ERROR_KEY_DELETED), as on Windows.
#include "platform/platform.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Names match without regard to ASCII case. Bytes outside A to Z, such as those of a UTF-8
// sequence, pass unchanged, so "Foo" and "FOO" are the same key while an accented letter must
// match byte for byte.
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

struct Value {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::string name;                                     // as it was created
    std::map<std::string, std::shared_ptr<Key>> children; // by folded name
    std::map<std::string, Value> values;                  // by folded name; "" the default
    // Set by MarkDeleted and never cleared. Creating the name again makes a new Key, so a handle
    // to the old one keeps answering ERROR_KEY_DELETED.
    bool deleted = false;
};

struct Handle {
    // Shared with the tree, so the Key object outlives its removal from the parent's map for as
    // long as a handle points to it.
    std::shared_ptr<Key> key;
};

struct Store {
    std::mutex mutex;
    std::shared_ptr<Key> roots[3] = {std::make_shared<Key>(), std::make_shared<Key>(),
                                     std::make_shared<Key>()};
};

Store& TheStore() {
    // Built on first use, which lets code that runs during static initialization reach the
    // registry too.
    static Store store;
    return store;
}

// The key of a handle, root or opened; null for an invalid one. Store lock held.
std::shared_ptr<Key> KeyOf(HKEY hKey) {
    const auto value = reinterpret_cast<ULONG_PTR>(hKey);
    // Root handles are plain numbers, not pointers, so they must be sorted out before the cast
    // below; 0x80000002, for example, picks roots[2].
    if (value >= 0x80000000u && value <= 0x80000002u) {
        return TheStore().roots[value - 0x80000000u];
    }
    if (hKey == nullptr) {
        return nullptr;
    }
    // Any other value is taken as a pointer made by NewHandle, so a handle must not be used again
    // after RegCloseKey.
    return reinterpret_cast<Handle*>(hKey)->key;
}

// The key of a handle that is open and not deleted. Store lock held.
LSTATUS LiveKey(HKEY hKey, std::shared_ptr<Key>* key) {
    *key = KeyOf(hKey);
    if (*key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return (*key)->deleted ? ERROR_KEY_DELETED : ERROR_SUCCESS;
}

// Splits a subkey path at backslashes; false for a path that starts with one or has an
// empty component.
bool SplitPath(LPCSTR path, std::vector<std::string>* parts) {
    parts->clear();
    // A null or empty path succeeds with no parts, which the callers take as the handle's own key.
    if (path == nullptr || *path == 0) {
        return true;
    }
    std::string part;
    for (const char* p = path;; ++p) {
        if (*p == '\\' || *p == 0) {
            // An empty component passes only at the very end and after at least one part: "a\b\"
            // gives a and b, while "\a" and "a\\b" fail.
            if (part.empty() && !(*p == 0 && !parts->empty())) {
                return false;
            }
            if (!part.empty()) {
                parts->push_back(part);
            }
            part.clear();
            if (*p == 0) {
                return true;
            }
        } else {
            part.push_back(*p);
        }
    }
}

// The existing key at the subkey path below an open key. Store lock held.
LSTATUS FindKey(HKEY hKey, LPCSTR subKey, std::shared_ptr<Key>* key);

// The caller owns the new Handle and gives it back through RegCloseKey.
HKEY NewHandle(std::shared_ptr<Key> key) {
    return reinterpret_cast<HKEY>(new Handle{std::move(key)});
}

// Marks the whole subtree because handles may be open at any depth. It unlinks nothing; the
// callers then remove the keys from the parent's map.
void MarkDeleted(Key* key) {
    key->deleted = true;
    for (auto& child : key->children) {
        MarkDeleted(child.second.get());
    }
}

// Finds the key at the path below `key`, or null. Store lock held.
std::shared_ptr<Key> Walk(std::shared_ptr<Key> key, const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
        auto it = key->children.find(Folded(part));
        if (it == key->children.end()) {
            return nullptr;
        }
        key = it->second;
    }
    return key;
}

// The path is checked before the handle, so a malformed path answers ERROR_BAD_PATHNAME even with
// an invalid handle.
LSTATUS FindKey(HKEY hKey, LPCSTR subKey, std::shared_ptr<Key>* key) {
    std::vector<std::string> parts;
    if (!SplitPath(subKey, &parts)) {
        return ERROR_BAD_PATHNAME;
    }
    if (const LSTATUS status = LiveKey(hKey, key); status != ERROR_SUCCESS) {
        return status;
    }
    *key = Walk(*key, parts);
    // The found key needs no check of its deleted flag: deleted keys leave their parent's map
    // under the same lock, so a live key leads only to live ones.
    return *key == nullptr ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

LSTATUS ReadValue(const Key& key, LPCSTR name, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    auto it = key.values.find(Folded(name == nullptr ? "" : name));
    if (it == key.values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    const Value& value = it->second;
    if (lpType != nullptr) {
        *lpType = value.type;
    }
    // Without a size pointer the call can only ask for existence and type; a data buffer of
    // unknown size is refused.
    if (lpcbData == nullptr) {
        return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    const DWORD size = static_cast<DWORD>(value.data.size());
    // The needed size is reported and nothing is copied: a 5-byte value with room for 3 answers
    // ERROR_MORE_DATA and 5. With no buffer the call succeeds and just gives the size.
    if (lpData != nullptr && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData != nullptr && size > 0) {
        std::copy(value.data.begin(), value.data.end(), lpData);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM,
                        const LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (phkResult == nullptr || lpSubKey == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::vector<std::string> parts;
    if (!SplitPath(lpSubKey, &parts)) {
        return ERROR_BAD_PATHNAME;
    }
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = LiveKey(hKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    // Missing keys along the path are created too. With no parts the loop is skipped, and the
    // result is a second handle to the same key.
    for (const std::string& part : parts) {
        // The lookup inserts a null pointer for a missing name, which the next lines fill. The
        // reference points into the parent's map, so the new key is linked at once.
        std::shared_ptr<Key>& child = key->children[Folded(part)];
        if (child == nullptr) {
            child = std::make_shared<Key>();
            child->name = part;
            // Once one component is new, all below it are new as well, so this tells whether the
            // last key was created.
            disposition = REG_CREATED_NEW_KEY;
        }
        key = child;
    }
    *phkResult = NewHandle(key);
    if (lpdwDisposition != nullptr) {
        *lpdwDisposition = disposition;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM, PHKEY phkResult) {
    if (phkResult == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = FindKey(hKey, lpSubKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    *phkResult = NewHandle(key);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                       DWORD cbData) {
    if (lpData == nullptr && cbData != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = LiveKey(hKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    // A null name and "" both mean the default value. An existing value is replaced, type and data
    // together.
    Value& value = key->values[Folded(lpValueName == nullptr ? "" : lpValueName)];
    value.type = dwType;
    // The bytes are kept exactly as given; no terminator is added to text, so readers must allow
    // for its absence.
    value.data.assign(lpData, lpData + cbData);
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = LiveKey(hKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    return ReadValue(*key, lpValueName, lpType, lpData, lpcbData);
}

LSTATUS RegQueryValueA(HKEY hKey, LPCSTR lpSubKey, LPSTR lpData, PLONG lpcbData) {
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = FindKey(hKey, lpSubKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    auto it = key->values.find("");
    std::vector<BYTE> text;
    // A missing default value, or one of another type, reads as an empty string and not as an
    // error; only a missing key fails.
    if (it != key->values.end() && it->second.type == REG_SZ) {
        text = it->second.data;
    }
    // Text is handed out with its terminator, whether or not it was stored with one.
    if (text.empty() || text.back() != 0) {
        // The two bytes "ab" stored without a terminator are reported as size 3, the same as when
        // stored with one.
        text.push_back(0);
    }
    if (lpcbData == nullptr) {
        return lpData == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER;
    }
    const LONG size = static_cast<LONG>(text.size());
    if (lpData != nullptr && *lpcbData < size) {
        *lpcbData = size;
        return ERROR_MORE_DATA;
    }
    if (lpData != nullptr) {
        std::copy(text.begin(), text.end(), lpData);
    }
    *lpcbData = size;
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    std::vector<std::string> parts;
    if (!SplitPath(lpSubKey, &parts)) {
        return ERROR_BAD_PATHNAME;
    }
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = LiveKey(hKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    // The handle stays usable after this, with no subkeys and no values.
    if (parts.empty()) {
        // The key itself stays; everything below it goes.
        for (auto& child : key->children) {
            MarkDeleted(child.second.get());
        }
        key->children.clear();
        key->values.clear();
        return ERROR_SUCCESS;
    }
    const std::string last = Folded(parts.back());
    parts.pop_back();
    // Stops one level above the target, because removal needs the parent's map. For a single
    // component the parent is the handle's own key.
    std::shared_ptr<Key> parent = Walk(key, parts);
    if (parent == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto it = parent->children.find(last);
    if (it == parent->children.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Marking comes first: erasing may drop the last reference to the key and makes the iterator
    // invalid.
    MarkDeleted(it->second.get());
    parent->children.erase(it);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
    const auto value = reinterpret_cast<ULONG_PTR>(hKey);
    if (hKey == nullptr || (value >= 0x80000000u && value <= 0x80000002u)) {
        return value >= 0x80000000u && value <= 0x80000002u ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
    }
    // Drops the handle's reference, which frees a deleted key when this was its last handle. The
    // tree itself is not touched, so the store lock is not taken.
    delete reinterpret_cast<Handle*>(hKey);
    return ERROR_SUCCESS;
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD, LPSTR,
                      LPDWORD, FILETIME*) {
    if (lpName == nullptr || lpcchName == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> lock(TheStore().mutex);
    std::shared_ptr<Key> key;
    if (const LSTATUS status = LiveKey(hKey, &key); status != ERROR_SUCCESS) {
        return status;
    }
    if (dwIndex >= key->children.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    auto it = key->children.begin();
    // Indexes follow the order of the folded names, so adding or deleting a key between calls
    // shifts the ones after it.
    std::advance(it, dwIndex);
    const std::string& name = it->second->name;
    // The room must include the terminator, but the count returned does not: "abc" needs 4 and
    // reports 3.
    if (name.size() + 1 > *lpcchName) {
        return ERROR_MORE_DATA;
    }
    std::copy(name.begin(), name.end(), lpName);
    lpName[name.size()] = 0;
    *lpcchName = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}
