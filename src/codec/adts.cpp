/*
 * Tells from a media type how AAC samples are framed and, for ADTS, finds the raw frame behind the
 * header. Both AacPayloadOf overloads prefer the payload attribute, fall back to format bytes and
 * convert the number through FromNumber. LocateAdtsPayload checks a sample with ParseAdtsHeader,
 * and the AdtsHeader this fills is what AudioSpecificConfigFromAdts packs into two bytes. No state
 * is kept between calls.
 */
#include "codec/adts.h"

#include "codec/codecguids.h"

bool ParseAdtsHeader(const uint8_t* data, size_t size, AdtsHeader* header) {
    // Twelve sync bits, then the MPEG version bit (either), and a layer of 0.
    if (size < 7 || data[0] != 0xFF || (data[1] & 0xF6) != 0xF0) {
        return false;
    }
    const bool protectionAbsent = (data[1] & 1) != 0;
    header->headerSize = protectionAbsent ? 7 : 9;
    header->profile = data[2] >> 6;
    header->sampleRateIndex = (data[2] >> 2) & 0xF;
    header->channelConfig = ((data[2] & 1) << 2) | (data[3] >> 6);
    // The 13-bit length is split 2, 8 and 3 bits over three bytes: low bits 1, then 0x00 and 0xE0,
    // give 2048 + 0 + 7 = 2055.
    header->frameSize = (static_cast<size_t>(data[3] & 3) << 11) |
                        (static_cast<size_t>(data[4]) << 3) | (data[5] >> 5);
    header->rawBlocks = (data[6] & 3) + 1;
    // The fields are already written when this returns false, so use them only after true.
    return header->frameSize >= header->headerSize && header->frameSize <= size;
}

std::vector<uint8_t> AudioSpecificConfigFromAdts(const AdtsHeader& header) {
    const int objectType = header.profile + 1;
    // Packs five bits of object type, four of rate index and four of channels, leaving three zero
    // bits. Profile 1, index 4 and 2 channels give 0x12 0x10.
    return {
        static_cast<uint8_t>((objectType << 3) | (header.sampleRateIndex >> 1)),
        static_cast<uint8_t>(((header.sampleRateIndex & 1) << 7) | (header.channelConfig << 3))};
}

namespace {

AacPayload FromNumber(UINT32 payload) {
    return payload == 0 ? AacPayload::Raw : payload == 1 ? AacPayload::Adts : AacPayload::Other;
}

bool PayloadAttribute(IMFMediaType* type, UINT32* payload) {
    return type != nullptr &&
           SUCCEEDED(type->GetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, payload));
}

UINT32 Le16(const BYTE* bytes) {
    return static_cast<UINT32>(bytes[0]) | (static_cast<UINT32>(bytes[1]) << 8);
}

} // namespace

AacPayload AacPayloadOf(IMFMediaType* type) {
    GUID subtype = GUID_NULL;
    if (type == nullptr || FAILED(type->GetGUID(CodecGuid::MF_MT_SUBTYPE, &subtype)) ||
        subtype != CodecGuid::MFAudioFormat_AAC) {
        return AacPayload::Raw;
    }
    UINT32 payload = 0;
    if (!PayloadAttribute(type, &payload)) {
        UINT8* userData = nullptr;
        UINT32 size = 0;
        if (SUCCEEDED(type->GetAllocatedBlob(CodecGuid::MF_MT_USER_DATA, &userData, &size))) {
            // A blob under two bytes counts as payload 0, raw.
            payload = size >= 2 ? Le16(userData) : 0;
            CoTaskMemFree(userData);
        }
    }
    return FromNumber(payload);
}

AacPayload AacPayloadOf(const AM_MEDIA_TYPE& record, IMFMediaType* attributes) {
    constexpr ULONG kWaveFormatSize = 18;
    constexpr UINT32 kTagHeAac = 0x1610;
    if (record.formattype != CodecGuid::FORMAT_WaveFormatEx || record.pbFormat == nullptr ||
        record.cbFormat < kWaveFormatSize || Le16(record.pbFormat) != kTagHeAac) {
        return AacPayload::Raw;
    }
    UINT32 payload = 0;
    // Both the block's real size and its cbSize at offset 16 must cover the two payload bytes;
    // otherwise payload stays 0.
    if (!PayloadAttribute(attributes, &payload) && record.cbFormat >= kWaveFormatSize + 2 &&
        Le16(record.pbFormat + 16) >= 2) {
        payload = Le16(record.pbFormat + kWaveFormatSize);
    }
    return FromNumber(payload);
}

HRESULT LocateAdtsPayload(const BYTE* data, DWORD length, AdtsHeader* header, DWORD* offset) {
    // Several raw data blocks in one frame have no boundaries a muxer can find without
    // decoding; a sample of several frames would need lacing. Neither is written as a block.
    if (data == nullptr || !ParseAdtsHeader(data, length, header) || header->frameSize != length ||
        header->rawBlocks != 1) {
        return MF_E_INVALID_STREAM_DATA;
    }
    *offset = static_cast<DWORD>(header->headerSize);
    return S_OK;
}
