// Our UTF-16 to UTF-8 routine, which every UTF-8 string element goes through.
#include "common/hex.h"

#include "support/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks UTF-16 to UTF-8 conversion against a table of code units and expected bytes. Each row
// goes through the string-returning form, the length count and the form that fills a caller's
// buffer, and all three must agree; a separate test covers explicit lengths and null input.
struct Utf8Case {
    const char* name;
    std::basic_string<WCHAR> text;
    std::string expected; // hex
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

std::basic_string<WCHAR> Units(std::initializer_list<uint16_t> units) {
    std::basic_string<WCHAR> text;
    for (uint16_t unit : units) {
        text.push_back(static_cast<WCHAR>(unit));
    }
    return text;
}

// An unpaired surrogate becomes U+FFFD, EF BF BD. In TwoHighSurrogates only D800 is replaced: D801
// and DC00 still pair up as U+10400, F0 90 90 80.
const Utf8Case kCases[] = {
    {"Empty", Units({}), ""},
    {"Ascii", Units({'a', 'Z', '~'}), "61 5A 7E"},
    {"TwoByte", Units({0x00E9}), "C3 A9"},
    {"TwoByteTop", Units({0x07FF}), "DF BF"},
    {"ThreeByte", Units({0x20AC}), "E2 82 AC"},
    {"ThreeByteTop", Units({0xFFFF}), "EF BF BF"},
    {"SurrogatePair", Units({0xD83D, 0xDE00}), "F0 9F 98 80"},
    {"HighestCodePoint", Units({0xDBFF, 0xDFFF}), "F4 8F BF BF"},
    {"HighSurrogateAtEnd", Units({'a', 0xD800}), "61 EF BF BD"},
    {"HighSurrogateThenLetter", Units({0xD800, 'b'}), "EF BF BD 62"},
    {"TwoHighSurrogates", Units({0xD800, 0xD801, 0xDC00}), "EF BF BD F0 90 90 80"},
    {"LoneLowSurrogate", Units({0xDC00, 'c'}), "EF BF BD 63"},
    {"StopsAtFirstNul", Units({'a', 0, 'b'}), "61"},
    {"LeadingNul", Units({0, 'b'}), ""},
    // The pair is cut by the text's end: the high half alone is unpaired.
    {"PairCutByLength", Units({0xD83D}), "EF BF BD"},
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ConvertsAndCountsAlike) {
    const Utf8Case& c = GetParam();
    std::string utf8 = Utf16ToUtf8(c.text.data(), c.text.size());
    EXPECT_EQ(ToHex(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()), c.expected);
    EXPECT_EQ(Utf8Length(c.text.data(), c.text.size()), utf8.size());
    // One byte more than needed, holding a marker that must survive: the buffer form adds no
    // terminator.
    std::string buffer(utf8.size() + 1, '\x55');
    EXPECT_EQ(Utf16ToUtf8(c.text.data(), c.text.size(), &buffer[0]), utf8.size());
    EXPECT_EQ(buffer.substr(0, utf8.size()), utf8);
    EXPECT_EQ(buffer.back(), '\x55'); // nothing past the announced length
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Test, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8, LengthLimitsTheInput) {
    std::basic_string<WCHAR> text = Units({'a', 'b', 'c'});
    EXPECT_EQ(Utf16ToUtf8(text.data(), 2), "ab");
    // Null text counts as empty even with a nonzero length.
    EXPECT_EQ(Utf8Length(nullptr, 5), 0u);
    EXPECT_EQ(Utf16ToUtf8(nullptr, 5), "");
}

} // namespace
