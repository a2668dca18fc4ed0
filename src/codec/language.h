// Language codes: the BCP 47 tags (RFC 5646) that Media Foundation gives a stream's language
// in, and the ISO 639-2 codes that Matroska's legacy Language element and older readers take.
// The table behind them is ISO 639-2 as Debian's iso-codes has it, made at build time.
#pragma once

#include <string>

// Whether the text is a well-formed tag: subtags of 1 to 8 letters and digits joined by
// hyphens, the first of 2 to 8 letters, or "x" or "i" (a private or grandfathered tag).
bool IsLanguageTag(const std::string& tag);

// The ISO 639-2 code, in its bibliographic form where it has one ("ger", "chi", "jpn"), of
// the tag's primary language subtag: a 639-1 code ("de") or a 639-2 code in either form
// ("deu", "ger"), in any case. "und" for a tag that is not well-formed or whose language
// ISO 639-2 does not have.
std::string Iso639OfTag(const std::string& tag);

// The BCP 47 language subtag of an ISO 639-2 code in either form, in any case: its 639-1
// code where it has one ("ja" for "jpn", "de" for "ger"), else its terminology code ("tib"
// gives "bo", "haw" stays "haw"). Empty for a code that ISO 639-2 does not have.
std::string TagOfIso639(const std::string& code);
