// Hex text for byte-exact expectations: "A3 87 81" <-> bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Parses pairs of hex digits; spaces are ignored. Throws std::invalid_argument on anything
// else or an odd digit count.
Bytes FromHex(const std::string& text);

// A bit string ("0110..."), most significant bit first, padded with zero bits to whole bytes:
// for syntax elements written out by hand.
Bytes FromBits(const std::string& bits);

// Upper-case pairs separated by single spaces.
std::string ToHex(const uint8_t* data, size_t length);
inline std::string ToHex(const Bytes& bytes) {
    return ToHex(bytes.data(), bytes.size());
}

// Concatenation, for building expectations such as a header followed by filler.
Bytes Concat(const Bytes& a, const Bytes& b);
// count copies of value.
inline Bytes Repeat(uint8_t value, size_t count) {
    return Bytes(count, value);
}
