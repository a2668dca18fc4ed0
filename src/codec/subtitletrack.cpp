#include "codec/subtitletrack.h"

#include "codec/codecguids.h"
#include "support/error.h"

#include <string>
#include <vector>

namespace {

constexpr uint64_t kTrackTypeSubtitle = 17;

// The type's MF_MT_USER_DATA; empty when it has none.
HRESULT UserData(IMFMediaType* attributes, std::vector<BYTE>* data) {
    data->clear();
    UINT32 size = 0;
    if (attributes == nullptr ||
        FAILED(attributes->GetBlobSize(CodecGuid::MF_MT_USER_DATA, &size)) || size == 0) {
        return S_OK;
    }
    data->resize(size);
    HRESULT hr = attributes->GetBlob(CodecGuid::MF_MT_USER_DATA, data->data(), size, &size);
    if (FAILED(hr)) {
        data->clear();
        return hr;
    }
    data->resize(size);
    return S_OK;
}

// Whether an SSA script header declares the version 4.00+ of the format (Advanced SubStation):
// its ScriptType line, else the name of its styles section.
bool IsAdvancedSubStation(const std::vector<BYTE>& header) {
    const std::string text(header.begin(), header.end());
    std::string lower;
    for (char c : text) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    const size_t script = lower.find("scripttype:");
    if (script != std::string::npos) {
        const size_t value = lower.find_first_not_of(" \t", script + 11);
        return value != std::string::npos && lower.compare(value, 6, "v4.00+") == 0;
    }
    return lower.find("[v4+ styles]") != std::string::npos;
}

} // namespace

bool IsWindowsSubtitleFormat(REFGUID subtype) {
    return subtype == CodecGuid::MFSubtitleFormat_SRT ||
           subtype == CodecGuid::MFSubtitleFormat_SSA ||
           subtype == CodecGuid::MFSubtitleFormat_WebVTT ||
           subtype == CodecGuid::MFSubtitleFormat_PGS ||
           subtype == CodecGuid::MFSubtitleFormat_VobSub;
}

HRESULT MapWindowsSubtitleType(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry,
                               IMFMediaType* attributes) {
    try {
        entry.m_trackType.Set(kTrackTypeSubtitle);
        const GUID& subtype = type.subtype;
        if (!IsWindowsSubtitleFormat(subtype)) {
            return E_UNEXPECTED;
        }
        std::vector<BYTE> header;
        const HRESULT hr = UserData(attributes, &header);
        if (FAILED(hr)) {
            return hr;
        }
        const char* codecId = nullptr;
        bool withHeader = false;
        if (subtype == CodecGuid::MFSubtitleFormat_SRT) {
            codecId = "S_TEXT/UTF8";
        } else if (subtype == CodecGuid::MFSubtitleFormat_SSA) {
            if (header.empty()) {
                return E_UNEXPECTED; // the styles every event names are in the header
            }
            codecId = IsAdvancedSubStation(header) ? "S_TEXT/ASS" : "S_TEXT/SSA";
            withHeader = true;
        } else if (subtype == CodecGuid::MFSubtitleFormat_WebVTT) {
            codecId = "S_TEXT/WEBVTT";
            withHeader = true;
            if (header.empty()) {
                // Readers take the track's file header from CodecPrivate and refuse a track
                // without one: the shortest a WebVTT file begins with.
                static const char kSignature[] = "WEBVTT";
                header.assign(kSignature, kSignature + sizeof(kSignature) - 1);
            }
        } else if (subtype == CodecGuid::MFSubtitleFormat_PGS) {
            codecId = "S_HDMV/PGS";
        } else {
            if (header.empty()) {
                return E_UNEXPECTED; // the picture size and palette are in the index
            }
            codecId = "S_VOBSUB";
            withHeader = true;
        }
        entry.m_codecID.SetText(codecId);
        if (withHeader && !header.empty()) {
            entry.m_codecPrivate.Set(header.data(), static_cast<uint32_t>(header.size()));
        }
        return S_OK;
    } catch (...) {
        return HResultFromCurrentException();
    }
}
