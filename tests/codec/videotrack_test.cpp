// The video rule table: every row, the fall-through cases, the settings procedures and the
// malformed blocks that must be refused without reading past them.
#include "common/videoblocks.h"

#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/hevcconfig.h"
#include "codec/videotrack.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace videotest;
using CodecGuid::FourccSubtype;

// Gives the low 16 bits of a length as two bytes, high byte first, so 8 becomes 00 08. A size
// above 65535 would lose its upper bits without notice.
Bytes Be16(size_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

// kAvcRecord repeats bytes 1 to 3 of this SPS (64 00 28) as literals, while its length fields
// follow size(). Changing those bytes here means changing them there too.
const Bytes kSps = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78};
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};
// Start-code form, which the H264 row passes in: the units have to be split at 00 00 00 01 and
// stored behind lengths instead. Neither unit contains that pattern, so exactly two come out.
const Bytes kAnnexB = Cat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kPps});
// The same two units behind 2-byte lengths, 00 08 before the SPS and 00 04 before the PPS, 16
// bytes together. The AVC1 and avc1 rows pass them in an MPEG2VIDEOINFO.
const Bytes kLengthPrefixed = Cat({Be16(kSps.size()), kSps, Be16(kPps.size()), kPps});
// The avcC record of kSps and kPps (4-byte NAL lengths).
const Bytes kAvcRecord = Cat({{0x01, 0x64, 0x00, 0x28, 0xFF, 0xE1},
                              Be16(kSps.size()),
                              kSps,
                              {0x01},
                              Be16(kPps.size()),
                              kPps});
// A High profile record that the sink builds ends with the SPS's chroma format and bit
// depths: 4:2:0, 8 bits.
const Bytes kHighTrailer = {0xFD, 0xF8, 0xF8, 0x00};
// Expected where the record is built from start-code data. A finished record that arrives in an
// avcC box is expected back unchanged, without the trailer.
const Bytes kBuiltAvcRecord = Cat({kAvcRecord, kHighTrailer});
// The record AvcRecordFromMpeg2VideoInfo makes of them with profile 100, level 40, flags 4.
const Bytes kMpeg2AvcRecord = Cat({{0x01, 100, 0xFF, 40, 0xFF, 0xE1},
                                   Be16(kSps.size()),
                                   kSps,
                                   {0x01},
                                   Be16(kPps.size()),
                                   kPps,
                                   kHighTrailer});
// VPS, SPS and PPS of a libx265 Main-profile 128x72 stream, Annex B.
const Bytes kHevcParameterSets = {
    0x00, 0x00, 0x00, 0x01, 0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60, 0x00, 0x00,
    0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0x95, 0x94, 0x09,
    0x00, 0x00, 0x00, 0x01, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x10, 0x20, 0x51, 0xf2, 0xe5,
    0x95, 0x95, 0x29, 0x30, 0xbc, 0x05, 0xa0, 0x20, 0x00, 0x00, 0x03, 0x00, 0x20, 0x00,
    0x00, 0x03, 0x03, 0x21, 0x00, 0x00, 0x00, 0x01, 0x44, 0x01, 0xc0, 0x73, 0xc1, 0x89};

// The expected bytes come from BuildHevcConfig itself, so the table row shows that MapVideoType
// stores what this builder returns. It does not check the record's fields independently.
Bytes HevcRecord() {
    CBuffer record;
    // EXPECT and not ASSERT, because a failing ASSERT uses a plain return, which does not compile
    // in a function with a return value. After a failure the function goes on with whatever the
    // buffer holds.
    EXPECT_EQ(BuildHevcConfig(kHevcParameterSets.data(),
                              static_cast<LONG>(kHevcParameterSets.size()), &record, 1),
              S_OK);
    // Copied out because the local record goes away when the function returns.
    return Bytes(record.GetBuffer(), record.GetBuffer() + record.GetLength());
}

