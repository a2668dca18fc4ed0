// The Opus packet reader: the duration from the TOC byte and frame count, and the
// DiscardPadding a block gets from a sample's duration.
#include "fuzztarget.h"

#include "codec/opuspacket.h"

#include <memory>

ZR_FUZZ_TARGET(opus) {
    zrfuzz::CInput input(data, size);
    const LONGLONG duration = static_cast<LONGLONG>(input.U64());
    const std::vector<uint8_t> packet = input.Rest();
    std::unique_ptr<BYTE[]> bytes(new BYTE[packet.size()]);
    if (!packet.empty()) {
        std::memcpy(bytes.get(), packet.data(), packet.size());
    }
    const DWORD length = static_cast<DWORD>(packet.size());

    uint32_t samples = 0;
    const bool isOpus = GetOpusPacketSamples(bytes.get(), length, &samples);
    if (isOpus) {
        // 2.5 ms frames (120 samples at 48 kHz), at most 120 ms in a packet.
        ZR_FUZZ_CHECK(samples > 0 && samples <= 5760 && samples % 120 == 0);
    }
    int64_t padding = -1;
    const HRESULT hr = GetOpusDiscardPadding(bytes.get(), length, duration, &padding);
    ZR_FUZZ_CHECK(SUCCEEDED(hr) == isOpus);
    if (SUCCEEDED(hr)) {
        // Never negative, never more than the packet plays (in nanoseconds).
        ZR_FUZZ_CHECK(padding >= 0 && padding <= int64_t{samples} * 1000000000 / 48000 + 1);
    }
    return 0;
}
