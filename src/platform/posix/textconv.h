// UTF-8 and UTF-16 conversions inside the Linux platform layer (file names, registry text).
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

} // namespace zrplatform
