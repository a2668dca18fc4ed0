// Module handles and file names, the last-error value, file attributes, code pages and file
// version information on Linux.
#include "platform/platform.h"
#include "platform/posix/elfsection.h"
#include "platform/posix/textconv.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <thread>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each thread has its own value, so a failure on one thread cannot overwrite the error another
// thread is about to read. Success does not reset it, so it is worth reading only after a call
// that failed and set it.
thread_local DWORD t_lastError = 0;

// The VERSIONINFO block of a module file: a VS_VERSIONINFO header (length, value length,
// type, the key "VS_VERSION_INFO" and padding to 32 bits) followed by VS_FIXEDFILEINFO.
constexpr size_t kVersionKeyOffset = 6;
// The three header words take 6 bytes and the key takes 16 UTF-16 units with its terminator, so
// the key ends at 6 + 32 = 38. Rounding up to a multiple of 4 gives 40.
constexpr size_t kFixedInfoOffset = 40;

// Both GetFileVersionInfo functions read through here, so the size one reports and the bytes the
// other copies come from the same section and pass the same check. On failure the last error is
// already set, and the callers only have to return.
bool ReadVersionBlock(LPCSTR path, std::vector<BYTE>* block) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    if (!zrplatform::ReadElfSection(path, ".rsrc_version", block, &error)) {
        SetLastError(error);
        return false;
    }
    // A block that passes is long enough to hold a whole VS_FIXEDFILEINFO at its offset. The key
    // and signature are not examined until VerQueryValueA.
    if (block->size() < kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    return true;
}

} // namespace

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD dwErrCode) {
    t_lastError = dwErrCode;
}

