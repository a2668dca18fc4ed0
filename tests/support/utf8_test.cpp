/*
 * Compares Utf8ToUtf16 with expected UTF-16 units written out as numbers, covering well-formed and
 * malformed input, a limit on the output length, and the way back through Utf16ToUtf8.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each number becomes one unit, so a character past U+FFFF must be given as its two surrogates:
// U+1F600 is 0xD83D, 0xDE00.
std::basic_string<WCHAR> Units(std::initializer_list<uint16_t> units) {
    std::basic_string<WCHAR> text;
    for (uint16_t unit : units) {
        text.push_back(static_cast<WCHAR>(unit));
    }
    return text;
}

struct DecodeCase {
    const char* what;
    // A std::string, not a char pointer, so that the NUL case keeps its length of 3.
    std::string utf8;
    std::basic_string<WCHAR> utf16;
};

TEST(Utf8ToUtf16, DecodesWellFormedTextAndReplacesEachMalformedSequence) {
    // One U+FFFD stands for the longest valid start of a sequence: E2 80 cut short gives one, but
    // E0 80 AF gives three, as 80 cannot follow E0. Literals are split where a following letter
    // would extend the hex escape.
    const DecodeCase cases[] = {
        {"empty", "", Units({})},
        {"ASCII", "Ton 1", Units({'T', 'o', 'n', ' ', '1'})},
        {"NUL kept", std::string("a\0b", 3), Units({'a', 0, 'b'})},
        {"two bytes", "f\xC3\xBCr", Units({'f', 0xFC, 'r'})},
        {"three bytes", "\xE2\x80\x94\xE3\x83\x93", Units({0x2014, 0x30D3})},
        {"four bytes", "\xF0\x9F\x98\x80", Units({0xD83D, 0xDE00})},
        {"highest", "\xF4\x8F\xBF\xBF", Units({0xDBFF, 0xDFFF})},
        {"stray continuation",
         "a\x80"
         "b",
         Units({'a', 0xFFFD, 'b'})},
        {"lead then ASCII",
         "\xC3"
         "A",
         Units({0xFFFD, 'A'})},
        {"truncated at the end", "a\xE2\x80", Units({'a', 0xFFFD})},
        {"truncated before a lead", "\xF0\x9F\xC3\xBC", Units({0xFFFD, 0xFC})},
        {"overlong two bytes", "\xC0\x80", Units({0xFFFD, 0xFFFD})},
        {"overlong three bytes", "\xE0\x80\xAF", Units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"encoded surrogate", "\xED\xA0\x80", Units({0xFFFD, 0xFFFD, 0xFFFD})},
        {"past U+10FFFF", "\xF4\x90\x80\x80", Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
        {"no such lead",
         "\xFF"
         "a",
         Units({0xFFFD, 'a'})},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.what;
    }
}

// The limit counts UTF-16 units. At 3, one unit is left after "ab" but the pair needs two, so
// decoding ends there and does not skip ahead to 'c'.
TEST(Utf8ToUtf16, StopsAtTheLimitWithoutSplittingAPair) {
    const std::string text = "ab\xF0\x9F\x98\x80"
                             "c";
    EXPECT_EQ(Utf8ToUtf16(text, 0), Units({}));
    EXPECT_EQ(Utf8ToUtf16(text, 2), Units({'a', 'b'}));
    EXPECT_EQ(Utf8ToUtf16(text, 3), Units({'a', 'b'}));
    EXPECT_EQ(Utf8ToUtf16(text, 4), Units({'a', 'b', 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf8ToUtf16(text, 5), Units({'a', 'b', 0xD83D, 0xDE00, 'c'}));
    EXPECT_EQ(Utf8ToUtf16(nullptr, 4), Units({}));
}

TEST(Utf8ToUtf16, RoundTripsThroughUtf16ToUtf8) {
    // Only well-formed text can round-trip, since replaced bytes are lost.
    const std::string text =
        "Bild \xE2\x80\x94 \xE3\x83\x93\xE3\x83\x87\xE3\x82\xAA \xF0\x9F\x8E\xAC";
    const std::basic_string<WCHAR> wide = Utf8ToUtf16(text);
    EXPECT_EQ(Utf16ToUtf8(wide.data(), wide.size()), text);
}

} // namespace
