/*
 * Fills a track entry's language, name and flags from the attributes of its media type.
 * ApplyTrackIdentity runs three independent steps, each writing straight into the entry. Both
 * language elements are written on either path through ApplyLanguage, whereas a missing name or
 * flag leaves the entry's own value in place.
 */
#include "codec/trackidentity.h"

#include "codec/codecguids.h"
#include "codec/language.h"
#include "api/izrmfmkvsink.h"

#include <string>

namespace {

// The type's string under key, or an empty string.
std::basic_string<WCHAR> WideString(IMFMediaType* type, REFGUID key) {
    std::basic_string<WCHAR> text;
    WCHAR* value = nullptr;
    UINT32 length = 0;
    if (type != nullptr && SUCCEEDED(type->GetAllocatedString(key, &value, &length)) &&
        value != nullptr) {
        // The length excludes the terminating zero, and the text is copied before the buffer,
        // which the caller owns, is freed.
        text.assign(value, length);
        CoTaskMemFree(value);
    }
    return text;
}

// A tag is ASCII: anything else in the text makes it no tag.
std::string AsciiOf(const std::basic_string<WCHAR>& text) {
    std::string ascii;
    for (WCHAR c : text) {
        // One bad character drops the whole text, so "pt" followed by U+00E9 does not pass as
        // "pt". A zero is refused too, since it would cut the tag short at c_str().
        if (c == 0 || c > 0x7F) {
            return std::string();
        }
        ascii.push_back(static_cast<char>(c));
    }
    return ascii;
}

void ApplyLanguage(IMFMediaType* type, CMkvTrackEntry& entry) {
    const std::string tag = AsciiOf(WideString(type, CodecGuid::MF_SD_LANGUAGE));
    if (IsLanguageTag(tag)) {
        entry.m_language.Set(Iso639OfTag(tag).c_str());
        entry.m_languageBCP47.Set(tag.c_str());
        return;
    }
    // The ISO 639-2 code a subtitle format block gave, in its bibliographic form.
    const std::string code = Iso639OfTag(entry.m_language.m_text);
    entry.m_language.Set(code.c_str());
    // "und" names no language, so it gets no tag and LanguageBCP47 is cleared instead.
    const std::string fromCode = code == "und" ? std::string() : TagOfIso639(code);
    entry.m_languageBCP47.Set(fromCode.empty() ? nullptr : fromCode.c_str());
}

void ApplyFlags(IMFMediaType* type, CMkvTrackEntry& entry) {
    if (type == nullptr) {
        return;
    }
    const struct {
        const GUID* key;
        CMkvUInt* flag;
    } flags[] = {{&ZRMKV_TRACK_FLAG_DEFAULT, &entry.m_flagDefault},
                 {&ZRMKV_TRACK_FLAG_FORCED, &entry.m_flagForced},
                 {&ZRMKV_TRACK_FLAG_HEARING_IMPAIRED, &entry.m_flagHearingImpaired},
                 {&ZRMKV_TRACK_FLAG_VISUAL_IMPAIRED, &entry.m_flagVisualImpaired},
                 {&ZRMKV_TRACK_FLAG_TEXT_DESCRIPTIONS, &entry.m_flagTextDescriptions},
                 {&ZRMKV_TRACK_FLAG_ORIGINAL, &entry.m_flagOriginal},
                 {&ZRMKV_TRACK_FLAG_COMMENTARY, &entry.m_flagCommentary}};
    for (const auto& row : flags) {
        UINT32 value = 0;
        // An absent attribute leaves the flag untouched, which keeps "not stated" apart from an
        // explicit 0; a value such as 5 is stored as 1.
        if (SUCCEEDED(type->GetUINT32(*row.key, &value))) {
            row.flag->Set(value != 0 ? 1 : 0);
        }
    }
}

} // namespace

void ApplyTrackIdentity(IMFMediaType* type, CMkvTrackEntry& entry) {
    ApplyLanguage(type, entry);
    const std::basic_string<WCHAR> name = WideString(type, CodecGuid::MF_SD_STREAM_NAME);
    if (!name.empty()) {
        entry.m_name.Set(name.c_str());
    }
    ApplyFlags(type, entry);
}