// The bytes from offset to the end of the block; offset must not exceed the block's size. With 48
// on a 91-byte VIDEOINFOHEADER block it leaves 43 bytes: the 40-byte bitmap header and 3 extra
// bytes.
Bytes From(const Block& block, size_t offset) {
    return Bytes(block.bytes.begin() + static_cast<std::ptrdiff_t>(offset), block.bytes.end());
}

// Copies an element's payload into a vector so that it can be compared as a whole; an element that
// was not filled compares equal to an empty one.
Bytes ElementBytes(const CMkvBinary& binary) {
    return Bytes(binary.m_data.Data(), binary.m_data.Data() + binary.m_data.Length());
}

// Turns the stored codec ID into text and checks its terminator on the way, so each comparison in
// the table also covers the zero byte.
std::string CodecIdOf(const CMkvTrackEntry& entry) {
    const Bytes bytes = ElementBytes(entry.m_codecID);
    // Held with its terminating zero.
    if (bytes.empty() || bytes.back() != 0) {
        // No ID gives the empty string, which rows expect when no rule matched. An unterminated ID
        // gives a marker that no row expects, so the comparison fails and prints the cause.
        return bytes.empty() ? "" : "<no terminating zero>";
    }
    return std::string(bytes.begin(), bytes.end() - 1);
}

// Whether a row expects the display size elements. Where it does, they must hold 16 and 9.
enum Display { kNoDisplay, kDisplay };

// One call of MapVideoType: the type that goes in, then the result, the track entry and the
// changed format type that must come out.
struct Row {
    const char* name;
    GUID subtype;
    GUID format;
    Block block;
    HRESULT result;
    // Compared on refused rows as well, where the empty string means that no ID may have been
    // written.
    const char* codecId;
    // Compared only for S_OK and E_PENDING; the value on other rows has no effect.
    Bytes codecPrivate;
    // The flag MapVideoType returns beside the entry. The table expects it for H264 and HEVC in an
    // MPEG2VIDEOINFO, pending or not, and not for the same H264 subtype in a VIDEOINFOHEADER.
    bool annexB;
    Display display;
    // MapVideoType may rewrite the format type of the type it is given. Two rows expect that: ZRP2
    // and the unknown FOURCC, both going from MPEG2VIDEOINFO to VIDEOINFOHEADER2.
    GUID formatAfter; // GUID_NULL: unchanged
};

