/*
 * Translates between language tags and three-letter codes by searching one table that holds up to
 * three forms of each language. Iso639OfTag validates the tag, lowers its first subtag and looks
 * that up; TagOfIso639 goes the other way. Both rely on Find, which expects lower case, so callers
 * pass text through Lower first.
 */
#include "codec/language.h"

namespace {

struct CLanguage {
    const char* alpha2;        // ISO 639-1, or ""
    const char* terminology;   // ISO 639-2/T
    const char* bibliographic; // ISO 639-2/B where it differs, or ""
};

const CLanguage kLanguages[] = {
#include "languagetable.inc"
};

// Maps ASCII letters alone and leaves other bytes as they are, so the result does not depend on
// the locale.
std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

bool IsAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The row of a 639-1 code or of a 639-2 code in either form (lower case), or null.
const CLanguage* Find(const std::string& code) {
    if (code.size() != 2 && code.size() != 3) {
        return nullptr;
    }
    for (const CLanguage& row : kLanguages) {
        const char* forms[] = {row.alpha2, row.terminology, row.bibliographic};
        for (const char* form : forms) {
            if (form[0] != '\0' && code == form) {
                return &row;
            }
        }
    }
    return nullptr;
}

} // namespace

bool IsLanguageTag(const std::string& tag) {
    size_t start = 0;
    bool first = true;
    // The bound includes the size so that a trailing hyphen is caught: "de-" puts start at 3,
    // equal to the size, and the empty subtag there fails the length test. An empty tag fails the
    // same way, while "de" ends with start at 3, past its size of 2.
    while (start <= tag.size()) {
        size_t end = tag.find('-', start);
        if (end == std::string::npos) {
            end = tag.size();
        }
        const size_t length = end - start;
        if (length < 1 || length > 8) {
            return false;
        }
        bool letters = true;
        for (size_t i = start; i < end; ++i) {
            if (!IsAlpha(tag[i]) && !IsDigit(tag[i])) {
                return false;
            }
            letters = letters && IsAlpha(tag[i]);
        }
        if (first) {
            const std::string primary = Lower(tag.substr(start, length));
            if (!letters || (length == 1 && primary != "x" && primary != "i")) {
                return false;
            }
            first = false;
        }
        start = end + 1;
    }
    return !first;
}

std::string Iso639OfTag(const std::string& tag) {
    if (!IsLanguageTag(tag)) {
        return "und";
    }
    // "de-AT" is looked up as "de" and gives "ger"; "x-abc" is well-formed, but "x" is too short
    // for Find and gives "und".
    const CLanguage* row = Find(Lower(tag.substr(0, tag.find('-'))));
    if (row == nullptr) {
        return "und";
    }
    return row->bibliographic[0] != '\0' ? row->bibliographic : row->terminology;
}

std::string TagOfIso639(const std::string& code) {
    const std::string lower = Lower(code);
    // Find would also accept two letters, so the length is tested here to refuse a code such as
    // "de".
    const CLanguage* row = lower.size() == 3 ? Find(lower) : nullptr;
    if (row == nullptr) {
        return std::string();
    }
    return row->alpha2[0] != '\0' ? row->alpha2 : row->terminology;
}
