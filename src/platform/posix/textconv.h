// Helpers inside the Linux platform layer: UTF-8 and UTF-16 conversions (file names, registry
// text) and error codes.
#pragma once

#include "platform/posix/comtypes.h"

#include <string>

namespace zrplatform {

// Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(const std::string& text);
std::string Utf16ToUtf8(const WCHAR* text, size_t length);
inline std::string Utf16ToUtf8(const WCHAR* text) {
    size_t length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return Utf16ToUtf8(text, length);
}

// The Win32 error code of an errno value, for the file services.
DWORD Win32ErrorOfErrno(int error);

} // namespace zrplatform