// Builds the table on demand. Blocks that are needed both as input and for the expected bytes are
// named first, so that the two sides of a row cannot drift apart.
std::vector<Row> RuleRows() {
    const GUID vi = CodecGuid::FORMAT_VideoInfo;
    const GUID vi2 = CodecGuid::FORMAT_VideoInfo2;
    const GUID mpeg2 = CodecGuid::FORMAT_MPEG2Video;
    const GUID mpeg1 = CodecGuid::FORMAT_MPEGVideo;
    const Bytes seq140 = Filler(140, 0x10);
    // A little-endian length of 4, its four bytes, then two bytes of EE beyond the counted part.
    // If the rule took everything after the header instead of obeying the length, the EE bytes
    // would show up in the codec private data.
    Block zrp2 = VideoInfo(Cat({{4, 0}, {0xB1, 0xB2, 0xB3, 0xB4}, {0xEE, 0xEE}}));
    // A length-prefixed MPEG-2 rule over an MPEG2VIDEOINFO reads it as its VIDEOINFOHEADER2:
    // the length is the low half of dwStartTimeCode.
    Block zrp2Mpeg2 = Mpeg2VideoInfo(Filler(6, 0x30)).Put32(112, 3);
    // The box size is big-endian and counts its own 8-byte header: 23 record bytes make 31. Only
    // the last size byte is filled, which holds for boxes up to 255 bytes. The rows expect the 23
    // bytes without the box header.
    const Bytes box = Cat(
        {{0, 0, 0, static_cast<uint8_t>(8 + kAvcRecord.size()), 'a', 'v', 'c', 'C'}, kAvcRecord});
    // Carries a 16:9 picture aspect ratio, yet its row expects no display size: the hvc1 rule does
    // not write one, unlike VP80 in the same format.
    Block hvc1 = VideoInfo2({}, 16, 9);
    // The record's length is given through biSize, at offset 48 of a VIDEOINFOHEADER: 45 is the
    // 40-byte bitmap header plus the 5 record bytes behind it.
    Block hev1 = VideoInfo(Filler(5, 0x50)).Put32(48, 45);
    // The fallback to V_MS/VFW/FOURCC keeps everything from the bitmap header at offset 72 onward,
    // so the MPEG-2 fields and the 9 sequence header bytes are expected in the codec private data
    // too.
    Block unknownMpeg2 = Mpeg2VideoInfo(Filler(9, 0x70));
    // Shared by the H264 and AVC1 rows. Neither subtype has a rule of its own for a
    // VIDEOINFOHEADER, so both fall through to the VFW form, from offset 48 on.
    Block h264Vi = VideoInfo(Filler(3, 0x90));
    // The same fall-through from a VIDEOINFOHEADER2, where the bitmap header starts at 72: 42
    // bytes are kept, and the display size is written.
    Block avc1Vi2 = VideoInfo2(Filler(2, 0x91));
    // An H264 or HEVC row without sequence header bytes is pending: the codec ID is there, the
    // private data still empty. The refused rows at the end differ in how far the mapping got.
    // VP80 and ZRP2 match by subtype, so their ID is written before the format is turned down; the
    // unknown FOURCC and hvc1 in an MPEG1VIDEOINFO match nothing and leave it empty.
    return {
        {"RV20 in a 100-byte VIDEOINFOHEADER", FourccSubtype("RV20"), vi,
         VideoInfo(Filler(12, 0xA0)), S_OK, "V_REAL/RV20", Filler(12, 0xA0), false, kNoDisplay,
         GUID_NULL},
        {"RV40 in a VIDEOINFOHEADER2", FourccSubtype("RV40"), vi2, VideoInfo2(Filler(2, 0xA1)),
         S_OK, "V_REAL/RV40", Filler(2, 0xA1), false, kDisplay, GUID_NULL},
        {"VP80", FourccSubtype("VP80"), vi2, VideoInfo2(Filler(3, 1)), S_OK, "V_VP8", Filler(3, 1),
         false, kDisplay, GUID_NULL},
        {"VP90 without extra bytes",
         FourccSubtype("VP90"),
         vi,
         VideoInfo(),
         S_OK,
         "V_VP9",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"MP4V in an MPEG2VIDEOINFO", FourccSubtype("MP4V"), mpeg2, Mpeg2VideoInfo(Filler(5, 2)),
         S_OK, "V_MPEG4/ISO/ASP", Filler(5, 2), false, kDisplay, GUID_NULL},
        {"mp4v in an MPEG1VIDEOINFO", FourccSubtype("mp4v"), mpeg1, Mpeg1VideoInfo(Filler(4, 3)),
         S_OK, "V_MPEG4/ISO/ASP", Filler(4, 3), false, kNoDisplay, GUID_NULL},
        {"THEO", FourccSubtype("THEO"), vi, VideoInfo(Filler(7, 4)), S_OK, "V_THEORA", Filler(7, 4),
         false, kNoDisplay, GUID_NULL},
        {"SNOW",
         FourccSubtype("SNOW"),
         vi,
         VideoInfo(),
         S_OK,
         "V_SNOW",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"MPEG-2 with a 140-byte sequence header", CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO, mpeg2,
         Mpeg2VideoInfo(seq140), S_OK, "V_MPEG2", seq140, false, kDisplay, GUID_NULL},
        {"ZRP2 in a VIDEOINFOHEADER",
         FourccSubtype("ZRP2"),
         vi,
         zrp2,
         S_OK,
         "V_MPEG2",
         {0xB1, 0xB2, 0xB3, 0xB4},
         false,
         kNoDisplay,
         GUID_NULL},
        {"ZRP2 in an MPEG2VIDEOINFO", FourccSubtype("ZRP2"), mpeg2, zrp2Mpeg2, S_OK, "V_MPEG2",
         Bytes(zrp2Mpeg2.bytes.begin() + 114, zrp2Mpeg2.bytes.begin() + 117), false, kDisplay, vi2},
        {"MPEG-1", CodecGuid::MEDIASUBTYPE_MPEG1Payload, mpeg1, Mpeg1VideoInfo(Filler(6, 5)), S_OK,
         "V_MPEG1", Filler(6, 5), false, kNoDisplay, GUID_NULL},
        {"AVC1 in an MPEG2VIDEOINFO", FourccSubtype("AVC1"), mpeg2, Mpeg2VideoInfo(kLengthPrefixed),
         S_OK, "V_MPEG4/ISO/AVC", kMpeg2AvcRecord, false, kDisplay, GUID_NULL},
        {"avc1 in an MPEG2VIDEOINFO", FourccSubtype("avc1"), mpeg2, Mpeg2VideoInfo(kLengthPrefixed),
         S_OK, "V_MPEG4/ISO/AVC", kMpeg2AvcRecord, false, kDisplay, GUID_NULL},
        {"H264 with parameter sets", FourccSubtype("H264"), mpeg2, Mpeg2VideoInfo(kAnnexB), S_OK,
         "V_MPEG4/ISO/AVC", kBuiltAvcRecord, true, kNoDisplay, GUID_NULL},
        {"H264 pending",
         FourccSubtype("H264"),
         mpeg2,
         Mpeg2VideoInfo({}),
         E_PENDING,
         "V_MPEG4/ISO/AVC",
         {},
         true,
         kNoDisplay,
         GUID_NULL},
        {"avc1 with an avcC box", FourccSubtype("avc1"), vi, VideoInfo(box), S_OK,
         "V_MPEG4/ISO/AVC", kAvcRecord, false, kNoDisplay, GUID_NULL},
        {"ISO avc1 with an avcC box", CodecGuid::Avc1IsoSubtype, vi, VideoInfo(box), S_OK,
         "V_MPEG4/ISO/AVC", kAvcRecord, false, kNoDisplay, GUID_NULL},
        {"hvc1 with biSize 40",
         FourccSubtype("hvc1"),
         vi2,
         hvc1,
         S_OK,
         "V_MPEGH/ISO/HEVC",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"hev1 with its record behind the header", FourccSubtype("hev1"), vi, hev1, S_OK,
         "V_MPEGH/ISO/HEVC", Filler(5, 0x50), false, kNoDisplay, GUID_NULL},
        {"HVC1 in an MPEG2VIDEOINFO", FourccSubtype("HVC1"), mpeg2, Mpeg2VideoInfo(Filler(4, 0x60)),
         S_OK, "V_MPEGH/ISO/HEVC", Filler(4, 0x60), false, kNoDisplay, GUID_NULL},
        {"HEVC with parameter sets", FourccSubtype("HEVC"), mpeg2,
         Mpeg2VideoInfo(kHevcParameterSets), S_OK, "V_MPEGH/ISO/HEVC", HevcRecord(), true,
         kNoDisplay, GUID_NULL},
        {"HEVC pending",
         FourccSubtype("HEVC"),
         mpeg2,
         Mpeg2VideoInfo({}),
         E_PENDING,
         "V_MPEGH/ISO/HEVC",
         {},
         true,
         kNoDisplay,
         GUID_NULL},
        {"H264 in a VIDEOINFOHEADER", FourccSubtype("H264"), vi, h264Vi, S_OK, "V_MS/VFW/FOURCC",
         From(h264Vi, 48), false, kNoDisplay, GUID_NULL},
        {"AVC1 in a VIDEOINFOHEADER", FourccSubtype("AVC1"), vi, h264Vi, S_OK, "V_MS/VFW/FOURCC",
         From(h264Vi, 48), false, kNoDisplay, GUID_NULL},
        {"AVC1 in a VIDEOINFOHEADER2", FourccSubtype("AVC1"), vi2, avc1Vi2, S_OK, "V_MS/VFW/FOURCC",
         From(avc1Vi2, 72), false, kDisplay, GUID_NULL},
        {"unknown FOURCC in an MPEG2VIDEOINFO", FourccSubtype("ABCD"), mpeg2, unknownMpeg2, S_OK,
         "V_MS/VFW/FOURCC", From(unknownMpeg2, 72), false, kDisplay, vi2},
        {"unknown FOURCC without a video format",
         FourccSubtype("ABCD"),
         CodecGuid::FORMAT_None,
         Block{},
         E_UNEXPECTED,
         "",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"hvc1 in an MPEG1VIDEOINFO",
         FourccSubtype("hvc1"),
         mpeg1,
         Mpeg1VideoInfo({}),
         E_UNEXPECTED,
         "",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"VP80 with a wave format",
         FourccSubtype("VP80"),
         CodecGuid::FORMAT_WaveFormatEx,
         Block{Bytes(18, 0)},
         E_UNEXPECTED,
         "V_VP8",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
        {"ZRP2 in an MPEG1VIDEOINFO",
         FourccSubtype("ZRP2"),
         mpeg1,
         Mpeg1VideoInfo({}),
         E_UNEXPECTED,
         "V_MPEG2",
         {},
         false,
         kNoDisplay,
         GUID_NULL},
    };
}

// Runs the table row by row with EXPECT, so one wrong row does not hide those after it.
TEST(VideoRules, EveryRowOfTheTable) {
    for (const Row& row : RuleRows()) {
        SCOPED_TRACE(row.name);
        CTypeFixture fixture(row.subtype, row.format, row.block.bytes);
        // A new entry for each row; otherwise an element set by an earlier row could satisfy a
        // later one.
        CMkvTrackEntry entry;
        bool annexB = false;
        EXPECT_EQ(MapVideoType(fixture.m_type, entry, &annexB), row.result);
        // Track type 1 is video in Matroska. It is expected even when the type is refused, so it
        // has to be written before a rule can fail.
        EXPECT_EQ(entry.m_trackType.m_value, 1u);
        EXPECT_EQ(CodecIdOf(entry), row.codecId);
        EXPECT_EQ(annexB, row.annexB);
        // Read from the fixture's own type after the call, since the change is made in place.
        EXPECT_EQ(fixture.m_type.formattype,
                  row.formatAfter == GUID_NULL ? row.format : row.formatAfter);
        // E_PENDING is a failure code, so FAILED alone would skip the pending rows as well. Their
        // entry has to be complete except for the private data, and is checked like that of an
        // accepted type.
        if (FAILED(row.result) && row.result != E_PENDING) {
            continue;
        }
        EXPECT_EQ(ElementBytes(entry.m_codecPrivate), row.codecPrivate);
        EXPECT_EQ(entry.m_trackKind, 1);
        EXPECT_EQ(entry.m_video.m_pixelWidth.m_value, static_cast<uint64_t>(kWidth));
        EXPECT_EQ(entry.m_video.m_pixelHeight.m_value, static_cast<uint64_t>(kHeight));
        EXPECT_TRUE(entry.m_defaultDuration.m_set);
        // In nanoseconds, while AvgTimePerFrame counts units of 100 ns: 400000 * 100 = 40000000,
        // or 25 frames a second.
        EXPECT_EQ(entry.m_defaultDuration.m_value, 40000000u);
        // FrameRate is in no DocTypeVersion: DefaultDuration alone carries the rate.
        EXPECT_FALSE(entry.m_video.m_frameRate.m_set);
        // The picture aspect ratio as the display aspect ratio, in its own unit.
        EXPECT_EQ(entry.m_video.m_displayWidth.m_set, row.display == kDisplay);
        // Width, height and unit belong together: a width and height of 16 and 9 without the unit
        // would be read as pixels, the unit's default.
        EXPECT_EQ(entry.m_video.m_displayHeight.m_set, row.display == kDisplay);
        EXPECT_EQ(entry.m_video.m_displayUnit.m_set, row.display == kDisplay);
        // The values count only where the elements are set; for the other rows the three flags
        // above are the whole check.
        if (row.display == kDisplay) {
            EXPECT_EQ(entry.m_video.m_displayWidth.m_value, 16u);
            EXPECT_EQ(entry.m_video.m_displayHeight.m_value, 9u);
            EXPECT_EQ(entry.m_video.m_displayUnit.m_value, 3u);
        }
    }
}

// Feeds edge values of frame time, height and aspect ratio through the mapping and checks the
// numeric settings, leaving codec ID and private data to the table test.
TEST(VideoRules, SettingsProcedures) {
    struct Case {
        const char* name;
        GUID subtype;
        GUID format;
        Block block;
        uint64_t defaultDuration; // 0: none, as DefaultDuration is never 0
        // The stored height has no sign. A negative biHeight marks a top-down picture, and its
        // magnitude is what must arrive.
        uint64_t height;
    };
    // Only the first term is 0; the ratio must be dropped as a whole and not written as 0 by 9.
    Block zeroAspect = VideoInfo2({}, 0, 9);
    // The NTSC frame time shows the scaling without rounding: 333667 * 100 = 33366700. For
    // biHeight -2^31 the magnitude 2147483648 does not fit a signed 32-bit integer, so it must be
    // widened before it is negated. The hvc1 case clears the 8 bytes of AvgTimePerFrame at offset
    // 40, the same place as in a VIDEOINFOHEADER.
    const Case cases[] = {
        {"AvgTimePerFrame 0", FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo, VideoInfo({}, 0),
         0, kHeight},
        {"AvgTimePerFrame 400000", FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo,
         VideoInfo({}, 400000), 40000000, kHeight},
        {"AvgTimePerFrame 333667", FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo,
         VideoInfo({}, 333667), 33366700, kHeight},
        {"biHeight -1080", FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo,
         VideoInfo({}, kAvg, -1080), 40000000, 1080},
        {"biHeight -2^31", FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo,
         VideoInfo({}, kAvg, INT32_MIN), 40000000, 2147483648ull},
        {"hvc1 settings from an MPEG2VIDEOINFO", FourccSubtype("hvc1"),
         CodecGuid::FORMAT_MPEG2Video, Mpeg2VideoInfo({}).Put64(40, 0), 0, kHeight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTypeFixture fixture(c.subtype, c.format, c.block.bytes);
        CMkvTrackEntry entry;
        bool annexB = false;
        ASSERT_EQ(MapVideoType(fixture.m_type, entry, &annexB), S_OK);
        // A frame time of 0 must leave the element out, since a written duration of 0 would be
        // invalid. The value check below then sees the untouched 0.
        EXPECT_EQ(entry.m_defaultDuration.m_set, c.defaultDuration != 0);
        EXPECT_EQ(entry.m_defaultDuration.m_value, c.defaultDuration);
        EXPECT_FALSE(entry.m_video.m_frameRate.m_set);
        EXPECT_EQ(entry.m_video.m_pixelHeight.m_value, c.height);
        // A VIDEOINFOHEADER has no aspect ratio to take a display size from, and the hvc1 rule
        // writes none.
        EXPECT_FALSE(entry.m_video.m_displayWidth.m_set);
        EXPECT_FALSE(entry.m_video.m_flagInterlaced.m_set);
    }
    // A picture aspect ratio with a term of 0 says nothing, and one of the pixel size's own
    // shape (square pixels) needs no display size.
    for (const Block& block : {zeroAspect, VideoInfo2({}, 4, 3), VideoInfo2({}, 640, 480)}) {
        // 4:3 and 640:480 are the same shape, as 4 * 480 = 3 * 640, so the comparison has to work
        // on proportions and not on equal terms.
        CTypeFixture fixture(FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo2, block.bytes);
        CMkvTrackEntry entry;
        bool annexB = false;
        ASSERT_EQ(MapVideoType(fixture.m_type, entry, &annexB), S_OK);
        // Checked one by one, so that a lone unit or a lone height left behind is noticed.
        EXPECT_FALSE(entry.m_video.m_displayWidth.m_set);
        EXPECT_FALSE(entry.m_video.m_displayHeight.m_set);
        EXPECT_FALSE(entry.m_video.m_displayUnit.m_set);
    }
}

// Blocks that are shorter than their format type declares, or whose fields point outside
// them: refused, and nothing read past cbFormat (the blocks are exact-size heap copies).
TEST(VideoRules, MalformedBlocksAreRefused) {
    const GUID vi = CodecGuid::FORMAT_VideoInfo;
    const GUID vi2 = CodecGuid::FORMAT_VideoInfo2;
    const GUID mpeg2 = CodecGuid::FORMAT_MPEG2Video;
    const GUID mpeg1 = CodecGuid::FORMAT_MPEGVideo;
    // Holds plain bytes and not a Block, because many of the cases are cut to sizes that no
    // complete structure has.
    struct Case {
        const char* name;
        GUID subtype;
        GUID format;
        Bytes block;
        HRESULT result;
    };
    // Takes the block by value and shortens that copy. Fields inside keep their values, so a
    // sequence header length can still promise more than the cut block holds.
    auto truncated = [](Block block, size_t size) { return block.Resize(size).bytes; };
    // Sizes mostly sit just under a limit: 87 of 88, 111 of 112, 131 of the 132 bytes before an
    // MPEG-2 sequence header. Lengths go one past the end, such as 11 declared over 10 bytes, or
    // to extremes: 132 + 0xFFFFFFFF wraps to 131 in 32 bits, so a check on the plain sum would
    // pass. Short H264 and HEVC blocks have a result of their own, VFW_E_TYPE_NOT_ACCEPTED, while
    // a bad length inside a full-size block gives E_UNEXPECTED.
    const Case cases[] = {
        {"VIDEOINFOHEADER of 87 bytes", FourccSubtype("VP80"), vi, truncated(VideoInfo(), 87),
         E_UNEXPECTED},
        {"VIDEOINFOHEADER2 of 111 bytes", FourccSubtype("VP80"), vi2, truncated(VideoInfo2(), 111),
         E_UNEXPECTED},
        {"empty block", FourccSubtype("VP80"), vi, {}, E_UNEXPECTED},
        {"MPEG2VIDEOINFO of 131 bytes", CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO, mpeg2,
         truncated(Mpeg2VideoInfo({}), 131), E_UNEXPECTED},
        {"cbSequenceHeader past the end", CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO, mpeg2,
         Mpeg2VideoInfo(Filler(10, 0)).Put32(116, 11).bytes, E_UNEXPECTED},
        {"cbSequenceHeader negative as a signed length", FourccSubtype("H264"), mpeg2,
         Mpeg2VideoInfo({}).Put32(116, 0x80000000u).bytes, E_UNEXPECTED},
        {"cbSequenceHeader 0xFFFFFFFF", FourccSubtype("AVC1"), mpeg2,
         Mpeg2VideoInfo({}).Put32(116, 0xFFFFFFFFu).bytes, E_UNEXPECTED},
        {"MPEG1VIDEOINFO of 95 bytes", CodecGuid::MEDIASUBTYPE_MPEG1Payload, mpeg1,
         truncated(Mpeg1VideoInfo({}), 95), E_UNEXPECTED},
        {"MPEG-1 sequence header past the end", CodecGuid::MEDIASUBTYPE_MPEG1Payload, mpeg1,
         Mpeg1VideoInfo(Filler(3, 0)).Put32(92, 4).bytes, E_UNEXPECTED},
        {"ZRP2 length field cut", FourccSubtype("ZRP2"), vi, truncated(VideoInfo(), 89),
         E_UNEXPECTED},
        {"ZRP2 length past the end", FourccSubtype("ZRP2"), vi,
         VideoInfo(Cat({{5, 0}, Filler(4, 0)})).bytes, E_UNEXPECTED},
        {"ZRP2 length past the end of a VIDEOINFOHEADER2", FourccSubtype("ZRP2"), vi2,
         VideoInfo2(Cat({{0xFF, 0xFF}, Filler(4, 0)})).bytes, E_UNEXPECTED},
        {"H264 MPEG2VIDEOINFO of 135 bytes", FourccSubtype("H264"), mpeg2,
         truncated(Mpeg2VideoInfo({}), 135), VFW_E_TYPE_NOT_ACCEPTED},
        {"HEVC MPEG2VIDEOINFO of 133 bytes", FourccSubtype("HEVC"), mpeg2,
         truncated(Mpeg2VideoInfo({}), 133), VFW_E_TYPE_NOT_ACCEPTED},
        {"HEVC sequence header past the end", FourccSubtype("HEVC"), mpeg2,
         Mpeg2VideoInfo(Filler(4, 0)).Put32(116, 200).bytes, E_UNEXPECTED},
        {"avc1 block of 95 bytes", FourccSubtype("avc1"), vi, truncated(VideoInfo(), 95),
         E_UNEXPECTED},
        {"hvc1 biSize below 40", FourccSubtype("hvc1"), vi2, VideoInfo2().Put32(72, 39).bytes,
         E_UNEXPECTED},
        {"hvc1 biSize 0", FourccSubtype("hvc1"), vi, VideoInfo().Put32(48, 0).bytes, E_UNEXPECTED},
        {"hvc1 biSize past the end", FourccSubtype("hvc1"), vi2,
         VideoInfo2(Filler(10, 0)).Put32(72, 140).bytes, E_UNEXPECTED},
        {"hvc1 biSize 0xFFFFFFFF", FourccSubtype("hvc1"), vi,
         VideoInfo().Put32(48, 0xFFFFFFFFu).bytes, E_UNEXPECTED},
        {"hvc1 VIDEOINFOHEADER of 60 bytes", FourccSubtype("hvc1"), vi, truncated(VideoInfo(), 60),
         E_UNEXPECTED},
        {"unknown FOURCC VIDEOINFOHEADER of 50 bytes", FourccSubtype("ABCD"), vi,
         truncated(VideoInfo(), 50), E_UNEXPECTED},
        {"unknown FOURCC MPEG2VIDEOINFO of 100 bytes", FourccSubtype("ABCD"), mpeg2,
         truncated(Mpeg2VideoInfo({}), 100), E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTypeFixture fixture(c.subtype, c.format, c.block);
        CMkvTrackEntry entry;
        bool annexB = false;
        // Only the result is compared; what a refused call leaves in the entry is not part of this
        // test.
        EXPECT_EQ(MapVideoType(fixture.m_type, entry, &annexB), c.result);
    }
    // A record whose size promises a block it does not have.
    CTypeFixture fixture(FourccSubtype("VP80"), vi, {});
    // Only the size is raised, to well above the 88 bytes a VIDEOINFOHEADER needs, so a check of
    // cbFormat alone would let the type through.
    fixture.m_type.cbFormat = 1000;
    CMkvTrackEntry entry;
    bool annexB = false;
    EXPECT_EQ(MapVideoType(fixture.m_type, entry, &annexB), E_UNEXPECTED);
    // Sets the size back to that of the empty block, so the type is consistent again when the
    // fixture is destroyed.
    fixture.m_type.cbFormat = 0;
}

} // namespace