// Only lookup by address is supported: lpModuleName must then be an address inside the module, not
// a string. The handle is the module's load base as dladdr reports it, not a dlopen handle, and no
// reference is taken, so it does not keep the module loaded.
BOOL GetModuleHandleExA(DWORD dwFlags, LPCSTR lpModuleName, HMODULE* phModule) {
    if (phModule == nullptr || (dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    Dl_info info{};
    if (dladdr(lpModuleName, &info) == 0 || info.dli_fbase == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    *phModule = static_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}

// A null handle means the running executable; otherwise the handle must be a load base as
// GetModuleHandleExA returns it. The result is the length without the terminator, and it equals
// nSize only when the path was cut short.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    if (lpFilename == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string path;
    if (hModule == nullptr) {
        char buffer[PATH_MAX];
        // readlink writes no terminator, so the path is built from the returned length.
        const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
        if (length <= 0) {
            SetLastError(zrplatform::Win32ErrorOfErrno(errno));
            return 0;
        }
        path.assign(buffer, static_cast<size_t>(length));
    } else {
        Dl_info info{};
        // dladdr accepts an address anywhere in a module, so the base is compared as well; a
        // pointer into the middle of a module is not a handle.
        if (dladdr(hModule, &info) == 0 || info.dli_fbase != static_cast<void*>(hModule) ||
            info.dli_fname == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        // The loader keeps the name the module was opened by; callers want the full path.
        char* full = realpath(info.dli_fname, nullptr);
        // If the path cannot be resolved, for instance because the file was removed after loading,
        // the loader's own name is returned instead.
        path = full != nullptr ? full : info.dli_fname;
        std::free(full);
    }
    if (nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equality is already too long, because the terminator needs a place. A 10-character path with
    // nSize 10 gives 9 characters, a terminator and the result 10; with nSize 11 it fits whole and
    // also returns 10, which is then below nSize.
    if (path.size() >= nSize) {
        std::memcpy(lpFilename, path.data(), nSize - 1);
        lpFilename[nSize - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, path.c_str(), path.size() + 1);
    return static_cast<DWORD>(path.size());
}

DWORD GetFileAttributesA(LPCSTR lpFileName) {
    struct stat status {};
    if (lpFileName == nullptr || stat(lpFileName, &status) != 0) {
        SetLastError(lpFileName == nullptr ? ERROR_INVALID_PARAMETER
                                           : zrplatform::Win32ErrorOfErrno(errno));
        return INVALID_FILE_ATTRIBUTES;
    }
    // Directories are reported before the write test, so a directory never comes back as
    // read-only.
    if (S_ISDIR(status.st_mode)) {
        return FILE_ATTRIBUTE_DIRECTORY;
    }
    // The attribute reflects whether this process may write the file, not a stored flag, so the
    // same file can give different answers to different users.
    return access(lpFileName, W_OK) == 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// Both accepted code pages are treated as UTF-8, and the flags argument is ignored. A cchWideChar
// of 0 asks for the size: the text is converted in full and only the count of UTF-16 units is
// returned, so a caller can allocate and call again.
int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    if ((CodePage != CP_ACP && CodePage != CP_UTF8) || lpMultiByteStr == nullptr ||
        cbMultiByte == 0 || cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted too and counts in the result.
    const size_t length =
        cbMultiByte < 0 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const std::u16string wide = zrplatform::Utf8ToUtf16(std::string(lpMultiByteStr, length));
    if (cchWideChar == 0) {
        return static_cast<int>(wide.size());
    }
    // Nothing is written when the buffer is too small. With an explicit length the output has no
    // terminator unless the input included one.
    if (wide.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}

// Both pointers must be valid strings. Bytes are compared one at a time under the current locale's
// case rules, so multibyte characters are not folded as units.
int _mbsicmp(const unsigned char* string1, const unsigned char* string2) {
    return strcasecmp(reinterpret_cast<const char*>(string1),
                      reinterpret_cast<const char*>(string2));
}

// The whole section is read just to learn its size, and GetFileVersionInfoA reads the file again.
// Nothing is kept between the two calls, which is why the handle is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle) {
    if (lpdwHandle != nullptr) {
        *lpdwHandle = 0;
    }
    std::vector<BYTE> block;
    if (!ReadVersionBlock(lptstrFilename, &block)) {
        return 0;
    }
    return static_cast<DWORD>(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData) {
    if (lpData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<BYTE> block;
    if (!ReadVersionBlock(lptstrFilename, &block)) {
        return FALSE;
    }
    // A short buffer receives the leading dwLen bytes and the call still succeeds.
    std::memcpy(lpData, block.data(), block.size() < dwLen ? block.size() : dwLen);
    return TRUE;
}

// Only the root query, a single backslash, is answered. The result points into the caller's block,
// so it lives as long as that block and must not be freed. No size is passed in, so the block must
// hold at least the header and the fixed info before this call.
BOOL VerQueryValueA(LPCVOID pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen) {
    if (pBlock == nullptr || lpSubBlock == nullptr || lplpBuffer == nullptr || puLen == nullptr ||
        std::strcmp(lpSubBlock, "\\") != 0) {
        return FALSE;
    }
    const BYTE* block = static_cast<const BYTE*>(pBlock);
    WORD length = 0;
    WORD valueLength = 0;
    // The fields are copied out with memcpy because the caller's block may have any alignment.
    std::memcpy(&length, block, sizeof(length));
    std::memcpy(&valueLength, block + 2, sizeof(valueLength));
    static const char kKey[] = "VS_VERSION_INFO";
    // sizeof counts the terminator, so all 16 units are compared and a longer key that merely
    // starts the same way is refused.
    for (size_t i = 0; i < sizeof(kKey); ++i) {
        WCHAR c = 0;
        std::memcpy(&c, block + kVersionKeyOffset + 2 * i, sizeof(c));
        if (c != static_cast<WCHAR>(kKey[i])) {
            return FALSE;
        }
    }
    DWORD signature = 0;
    std::memcpy(&signature, block + kFixedInfoOffset, sizeof(signature));
    if (length < kFixedInfoOffset + sizeof(VS_FIXEDFILEINFO) ||
        valueLength != sizeof(VS_FIXEDFILEINFO) || signature != VS_FFI_SIGNATURE) {
        return FALSE;
    }
    *lplpBuffer = const_cast<BYTE*>(block + kFixedInfoOffset);
    *puLen = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
}

void GetLocalTime(SYSTEMTIME* lpSystemTime) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // The milliseconds come from the same clock reading as the seconds, so the two cannot straddle
    // a second boundary.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    lpSystemTime->wYear = static_cast<WORD>(local.tm_year + 1900);
    lpSystemTime->wMonth = static_cast<WORD>(local.tm_mon + 1);
    lpSystemTime->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    lpSystemTime->wDay = static_cast<WORD>(local.tm_mday);
    lpSystemTime->wHour = static_cast<WORD>(local.tm_hour);
    lpSystemTime->wMinute = static_cast<WORD>(local.tm_min);
    lpSystemTime->wSecond = static_cast<WORD>(local.tm_sec);
    lpSystemTime->wMilliseconds = static_cast<WORD>(ms.count());
}

DWORD GetTickCount() {
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days. Unsigned
    // subtraction of two readings still gives the right interval across one wrap.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        return FALSE;
    }
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    lpPerformanceCount->QuadPart =
        std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        return FALSE;
    }
    // This must match the nanosecond unit of QueryPerformanceCounter: a difference of 2500000
    // counts is 2.5 ms.
    lpFrequency->QuadPart = 1000000000;
    return TRUE;
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
    }
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE GetCurrentProcess() {
    // The documented pseudo handle of the calling process.
    return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
}

BOOL GetProcessHandleCount(HANDLE hProcess, DWORD* pdwHandleCount) {
    if (hProcess != GetCurrentProcess() || pdwHandleCount == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Every open descriptor has an entry in this folder, including the one opendir has just
    // created. With only 0, 1 and 2 open, the loop counts 4 and the result is 3.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        SetLastError(zrplatform::Win32ErrorOfErrno(errno));
        return FALSE;
    }
    DWORD count = 0;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(dir);
    *pdwHandleCount = count > 0 ? count - 1 : 0; // less the one reading the folder
    return TRUE;
}

void OutputDebugStringA(LPCSTR lpOutputString) {
    if (lpOutputString != nullptr) {
        std::fputs(lpOutputString, stderr);
        std::fflush(stderr);
    }
}

namespace zrplatform {

// Codes without a case of their own become ERROR_INVALID_PARAMETER, so that value does not prove
// an argument was bad.
DWORD Win32ErrorOfErrno(int error) {
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
        return ERROR_DISK_FULL;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    // No sequence yields more units than it has bytes (four bytes give two units), so this
    // reservation suffices.
    out.reserve(text.size());
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        // This value stands for a byte that cannot start a sequence, such as a stray continuation
        // byte.
        uint32_t cp = 0xFFFD;
        size_t extra = 0;
        if (*p < 0x80) {
            cp = *p;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        }
        ++p;
        // A sequence that would run past the end gives one replacement character and ends the
        // conversion.
        if (static_cast<size_t>(end - p) < extra) {
            extra = 0;
            cp = 0xFFFD;
            p = end;
        }
        for (size_t i = 0; i < extra; ++i, ++p) {
            // p stays on the offending byte, so the outer loop reads it again as a possible start:
            // C3 41 becomes U+FFFD followed by A.
            if ((*p & 0xC0) != 0x80) {
                cp = 0xFFFD;
                break;
            }
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp >= 0x10000) {
            // For U+1F600 the remainder is F600; its upper ten bits give D83D and its lower ten
            // DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const WCHAR* text, size_t length) {
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        uint32_t cp = text[i];
        // The bound on i + 1 keeps a high surrogate at the end from reading beyond the text. D83D
        // DE00 joins to U+1F600 and is written as F0 9F 98 80, while an unpaired surrogate becomes
        // U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

} // namespace zrplatform
