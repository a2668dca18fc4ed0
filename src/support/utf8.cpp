/*
 * Turns UTF-16 into UTF-8 through one shared walk over the code points. Counting and writing both
 * use that walk and the same length rule, so Utf8Length gives exactly the bytes the writing
 * overload produces. The string overload measures, allocates and then fills, so the text must not
 * change between the two passes.
 */
#include "support/utf8.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Walks text up to length or its first NUL and hands each code point to emit.
template <typename Emit> void ForEachCodePoint(const WCHAR* text, size_t length, Emit&& emit) {
    if (!text) {
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        uint32_t unit = static_cast<uint16_t>(text[i]);
        if (unit == 0) {
            return;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < length) {
                uint32_t low = static_cast<uint16_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    emit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
            // Only the lone unit is consumed; the next one is decoded on its own, so D800 0041
            // gives U+FFFD and then "A".
            emit(kReplacement);
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            emit(kReplacement);
        } else {
            emit(unit);
        }
    }
}

size_t EncodedLength(uint32_t cp) {
    if (cp < 0x80) {
        return 1;
    }
    if (cp < 0x800) {
        return 2;
    }
    if (cp < 0x10000) {
        return 3;
    }
    return 4;
}

// Writes no terminating NUL and checks no bounds; U+20AC becomes E2 82 AC.
size_t Encode(uint32_t cp, char* out) {
    size_t n = EncodedLength(cp);
    switch (n) {
    case 1:
        out[0] = static_cast<char>(cp);
        break;
    case 2:
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    case 3:
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    default:
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        break;
    }
    return n;
}

} // namespace

size_t Utf8Length(const WCHAR* text, size_t length) {
    size_t total = 0;
    ForEachCodePoint(text, length, [&](uint32_t cp) { total += EncodedLength(cp); });
    return total;
}

size_t Utf16ToUtf8(const WCHAR* text, size_t length, char* out) {
    size_t total = 0;
    ForEachCodePoint(text, length, [&](uint32_t cp) { total += Encode(cp, out + total); });
    return total;
}

std::string Utf16ToUtf8(const WCHAR* text, size_t length) {
    std::string result(Utf8Length(text, length), '\0');
    // Null or empty text leaves nothing to write, so the second pass is skipped.
    if (!result.empty()) {
        Utf16ToUtf8(text, length, &result[0]);
    }
    return result;
}
