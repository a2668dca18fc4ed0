/*
 * Works out the DocTypeVersion an entry needs, and adapts entries and cue frames to WebM.
 * FitTrackEntryToWebm has to run before HasWebmCueFraming, which recognises only the CodecID that
 * fitting writes. Fitting also clears elements that count towards version 4, so the version can
 * differ before and after it.
 */
#include "codec/trackrules.h"

#include "codec/picturegeometry.h"

#include <algorithm>
#include <cstring>

namespace {

bool CodecIdIs(const CMkvTrackEntry& entry, const char* text) {
    // Held with its terminating zero byte.
    const CMkvByteArray& id = entry.m_codecID.m_data;
    const size_t length = std::strlen(text);
    // Comparing the lengths first keeps memcmp inside the stored bytes and rules out prefixes:
    // "S_TEXT/WEBVTT" matches only an ID of exactly 14 bytes.
    return id.Length() == length + 1 && std::memcmp(id.Data(), text, length + 1) == 0;
}

} // namespace

uint64_t TrackEntryDocTypeVersion(const CMkvTrackEntry& entry) {
    uint64_t version = 2;
    if (entry.m_trackKind == 1 && entry.m_video.m_stereoMode.m_set) {
        version = 3;
    }
    const CMkvUInt* flags[] = {&entry.m_flagHearingImpaired, &entry.m_flagVisualImpaired,
                               &entry.m_flagTextDescriptions, &entry.m_flagOriginal,
                               &entry.m_flagCommentary};
    bool four = !entry.m_languageBCP47.m_text.empty();
    for (const CMkvUInt* flag : flags) {
        four = four || flag->m_set;
    }
    if (entry.m_trackKind == 1) {
        four = four || entry.m_video.m_fieldOrder.m_set ||
               entry.m_video.m_projection.GetSize(true) > 0;
    }
    // Version 4 covers 3 as well, so an entry with both StereoMode and FieldOrder gives 4.
    return four ? std::max<uint64_t>(version, 4) : version;
}

void FitTrackEntryToWebm(CMkvTrackEntry& entry) {
    entry.m_languageBCP47.Set(nullptr);
    for (CMkvUInt* flag :
         {&entry.m_flagHearingImpaired, &entry.m_flagVisualImpaired, &entry.m_flagTextDescriptions,
          &entry.m_flagOriginal, &entry.m_flagCommentary}) {
        flag->m_set = false;
    }
    entry.m_video.m_fieldOrder.m_set = false;
    DisplaySizeInPixels(entry.m_video);
    if (CodecIdIs(entry, "S_TEXT/WEBVTT")) {
        entry.m_codecID.SetText("D_WEBVTT/SUBTITLES");
    }
}

bool HasWebmCueFraming(const CMkvTrackEntry& entry) {
    return CodecIdIs(entry, "D_WEBVTT/SUBTITLES");
}

void AddWebmCueFraming(CMkvByteArray& frame) {
    const uint32_t length = frame.Length();
    CMkvByteArray framed;
    // Built in a second buffer, then assigned back: "Hi" becomes the four bytes 0A 0A 48 69, and
    // an empty frame just the two line feeds. A second call would add two more.
    uint8_t* bytes = framed.Allocate(length + 2);
    bytes[0] = '\n';
    bytes[1] = '\n';
    if (length > 0) {
        std::memcpy(bytes + 2, frame.Data(), length);
    }
    frame = framed;
}
