// What a track is, beyond its codec: its language, its name and the flags a player chooses
// tracks by, from the attributes a host puts on the stream's media type.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// Sets the entry's Language, LanguageBCP47, Name and flags from the type:
// - the language from MF_SD_LANGUAGE, a BCP 47 tag ("ja", "pt-BR"): LanguageBCP47 the tag as
//   given, Language its ISO 639-2 code ("jpn", "por"), "und" where ISO 639-2 has none; without
//   a well-formed tag, a language the entry already holds (a subtitle format block's ISO
//   639-2 code) is kept and given its tag; with neither, Language "und", since a track without
//   one would claim to be English;
// - the name from MF_SD_STREAM_NAME;
// - each flag from the sink's own attribute of its name (api/izrmfmkvsink.h), when the type
//   carries it.
// A null type gives Language "und" alone (or keeps the entry's). May throw
// CHResultError(E_OUTOFMEMORY) from the element model.
void ApplyTrackIdentity(IMFMediaType* type, CMkvTrackEntry& entry);
