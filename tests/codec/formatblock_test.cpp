// The conversion of media types into DirectShow records and format blocks builds the blocks
// from the type's attributes as Media Foundation does, for the formats the sink reads.
#include "codec/formatblock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Owns one reference to a media type that has its two GUIDs set, and releases it at the end of the
// scope. It must not be copied, since the copy would release the same reference again.
struct TypePtr {
    IMFMediaType* p = nullptr;
    TypePtr(REFGUID major, REFGUID subtype) {
        EXPECT_EQ(MFCreateMediaType(&p), S_OK);
        p->SetGUID(MF_MT_MAJOR_TYPE, major);
        p->SetGUID(MF_MT_SUBTYPE, subtype);
    }
    ~TypePtr() { p->Release(); }
    IMFMediaType* operator->() const { return p; }
};

// The converted record, freed at the end of the test.
struct Converted {
    AM_MEDIA_TYPE am;
    HRESULT hr;
    // GUID_NULL as format leaves the choice of the block to the conversion; another GUID asks for
    // that block.
    Converted(IMFMediaType* type, REFGUID format) { hr = MediaTypeFromMFType(type, format, &am); }
    ~Converted() {
        // After a failed conversion pbFormat cannot be relied on, as am is not initialised here,
        // so the block is freed on success alone.
        if (SUCCEEDED(hr)) {
            CoTaskMemFree(am.pbFormat);
        }
    }
    // Reads a little-endian DWORD by byte offset, so the tests pin the memory layout rather than
    // field names. The top byte is widened first because shifting 0xFF by 24 as an int would
    // overflow, as with the 0xFFFFFFEA expected below.
    uint32_t U32(size_t offset) const {
        EXPECT_LE(offset + 4, am.cbFormat);
        const BYTE* p = am.pbFormat + offset;
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
    int64_t I64(size_t offset) const {
        return static_cast<int64_t>(U32(offset) | (static_cast<uint64_t>(U32(offset + 4)) << 32));
    }
    Bytes Tail(size_t offset) const {
        return Bytes(am.pbFormat + offset, am.pbFormat + am.cbFormat);
    }
};

// Each pair is packed into one 64-bit attribute, so width and height, or numerator and
// denominator, are set together.
void SetVideo(IMFMediaType* type, UINT32 width, UINT32 height, UINT32 rateNum, UINT32 rateDen) {
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rateNum, rateDen);
}

TEST(MediaTypeFromMFType, H264BecomesAnMpeg2VideoInfoWithItsSequenceHeader) {
    TypePtr type(MFMediaType_Video, MFVideoFormat_H264);
    SetVideo(type.p, 1920, 1080, 30000, 1001);
    type->SetUINT32(MF_MT_AVG_BITRATE, 5000000);
    type->SetUINT32(MF_MT_MPEG2_PROFILE, 100);
    type->SetUINT32(MF_MT_MPEG2_LEVEL, 40);
    type->SetUINT32(MF_MT_MPEG2_FLAGS, 4);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    const Bytes sequence = {0, 0, 0, 1, 0x67, 0x64, 0, 0x28, 0xAC, 0, 0, 0, 1, 0x68, 0xEE};
    type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence.data(), 15);

    Converted c(type.p, GUID_NULL);
    ASSERT_EQ(c.hr, S_OK);
    EXPECT_EQ(c.am.majortype, MEDIATYPE_Video);
    EXPECT_EQ(c.am.subtype, MFVideoFormat_H264);
    EXPECT_EQ(c.am.formattype, FORMAT_MPEG2Video);
    EXPECT_TRUE(c.am.bTemporalCompression);
    EXPECT_FALSE(c.am.bFixedSizeSamples);
    EXPECT_EQ(c.am.pUnk, nullptr);
    // The sequence header starts at offset 132, on the structure's one-DWORD array, so 15 bytes
    // give 147 and not 136 + 15.
    ASSERT_EQ(c.am.cbFormat, 132u + 15u);
    EXPECT_EQ(c.U32(32), 5000000u); // dwBitRate
    // 10,000,000 x 1001 / 30000 is 333666.67 units of 100 ns, rounded to the nearest.
    EXPECT_EQ(c.I64(40), 333667);   // AvgTimePerFrame
    EXPECT_EQ(c.U32(48), 0u);       // progressive
    // No pixel aspect ratio was set, so it counts as 1:1 and 1920:1080 reduces to 16:9.
    EXPECT_EQ(c.U32(56), 16u);      // picture aspect ratio
    EXPECT_EQ(c.U32(60), 9u);
    EXPECT_EQ(c.U32(72), 40u);         // biSize
    EXPECT_EQ(c.U32(76), 1920u);       // biWidth
    EXPECT_EQ(c.U32(80), 1080u);       // biHeight
    EXPECT_EQ(c.U32(88), 0x34363248u); // biCompression "H264"
    EXPECT_EQ(c.U32(116), 15u);        // cbSequenceHeader
    EXPECT_EQ(c.U32(120), 100u);
    EXPECT_EQ(c.U32(124), 40u);
    EXPECT_EQ(c.U32(128), 4u);
    // The start codes stay in the block; they are not turned into lengths.
    EXPECT_EQ(c.Tail(132), sequence);

    // Without a sequence header the block is still the whole structure.
    type->DeleteItem(MF_MT_MPEG_SEQUENCE_HEADER);
    // The same type is converted again; 136 is 132 plus the array's one DWORD, which stays even
    // though the count is 0.
    Converted empty(type.p, GUID_NULL);
    ASSERT_EQ(empty.hr, S_OK);
    EXPECT_EQ(empty.am.cbFormat, 136u);
    EXPECT_EQ(empty.U32(116), 0u);
}

