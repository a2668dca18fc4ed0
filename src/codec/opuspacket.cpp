/*
 * Works out how long an Opus packet plays from its first one or two bytes, without decoding it.
 * GetOpusDiscardPadding builds on GetOpusPacketSamples and turns the count into nanoseconds to
 * compare with the sample's duration. Outputs are written only on success.
 */
#include "codec/opuspacket.h"

namespace {

constexpr uint32_t kMaxPacketSamples = 5760; // 120 ms at 48 kHz

// Frame sizes in 48 kHz samples by configuration (TOC bits 7..3): SILK 10, 20, 40, 60 ms;
// hybrid 10, 20 ms; CELT 2.5, 5, 10, 20 ms.
uint32_t FrameSamples(uint32_t config) {
    if (config < 12) {
        static const uint32_t kSilk[4] = {480, 960, 1920, 2880};
        return kSilk[config % 4];
    }
    if (config < 16) {
        return config % 2 == 0 ? 480 : 960;
    }
    static const uint32_t kCelt[4] = {120, 240, 480, 960};
    return kCelt[config % 4];
}

} // namespace

bool GetOpusPacketSamples(const BYTE* data, DWORD length, uint32_t* samples) {
    if (data == nullptr || length == 0) {
        return false;
    }
    // The low two bits say how the frame count is coded, the top five give the configuration.
    const uint32_t toc = data[0];
    uint32_t frames = 0;
    switch (toc & 0x03) {
    case 0:
        frames = 1;
        break;
    case 1:
    case 2:
        frames = 2;
        break;
    default:
        if (length < 2) {
            return false;
        }
        frames = data[1] & 0x3F;
        break;
    }
    // For example, 0x0B then 0x03 is three frames of configuration 1: 3 * 960 = 2880 samples, 60
    // ms.
    const uint32_t total = frames * FrameSamples(toc >> 3);
    if (frames == 0 || total > kMaxPacketSamples) {
        return false;
    }
    *samples = total;
    return true;
}

HRESULT GetOpusDiscardPadding(const BYTE* data, DWORD length, LONGLONG sampleDuration,
                              int64_t* padding) {
    uint32_t samples = 0;
    if (!GetOpusPacketSamples(data, length, &samples)) {
        return MF_E_INVALID_STREAM_DATA;
    }
    // At most 120 ms: exact in nanoseconds (48 kHz samples are 62500/3 ns each).
    const int64_t packetNs = static_cast<int64_t>(samples) * 62500 / 3;
    *padding = 0;
    // Comparing in 100-ns units first keeps the multiplication below from overflowing.
    if (sampleDuration > 0 && sampleDuration < packetNs / 100) {
        *padding = packetNs - static_cast<int64_t>(sampleDuration) * 100;
    }
    return S_OK;
}
