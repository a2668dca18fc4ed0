// The language codes of a track: BCP 47 tags to the ISO 639-2 codes of Matroska's legacy
// Language element and back, over the table made from iso-codes.
#include "codec/language.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Language, TagsAndTheirIso639Codes) {
    struct Case {
        const char* tag;
        bool wellFormed;
        const char* iso639; // Iso639OfTag
    };
    const Case cases[] = {
        {"ja", true, "jpn"},
        {"pt-BR", true, "por"},
        {"DE-at", true, "ger"},      // any case; the bibliographic form
        {"zh-Hant-TW", true, "chi"}, // script and region
        {"deu", true, "ger"},        // the terminology form of a 639-2 code
        {"fre", true, "fre"},        // the bibliographic form itself
        {"haw", true, "haw"},        // 639-2 only, no 639-1 code
        {"yue-HK", true, "und"},     // ISO 639-3 only
        {"und", true, "und"},
        {"x-klingon", true, "und"}, // a private tag
        {"i-default", true, "und"}, // a grandfathered tag
        {"qaa", true, "und"},       // the range reserved for local use is no language
        {"", false, "und"},
        {"en_US", false, "und"},
        {"en-", false, "und"},
        {"-en", false, "und"},
        {"e", false, "und"},
        {"en-abcdefghi", false, "und"}, // a subtag of more than 8 characters
        {"12-US", false, "und"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        EXPECT_EQ(IsLanguageTag(c.tag), c.wellFormed);
        EXPECT_EQ(Iso639OfTag(c.tag), c.iso639);
    }
}

TEST(Language, Iso639CodesAndTheirTags) {
    struct Case {
        const char* code;
        const char* tag; // TagOfIso639
    };
    const Case cases[] = {
        {"jpn", "ja"},  {"ger", "de"},  {"deu", "de"}, {"TIB", "bo"}, {"chi", "zh"},
        {"haw", "haw"}, {"und", "und"}, {"xyz", ""},   {"ja", ""},    {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(TagOfIso639(c.code), c.tag);
    }
}

} // namespace
