// UTF-16 to UTF-8, our own routine on every platform so that sizes and bytes never depend
// on the system's code pages. Conversion stops at the first NUL; a surrogate pair becomes
// one 4-byte sequence and an unpaired surrogate becomes U+FFFD.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

// UTF-8 byte count of text[0..length), up to its first NUL.
size_t Utf8Length(const WCHAR* text, size_t length);

// The UTF-8 bytes of text[0..length), up to its first NUL. Throws std::bad_alloc.
std::string Utf16ToUtf8(const WCHAR* text, size_t length);

// Writes the UTF-8 bytes of text[0..length) into out, which holds at least
// Utf8Length(text, length) bytes; returns that count.
size_t Utf16ToUtf8(const WCHAR* text, size_t length, char* out);
