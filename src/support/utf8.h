// UTF-16 to UTF-8 and back, our own routines on every platform so that sizes and bytes
// never depend on the system's code pages. UTF-16 to UTF-8 stops at the first NUL; a
// surrogate pair becomes one 4-byte sequence and an unpaired surrogate becomes U+FFFD.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 byte count of text[0..length), up to its first NUL.
size_t Utf8Length(const WCHAR* text, size_t length);

// The UTF-8 bytes of text[0..length), up to its first NUL. Throws std::bad_alloc.
std::string Utf16ToUtf8(const WCHAR* text, size_t length);

// Writes the UTF-8 bytes of text[0..length) into out, which holds at least
// Utf8Length(text, length) bytes; returns that count.
size_t Utf16ToUtf8(const WCHAR* text, size_t length, char* out);

// The UTF-16 units of the UTF-8 text[0..length), at most `limit` of them: a code point whose
// units would pass the limit ends the text, so a surrogate pair is never split. Each
// malformed sequence (a stray or truncated byte, an overlong form, an encoded surrogate, a
// value past U+10FFFF) becomes one U+FFFD, as the Unicode standard recommends, and decoding
// goes on after it. NULs are kept. Throws std::bad_alloc.
std::basic_string<WCHAR> Utf8ToUtf16(const char* text, size_t length, size_t limit = SIZE_MAX);
inline std::basic_string<WCHAR> Utf8ToUtf16(const std::string& text, size_t limit = SIZE_MAX) {
    return Utf8ToUtf16(text.data(), text.size(), limit);
}