// The picture aspect ratio is the frame size times the pixel aspect ratio, reduced. Large,
// unreduced pixel ratios reduce the same way; terms that still need more than 32 bits are
// scaled down, never to 0.
TEST(MediaTypeFromMFType, PictureAspectRatioOfLargePixelRatios) {
    struct Case {
        UINT32 width, height, parNum, parDen;
        uint32_t x, y;
    };
    // The larger pixel ratios push the terms past 32 bits before reduction: 1920 x 2^26 is about
    // 1.3 x 10^11. For 720x576 at 16:11, 11520:6336 divided by 576 gives 20:11. In the last case
    // the product is (2^32 - 5)(2^32 - 17); dropping its low 32 bits leaves 0xFFFFFFEA, while the
    // other term is held at 1 instead of falling to 0.
    const Case cases[] = {
        {1920, 1080, 1, 1, 16, 9},
        {1920, 1080, 1u << 26, 1u << 26, 16, 9},
        {1920, 1080, 1u << 29, 1u << 29, 16, 9},
        {1920, 1080, 0x80000000u, 0x80000000u, 16, 9},
        {1920, 1080, 0xFFFFFFFFu, 0xFFFFFFFFu, 16, 9},
        {720, 576, 16, 11, 20, 11},
        // 0xFFFFFFFB and 0xFFFFFFEF are primes: the product keeps 64 bits after reduction.
        {0xFFFFFFFBu, 1, 0xFFFFFFEFu, 1, 0xFFFFFFEAu, 1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(::testing::Message()
                     << t.width << "x" << t.height << " " << t.parNum << ":" << t.parDen);
        TypePtr type(MFMediaType_Video, MFVideoFormat_H264);
        SetVideo(type.p, t.width, t.height, 25, 1);
        MFSetAttributeRatio(type.p, MF_MT_PIXEL_ASPECT_RATIO, t.parNum, t.parDen);
        Converted c(type.p, FORMAT_MPEG2Video);
        ASSERT_EQ(c.hr, S_OK);
        EXPECT_EQ(c.U32(56), t.x);
        EXPECT_EQ(c.U32(60), t.y);
    }
}

TEST(MediaTypeFromMFType, TheChosenFormatFollowsTheType) {
    struct Case {
        const char* name;
        GUID major;
        GUID subtype;
        UINT32 interlace;
        UINT32 parNum, parDen;
        GUID amFormat; // MF_MT_AM_FORMAT_TYPE, GUID_NULL for none
        GUID expected;
    };
    const GUID mpeg1 = MEDIASUBTYPE_MPEG1Payload;
    // Interlace 2 is progressive and 3 is interleaved fields with the upper one first.
    // VIDEOINFOHEADER has no room for interlacing or aspect ratio, so a VP8 type with either needs
    // VIDEOINFOHEADER2. The MPEG family gets the MPEG blocks unless the type names another one, as
    // the H.264 case does.
    const Case cases[] = {
        {"progressive square VP8", MFMediaType_Video, MFVideoFormat_VP80, 2, 1, 1, GUID_NULL,
         FORMAT_VideoInfo},
        {"interlaced VP8", MFMediaType_Video, MFVideoFormat_VP80, 3, 1, 1, GUID_NULL,
         FORMAT_VideoInfo2},
        {"non-square VP8", MFMediaType_Video, MFVideoFormat_VP80, 2, 16, 15, GUID_NULL,
         FORMAT_VideoInfo2},
        {"MPEG-2", MFMediaType_Video, MFVideoFormat_MPEG2, 2, 1, 1, GUID_NULL, FORMAT_MPEG2Video},
        {"HEVC", MFMediaType_Video, MFVideoFormat_HEVC, 2, 1, 1, GUID_NULL, FORMAT_MPEG2Video},
        {"MPEG-1", MFMediaType_Video, mpeg1, 2, 1, 1, GUID_NULL, FORMAT_MPEGVideo},
        {"H.264 asking for VIDEOINFOHEADER2", MFMediaType_Video, MFVideoFormat_H264, 2, 1, 1,
         FORMAT_VideoInfo2, FORMAT_VideoInfo2},
        {"text", MEDIATYPE_Text, GUID_NULL, 0, 1, 1, GUID_NULL, FORMAT_None},
    };
    for (const Case& c : cases) {
        TypePtr type(c.major, c.subtype);
        SetVideo(type.p, 720, 576, 25, 1);
        type->SetUINT32(MF_MT_INTERLACE_MODE, c.interlace);
        MFSetAttributeRatio(type.p, MF_MT_PIXEL_ASPECT_RATIO, c.parNum, c.parDen);
        // Left unset for the other cases, so that they test the choice made from major type,
        // subtype, interlacing and pixel shape.
        if (c.amFormat != GUID_NULL) {
            type->SetGUID(MF_MT_AM_FORMAT_TYPE, c.amFormat);
        }
        Converted converted(type.p, GUID_NULL);
        ASSERT_EQ(converted.hr, S_OK) << c.name;
        EXPECT_EQ(converted.am.formattype, c.expected) << c.name;
    }
}

TEST(MediaTypeFromMFType, VideoInfoHeadersCarryTheUserDataBehindTheBitmapHeader) {
    TypePtr type(MFMediaType_Video, MFVideoFormat_VP80);
    SetVideo(type.p, 720, 576, 25, 1);
    const Bytes user = {1, 2, 3, 4, 5};
    type->SetBlob(MF_MT_USER_DATA, user.data(), 5);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);

    Converted one(type.p, FORMAT_VideoInfo);
    ASSERT_EQ(one.hr, S_OK);
    // Follows from MF_MT_ALL_SAMPLES_INDEPENDENT; the H.264 type above lacks it and reports
    // temporal compression.
    EXPECT_FALSE(one.am.bTemporalCompression);
    // VIDEOINFOHEADER is 48 bytes plus a 40-byte BITMAPINFOHEADER, so the user data starts at 88.
    ASSERT_EQ(one.am.cbFormat, 88u + 5u);
    EXPECT_EQ(one.I64(40), 400000);
    EXPECT_EQ(one.U32(48), 45u); // biSize counts the user data
    EXPECT_EQ(one.U32(52), 720u);
    EXPECT_EQ(one.U32(56), 576u);
    EXPECT_EQ(one.U32(64), 0x30385056u); // "VP80"
    EXPECT_EQ(one.Tail(88), user);

    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
    MFSetAttributeRatio(type.p, MF_MT_PIXEL_ASPECT_RATIO, 4, 3);
    Converted two(type.p, FORMAT_VideoInfo2);
    ASSERT_EQ(two.hr, S_OK);
    // VIDEOINFOHEADER2 puts 24 more bytes before the bitmap header, which moves it to 72 and the
    // user data to 112.
    ASSERT_EQ(two.am.cbFormat, 112u + 5u);
    EXPECT_EQ(two.U32(48),
              static_cast<uint32_t>(AMINTERLACE_IsInterlaced | AMINTERLACE_Field1First |
                                    AMINTERLACE_FieldPatBothRegular |
                                    AMINTERLACE_DisplayModeBobOrWeave));
    EXPECT_EQ(two.U32(56), 5u); // 720 x 4 : 576 x 3
    EXPECT_EQ(two.U32(60), 3u);
    EXPECT_EQ(two.U32(72), 45u);
    EXPECT_EQ(two.Tail(112), user);

    // No frame size or rate is set here, and the conversion must still succeed. The sequence
    // header starts at 96, after the 88 bytes of VIDEOINFOHEADER, the start time code and the
    // length.
    TypePtr mpeg1(MFMediaType_Video, MEDIASUBTYPE_MPEG1Payload);
    const Bytes sequence = {0, 0, 1, 0xB3, 0x2C};
    mpeg1->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence.data(), 5);
    mpeg1->SetUINT32(MF_MT_MPEG_START_TIME_CODE, 7);
    Converted m1(mpeg1.p, GUID_NULL);
    ASSERT_EQ(m1.hr, S_OK);
    ASSERT_EQ(m1.am.cbFormat, 96u + 5u);
    EXPECT_EQ(m1.U32(88), 7u);
    EXPECT_EQ(m1.U32(92), 5u);
    EXPECT_EQ(m1.Tail(96), sequence);
}

