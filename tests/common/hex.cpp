/*
 * Converts between byte vectors and the hex or bit text in which tests spell out expected data.
 * Malformed text throws instead of giving partial bytes, so a typo in an expectation cannot pass
 * as shorter data.
 */
#include "common/hex.h"

#include <stdexcept>

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

Bytes FromHex(const std::string& text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        int d = Digit(c);
        if (d < 0) {
            throw std::invalid_argument("not a hex digit in: " + text);
        }
        // high holds the first digit of a pair, or -1 when none is pending. "A3" gives 10, then 10
        // * 16 + 3 = 163; "A 3" gives the same.
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits in: " + text);
    }
    return bytes;
}

std::string ToHex(const uint8_t* data, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes result(a);
    result.insert(result.end(), b.begin(), b.end());
    return result;
}

Bytes FromBits(const std::string& bits) {
    // Rounds up to whole bytes: 10 bits need (10 + 7) / 8 = 2.
    Bytes bytes((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i) {
        if (bits[i] == '1') {
            // Bit 9 sets 0x80 >> 1 = 0x40 in byte 1.
            bytes[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        } else if (bits[i] != '0') {
            throw std::invalid_argument("not a bit: " + bits.substr(i, 1));
        }
    }
    return bytes;
}
