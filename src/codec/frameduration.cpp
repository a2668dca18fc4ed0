/*
 * Derives a frame's playing time, and the part of its end that goes unplayed, from the track entry
 * and, for Opus, the packet itself. Both paths match the CodecID first, send Opus to the packet
 * helpers, and otherwise rest on the sampling rate with a table of fixed frame lengths. PCM
 * durations come from the byte count instead. Durations are in 100-ns units and padding in
 * nanoseconds; 0 stands for unknown or none.
 */
#include "codec/frameduration.h"

#include "codec/opuspacket.h"

#include <cmath>
#include <cstring>

namespace {

constexpr uint64_t TRACK_TYPE_VIDEO = 1;
constexpr uint64_t TRACK_TYPE_AUDIO = 2;
constexpr double UNITS_PER_SECOND = 10000000.0;

// The length test must come first, as it keeps memcmp inside the stored bytes. A longer ID matches
// only if a zero byte follows the name, so "A_AAC" does not match "A_AAC/MPEG2/LC".
bool CodecIs(const CMkvTrackEntry& entry, const char* codecId) {
    const CMkvByteArray& id = entry.m_codecID.m_data;
    const size_t length = std::strlen(codecId);
    return id.Length() >= length && std::memcmp(id.Data(), codecId, length) == 0 &&
           (id.Length() == length || id.Data()[length] == 0);
}

// Samples per frame of the audio codecs whose frames have one fixed length.
uint32_t FixedFrameSamples(const CMkvTrackEntry& entry) {
    struct Row {
        const char* codecId;
        uint32_t samples;
    };
    static const Row kRows[] = {
        {"A_AAC", 1024},    {"A_MPEG/L3", 1152}, {"A_MPEG/L2", 1152},
        {"A_MPEG/L1", 384}, {"A_AC3", 1536},     {"A_EAC3", 1536},
    };
    for (const Row& row : kRows) {
        if (CodecIs(entry, row.codecId)) {
            return row.samples;
        }
    }
    return 0;
}

} // namespace

bool TrackCodecIs(const CMkvTrackEntry& entry, const char* codecId) {
    return CodecIs(entry, codecId);
}

bool HasDiscardPadding(const CMkvTrackEntry& entry) {
    const uint64_t type = entry.m_trackType.m_set ? entry.m_trackType.m_value : 0;
    return type == TRACK_TYPE_AUDIO && (CodecIs(entry, "A_OPUS") || CodecIs(entry, "A_VORBIS") ||
                                        FixedFrameSamples(entry) != 0);
}

int64_t DiscardPaddingOfFrame(int64_t frameSamples, double rate, LONGLONG sampleDuration) {
    if (rate <= 0 || sampleDuration <= 0 || frameSamples <= 0) {
        return 0;
    }
    // The samples the host's duration covers, to the nearest.
    const int64_t kept = static_cast<int64_t>(
        std::llround(static_cast<double>(sampleDuration) * rate / UNITS_PER_SECOND));
    // At 48000 Hz, a 1024-sample frame with a 10 ms sample keeps 480, and the other 544 give
    // 11333333 ns. With 21 ms it keeps 1008, and the 16 left are under a millisecond, so the
    // result is 0.
    if (kept >= frameSamples || static_cast<double>(frameSamples - kept) * 1000.0 < rate) {
        return 0;
    }
    return static_cast<int64_t>(
        std::llround(static_cast<double>(frameSamples - kept) * 1e9 / rate));
}

HRESULT GetDiscardPadding(const CMkvTrackEntry& entry, const BYTE* frame, DWORD length,
                          LONGLONG sampleDuration, int64_t* padding) {
    *padding = 0;
    if (!HasDiscardPadding(entry)) {
        return S_OK;
    }
    if (CodecIs(entry, "A_OPUS")) {
        return GetOpusDiscardPadding(frame, length, sampleDuration, padding);
    }
    // Vorbis reaches this point too, but has no fixed length, so its padding comes out as 0 here.
    const double rate =
        entry.m_audio.m_samplingFrequency.m_set ? entry.m_audio.m_samplingFrequency.m_value : 0;
    *padding = DiscardPaddingOfFrame(FixedFrameSamples(entry), rate, sampleDuration);
    return S_OK;
}

LONGLONG FrameDurationFromTrack(const CMkvTrackEntry& entry, const BYTE* frame, DWORD length) {
    const uint64_t type = entry.m_trackType.m_set ? entry.m_trackType.m_value : 0;
    if (type == TRACK_TYPE_VIDEO) {
        // DefaultDuration is in nanoseconds.
        return entry.m_defaultDuration.m_set
                   ? static_cast<LONGLONG>(entry.m_defaultDuration.m_value / 100)
                   : 0;
    }
    if (type != TRACK_TYPE_AUDIO) {
        return 0;
    }
    // Opus is handled before the rate check because its samples count at 48 kHz whatever the track
    // states: 960 samples give 200000 units.
    if (CodecIs(entry, "A_OPUS")) {
        uint32_t samples = 0;
        return GetOpusPacketSamples(frame, length, &samples)
                   ? static_cast<LONGLONG>(samples) * 10000000 / 48000
                   : 0;
    }
    const CMkvAudio& audio = entry.m_audio;
    const double rate = audio.m_samplingFrequency.m_set ? audio.m_samplingFrequency.m_value : 0;
    if (rate <= 0) {
        return 0;
    }
    if (CodecIs(entry, "A_PCM/INT/LIT") || CodecIs(entry, "A_PCM/INT/BIG") ||
        CodecIs(entry, "A_PCM/FLOAT/IEEE")) {
        const uint64_t channels = audio.m_channels.m_set ? audio.m_channels.m_value : 1;
        const uint64_t bits = audio.m_bitDepth.m_set ? audio.m_bitDepth.m_value : 0;
        // Bits round up to whole bytes, so 20-bit stereo takes 6 bytes per frame. A missing bit
        // depth gives 0, which must not reach the division below.
        const uint64_t frameBytes = channels * ((bits + 7) / 8);
        if (frameBytes == 0) {
            return 0;
        }
        return static_cast<LONGLONG>(
            static_cast<double>(length / frameBytes) / rate * UNITS_PER_SECOND + 0.5);
    }
    const uint32_t samples = FixedFrameSamples(entry);
    return samples == 0 ? 0 : static_cast<LONGLONG>(samples / rate * UNITS_PER_SECOND + 0.5);
}