TEST(MediaTypeFromMFType, AudioAndOtherTypes) {
    TypePtr pcm(MFMediaType_Audio, MFAudioFormat_PCM);
    pcm->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    pcm->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    pcm->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    Converted audio(pcm.p, GUID_NULL);
    ASSERT_EQ(audio.hr, S_OK);
    EXPECT_EQ(audio.am.formattype, FORMAT_WaveFormatEx);
    ASSERT_GE(audio.am.cbFormat, 18u);
    EXPECT_EQ(audio.U32(0) & 0xFFFF, 1u); // wFormatTag
    EXPECT_EQ(audio.U32(4), 48000u);      // nSamplesPerSec
    // A block that does not fit the major type is refused. The temporary lives to the end of the
    // statement, long enough to read hr.
    EXPECT_EQ(Converted(pcm.p, FORMAT_VideoInfo).hr, MF_E_INVALIDMEDIATYPE);

    TypePtr video(MFMediaType_Video, MFVideoFormat_VP90);
    EXPECT_EQ(Converted(video.p, FORMAT_WaveFormatEx).hr, MF_E_INVALIDMEDIATYPE);

    // A format the conversion does not know carries the user data as its block.
    const GUID subtitleMajor = {
        0xe487eb08, 0x6b26, 0x4be9, {0x9d, 0xd3, 0x99, 0x34, 0x34, 0xd3, 0x13, 0xfd}};
    const GUID blockFormat = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
    TypePtr subtitle(subtitleMajor, GUID_NULL);
    subtitle->SetGUID(MF_MT_AM_FORMAT_TYPE, blockFormat);
    const Bytes user = {8, 0, 0, 0, 'e', 'n', 'g', 0, 'x'};
    subtitle->SetBlob(MF_MT_USER_DATA, user.data(), static_cast<UINT32>(user.size()));
    Converted other(subtitle.p, GUID_NULL);
    ASSERT_EQ(other.hr, S_OK);
    EXPECT_EQ(other.am.formattype, blockFormat);
    EXPECT_EQ(other.Tail(0), user);

    // TypePtr would set both GUIDs, so this type is made by hand: first the major type is missing,
    // then the subtype. Both calls must fail, so am is not freed.
    IMFMediaType* bare = nullptr;
    ASSERT_EQ(MFCreateMediaType(&bare), S_OK);
    AM_MEDIA_TYPE am;
    EXPECT_EQ(MediaTypeFromMFType(bare, GUID_NULL, &am), MF_E_ATTRIBUTENOTFOUND);
    bare->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    EXPECT_EQ(MediaTypeFromMFType(bare, GUID_NULL, &am), MF_E_ATTRIBUTENOTFOUND);
    bare->Release();
}

} // namespace
