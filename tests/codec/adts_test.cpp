// AAC in ADTS framing: reading the frame header, finding the raw frame a block carries, and
// telling from a media type how its samples are framed.
#include "codec/adts.h"
#include "codec/codecguids.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/mediatypes.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zrhost::ComPtr;

// AAC LC, 48 kHz (index 3), two channels, a frame of 10 bytes, no CRC.
const Bytes kFrame = {0xFF, 0xF1, 0x4C, 0x80, 0x01, 0x5F, 0xFC, 0xDE, 0xAD, 0xBE};

TEST(Adts, HeadersAreReadAndTheirLiesRefused) {
    AdtsHeader header;
    ASSERT_TRUE(ParseAdtsHeader(kFrame.data(), kFrame.size(), &header));
    EXPECT_EQ(header.headerSize, 7u);
    EXPECT_EQ(header.frameSize, 10u);
    EXPECT_EQ(header.rawBlocks, 1);
    EXPECT_EQ(AudioSpecificConfigFromAdts(header), (Bytes{0x11, 0x90}));
    // number_of_raw_data_blocks_in_frame is the two low bits of byte 6, plus one.
    for (int bits = 0; bits < 4; ++bits) {
        Bytes frame = kFrame;
        frame[6] = static_cast<uint8_t>(0xFC | bits);
        ASSERT_TRUE(ParseAdtsHeader(frame.data(), frame.size(), &header));
        EXPECT_EQ(header.rawBlocks, bits + 1);
    }
    EXPECT_FALSE(ParseAdtsHeader(kFrame.data(), 9, &header)) << "frame longer than the data";
    EXPECT_FALSE(ParseAdtsHeader(kFrame.data() + 1, kFrame.size() - 1, &header));
}

// A block holds one raw frame: the header goes, a CRC with it; anything a block cannot hold
// as one frame is refused.
TEST(Adts, TheRawFrameOfASampleIsFoundOrTheSampleRefused) {
    Bytes withCrc = {0xFF, 0xF0, 0x4C, 0x80, 0x01, 0x7F, 0xFC, 0x12, 0x34, 0xDE, 0xAD};
    Bytes twoBlocks = kFrame;
    twoBlocks[6] = 0xFD; // number_of_raw_data_blocks_in_frame 1: two blocks
    Bytes threeBlocks = kFrame;
    threeBlocks[6] = 0xFE;
    Bytes fourBlocks = kFrame;
    fourBlocks[6] = 0xFF;
    Bytes twoFrames = kFrame;
    twoFrames.insert(twoFrames.end(), kFrame.begin(), kFrame.end());
    Bytes layer1 = kFrame;
    layer1[1] = 0xF3;
    const struct {
        const char* name;
        Bytes sample;
        HRESULT result;
        DWORD offset;
    } cases[] = {
        {"one frame", kFrame, S_OK, 7},
        {"one frame with its CRC", withCrc, S_OK, 9},
        {"two raw data blocks", twoBlocks, MF_E_INVALID_STREAM_DATA, 0},
        {"three raw data blocks", threeBlocks, MF_E_INVALID_STREAM_DATA, 0},
        {"four raw data blocks", fourBlocks, MF_E_INVALID_STREAM_DATA, 0},
        {"two frames in one sample", twoFrames, MF_E_INVALID_STREAM_DATA, 0},
        {"a frame cut short", Bytes(kFrame.begin(), kFrame.end() - 1), MF_E_INVALID_STREAM_DATA, 0},
        {"no sync word", Bytes(kFrame.begin() + 1, kFrame.end()), MF_E_INVALID_STREAM_DATA, 0},
        {"a layer that is not 0", layer1, MF_E_INVALID_STREAM_DATA, 0},
        {"empty", Bytes(), MF_E_INVALID_STREAM_DATA, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdtsHeader header;
        DWORD offset = 0;
        EXPECT_EQ(LocateAdtsPayload(c.sample.empty() ? nullptr : c.sample.data(),
                                    static_cast<DWORD>(c.sample.size()), &header, &offset),
                  c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(offset, c.offset);
        }
    }
}

// The payload type attribute decides; without it the HEAACWAVEINFO's own field does. Other
// subtypes are never read as HEAACWAVEINFO (raw AAC1's user data is its config).
TEST(Adts, TheFramingComesFromTheAttributeElseTheUserData) {
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    const Bytes config = {0x12, 0x10};
    const auto aac = [&](int attribute, uint8_t field) {
        ComPtr<IMFMediaType> type = zrhost::MakeAacType(2, 44100, config);
        if (attribute < 0) {
            type->DeleteItem(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE);
        } else {
            type->SetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, static_cast<UINT32>(attribute));
        }
        Bytes userData(14, 0);
        userData[0] = field;
        userData[12] = config[0];
        userData[13] = config[1];
        type->SetBlob(CodecGuid::MF_MT_USER_DATA, userData.data(),
                      static_cast<UINT32>(userData.size()));
        return type;
    };
    EXPECT_EQ(AacPayloadOf(aac(0, 0).Get()), AacPayload::Raw);
    EXPECT_EQ(AacPayloadOf(aac(1, 0).Get()), AacPayload::Adts);
    EXPECT_EQ(AacPayloadOf(aac(0, 1).Get()), AacPayload::Raw) << "the attribute decides";
    EXPECT_EQ(AacPayloadOf(aac(-1, 1).Get()), AacPayload::Adts);
    EXPECT_EQ(AacPayloadOf(aac(-1, 0).Get()), AacPayload::Raw);
    EXPECT_EQ(AacPayloadOf(aac(2, 0).Get()), AacPayload::Other);
    EXPECT_EQ(AacPayloadOf(aac(3, 0).Get()), AacPayload::Other);
    EXPECT_EQ(AacPayloadOf(aac(-1, 3).Get()), AacPayload::Other);

    ComPtr<IMFMediaType> rawAac1 = aac(-1, 1);
    rawAac1->SetGUID(CodecGuid::MF_MT_SUBTYPE, CodecGuid::FourccSubtype(DWORD{0x00FF}));
    EXPECT_EQ(AacPayloadOf(rawAac1.Get()), AacPayload::Raw);
    EXPECT_EQ(AacPayloadOf(nullptr), AacPayload::Raw);
}

} // namespace
