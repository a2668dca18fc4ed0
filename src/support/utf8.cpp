/*
 * Converts between UTF-16 and UTF-8, putting U+FFFD in place of malformed input instead of
 * failing. Towards UTF-8, measuring and encoding share one walk over the code points, so the
 * measured size matches what is written. Towards UTF-16, a single pass checks each byte sequence
 * and stops when the caller's limit on output units is reached.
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
        // A high surrogate without a low one after it gives one U+FFFD, and the following unit is
        // then read on its own.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < length) {
                uint32_t low = static_cast<uint16_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
                    emit(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                    ++i;
                    continue;
                }
            }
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

// Returns the number of bytes written, at most 4. U+20AC takes three: E2 82 AC.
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

// The output needs room for Utf8Length bytes of the same input; no terminating zero is added.
size_t Utf16ToUtf8(const WCHAR* text, size_t length, char* out) {
    size_t total = 0;
    ForEachCodePoint(text, length, [&](uint32_t cp) { total += Encode(cp, out + total); });
    return total;
}

std::string Utf16ToUtf8(const WCHAR* text, size_t length) {
    std::string result(Utf8Length(text, length), '\0');
    if (!result.empty()) {
        Utf16ToUtf8(text, length, &result[0]);
    }
    return result;
}

// The limit counts UTF-16 units, not characters. Unlike the other direction, a zero byte does not
// end the text but is converted like any other.
std::basic_string<WCHAR> Utf8ToUtf16(const char* text, size_t length, size_t limit) {
    std::basic_string<WCHAR> out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = text ? p + length : p;
    while (p < end) {
        const unsigned char lead = *p++;
        // Stands unless a whole sequence is decoded, so a stray continuation byte or an impossible
        // lead such as C0 or F5 gives one U+FFFD.
        uint32_t cp = kReplacement;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xF4) {
            size_t extra = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
            // The second byte's range rules out overlong forms, surrogates and values past
            // U+10FFFF; the later ones are plain continuation bytes.
            unsigned char low = 0x80;
            unsigned char high = 0xBF;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            } else if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
            // Keeps the lead byte's payload: the mask is 0x1F, 0x0F or 0x07 for 1, 2 or 3 further
            // bytes.
            uint32_t value = lead & (0x3Fu >> extra);
            bool whole = true;
            for (; extra > 0; --extra) {
                if (p == end || *p < low || *p > high) {
                    // The bytes read so far are one malformed sequence; the byte that broke
                    // it starts the next.
                    whole = false;
                    break;
                }
                // E2 82 AC builds up as 0x2, 0x82, 0x20AC.
                value = (value << 6) | (*p++ & 0x3Fu);
                low = 0x80;
                high = 0xBF;
            }
            if (whole) {
                cp = value;
            }
        }
        const size_t units = cp >= 0x10000 ? 2 : 1;
        // The size never passes the limit, so the subtraction cannot wrap. With one unit left, a
        // character that needs a pair ends the conversion rather than being split.
        if (limit - out.size() < units) {
            break;
        }
        if (units == 2) {
            cp -= 0x10000;
            out.push_back(static_cast<WCHAR>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<WCHAR>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<WCHAR>(cp));
        }
    }
    return out;
}
