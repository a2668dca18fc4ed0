// The AVC configuration records: built from parameter-set NAL units and from an
// MPEG2VIDEOINFO, byte for byte.
#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "codec/mediatyperecord.h"

#include "common/hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Bytes Be16(size_t value) {
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes BuildBox(const Bytes& input, HRESULT* result = nullptr) {
    CBuffer out;
    HRESULT hr = BuildAvcConfig(input.data(), static_cast<LONG>(input.size()), &out);
    if (result != nullptr) {
        *result = hr;
    } else {
        EXPECT_EQ(hr, S_OK);
    }
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

// The box a correct builder makes from SPS and PPS units; a High profile record ends with the
// trailer of chroma format, bit depths and SPS extensions.
Bytes ExpectedBox(const std::vector<Bytes>& sps, const std::vector<Bytes>& pps,
                  const Bytes& trailer = {}) {
    Bytes record = {1,         sps[0][1], sps[0][2],
                    sps[0][3], 0xFF,      static_cast<uint8_t>(0xE0 | sps.size())};
    for (const Bytes& unit : sps) {
        record = Cat({record, Be16(unit.size()), unit});
    }
    record.push_back(static_cast<uint8_t>(pps.size()));
    for (const Bytes& unit : pps) {
        record = Cat({record, Be16(unit.size()), unit});
    }
    record = Cat({record, trailer});
    const size_t size = record.size() + 8;
    return Cat({{static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                 static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 'a', 'v', 'c', 'C'},
                record});
}

// High profile (100), 4:2:0, 8 bits: its record ends with kHigh420.
const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x40, 0x50};
const Bytes kHigh420 = {0xFD, 0xF8, 0xF8, 0x00};
const Bytes kSps2 = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 0x41, 0x51, 0x02};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kStart4 = {0, 0, 0, 1};
const Bytes kStart3 = {0, 0, 1};

TEST(BuildAvcConfig, AnnexBInputsGiveTheBox) {
    const Bytes idr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};
    const Bytes sei = {0x06, 0x05, 0x02, 0xAA, 0xBB, 0x80};
    struct Case {
        const char* name;
        Bytes input;
        Bytes expected;
    };
    const Case cases[] = {
        // The trailing zero of the second four-byte start code is not part of the SPS.
        {"four-byte start codes", Cat({kStart4, kSps, kStart4, kPps}),
         ExpectedBox({kSps}, {kPps}, kHigh420)},
        {"three-byte start codes", Cat({kStart3, kSps, kStart3, kPps}),
         ExpectedBox({kSps}, {kPps}, kHigh420)},
        {"other units are skipped, order kept",
         Cat({kStart4, sei, kStart4, kSps, kStart3, kPps, kStart4, idr}),
         ExpectedBox({kSps}, {kPps}, kHigh420)},
        {"two SPS units in input order", Cat({kStart4, kSps, kStart4, kSps2, kStart4, kPps}),
         ExpectedBox({kSps, kSps2}, {kPps}, kHigh420)},
        {"two PPS units", Cat({kStart4, kSps, kStart4, kPps, kStart4, kPps, kStart4, idr}),
         ExpectedBox({kSps}, {kPps, kPps}, kHigh420)},
        {"length-prefixed units", Cat({Be16(kSps.size()), kSps, Be16(kPps.size()), kPps}),
         ExpectedBox({kSps}, {kPps}, kHigh420)},
        {"no PPS", Cat({kStart4, kSps, kStart4, idr}), {}},
        {"no SPS", Cat({kStart4, kPps, kStart4, idr}), {}},
        // Not a start code and not two length-prefixed units: scanned, nothing found.
        {"'avcC' bytes without a start code",
         Cat({{0, 0, 0, 20, 'a', 'v', 'c', 'C', 1}, Be16(kSps.size()), kSps}),
         {}},
        {"eight bytes", {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F}, {}},
        {"empty", {}, {}},
        // A start code in the last four bytes is not looked for: the PPS stays inside the SPS.
        {"start code too near the end", Cat({kStart4, kSps, kStart3, {0x68}}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildBox(c.input), c.expected) << c.name;
    }
}

TEST(BuildAvcConfig, TheBoxBeginsAsTheKnownExample) {
    const Bytes box = BuildBox(Cat({kStart4, kSps, kStart4, kPps}));
    ASSERT_GE(box.size(), 14u);
    EXPECT_EQ(Bytes(box.begin() + 4, box.begin() + 14),
              (Bytes{'a', 'v', 'c', 'C', 0x01, 0x64, 0x00, 0x1F, 0xFF, 0xE1}));
    EXPECT_EQ(box.size(), 8 + 6 + 2 + kSps.size() + 1 + 2 + kPps.size() + kHigh420.size());
}

TEST(BuildAvcConfig, RefusesWhatTheRecordCannotHold) {
    CBuffer out;
    EXPECT_EQ(BuildAvcConfig(kSps.data(), -1, &out), VFW_E_INVALID_MEDIA_TYPE);
    EXPECT_EQ(BuildAvcConfig(nullptr, 100, &out), S_OK);
    EXPECT_EQ(out.GetLength(), 0);

    // 32 SPS units cannot be counted in the record's five bits.
    Bytes many;
    for (int i = 0; i < 32; ++i) {
        many = Cat({many, kStart4, kSps});
    }
    many = Cat({many, kStart4, kPps});
    HRESULT hr = S_OK;
    EXPECT_TRUE(BuildBox(many, &hr).empty());
    EXPECT_EQ(hr, VFW_E_INVALID_MEDIA_TYPE);

    // A unit longer than a 16-bit length can say.
    Bytes longSps = kSps;
    longSps.resize(70000, 0x11);
    EXPECT_TRUE(BuildBox(Cat({kStart4, longSps, kStart4, kPps}), &hr).empty());
    EXPECT_EQ(hr, VFW_E_INVALID_MEDIA_TYPE);

    // An SPS too short to give profile and level is not usable.
    EXPECT_TRUE(BuildBox(Cat({kStart4, {0x67, 0x42}, kStart4, kPps, kStart4, kPps})).empty());
}

// An MPEG2VIDEOINFO block: 132 fixed bytes, then the sequence header.
Bytes Mpeg2VideoInfo(uint32_t profile, uint32_t level, uint32_t flags, const Bytes& sequence,
                     size_t blockSize = 0) {
    // Sized at once: GCC 12 reports a false array-bounds error on growing it by insert in a
    // Release build.
    Bytes block(132 + sequence.size(), 0);
    std::copy(sequence.begin(), sequence.end(), block.begin() + 132);
    auto put32 = [&](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            block[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(72, 40);
    put32(116, static_cast<uint32_t>(sequence.size()));
    put32(120, profile);
    put32(124, level);
    put32(128, flags);
    if (blockSize != 0) {
        block.resize(blockSize, 0);
    }
    return block;
}

struct MediaTypeFixture {
    Bytes block;
    AM_MEDIA_TYPE type;
    explicit MediaTypeFixture(Bytes bytes, const GUID& format = CodecGuid::FORMAT_MPEG2Video)
        : block(std::move(bytes)) {
        MediaTypeInit(&type);
        type.majortype = CodecGuid::MEDIATYPE_Video;
        type.formattype = format;
        type.cbFormat = static_cast<ULONG>(block.size());
        type.pbFormat = block.data();
    }
};

Bytes RecordOf(const Bytes& block, HRESULT expected = S_OK,
               const GUID& format = CodecGuid::FORMAT_MPEG2Video) {
    MediaTypeFixture fixture(block, format);
    CBuffer out;
    EXPECT_EQ(AvcRecordFromMpeg2VideoInfo(fixture.type, &out), expected);
    return Bytes(out.GetBuffer(), out.GetBuffer() + out.GetLength());
}

TEST(AvcConfigFromMpeg2VideoInfo, RecordsFromTheFields) {
    Bytes sps25(25, 0x11);
    sps25[0] = 0x67;
    const Bytes pps4 = {0x68, 0xCE, 0x38, 0x80};
    const Bytes sequence = Cat({Be16(25), sps25, Be16(4), pps4});
    struct Case {
        const char* name;
        uint32_t flags;
        Bytes sequence;
        Bytes expected;
    };
    const Case cases[] = {
        {"one SPS of 25 bytes, one PPS of 4", 4, sequence,
         Cat({{0x01, 0x4D, 0xFF, 0x28, 0xFF, 0xE1}, Be16(25), sps25, {0x01}, Be16(4), pps4})},
        {"empty sequence header", 4, {}, {0x01, 0x4D, 0xFF, 0x28, 0xFF, 0xE0, 0x00}},
        {"NAL length size 2", 2, {}, {0x01, 0x4D, 0xFF, 0x28, 0xFD, 0xE0, 0x00}},
        // Units after the first PPS count as PPS whatever they hold.
        {"units after the PPS", 4, Cat({sequence, Be16(2), {0x67, 0x01}}),
         Cat({{0x01, 0x4D, 0xFF, 0x28, 0xFF, 0xE1},
              Be16(25),
              sps25,
              {0x02},
              Be16(4),
              pps4,
              Be16(2),
              {0x67, 0x01}})},
        // A PPS needs nal_ref_idc: 0x08 alone is counted as an SPS.
        {"PPS header without ref idc", 4, Cat({Be16(25), sps25, Be16(2), {0x08, 0x01}}),
         Cat({{0x01, 0x4D, 0xFF, 0x28, 0xFF, 0xE2},
              Be16(25),
              sps25,
              Be16(2),
              {0x08, 0x01},
              {0x00}})},
        // A unit cut short by the end of the bytes is in neither group.
        {"unit cut short", 4, Cat({Be16(25), sps25, Be16(9), pps4}),
         Cat({{0x01, 0x4D, 0xFF, 0x28, 0xFF, 0xE1}, Be16(25), sps25, {0x00}})},
    };
    for (const Case& c : cases) {
        // Main profile: the record ends with the PPS units.
        EXPECT_EQ(RecordOf(Mpeg2VideoInfo(77, 40, c.flags, c.sequence)), c.expected) << c.name;
    }
}

// An SPS NAL unit of the profile whose payload after level_idc is the bit string (with its
// stop bit and padding added, and emulation prevention bytes inserted as an encoder does).
Bytes SpsWithBits(uint8_t profile, const std::string& bits) {
    const Bytes payload = FromBits(bits + "1");
    Bytes unit = {0x67, profile, 0x00, 0x1F};
    int zeros = 0;
    for (uint8_t byte : payload) {
        if (zeros >= 2 && byte <= 3) {
            unit.push_back(0x03);
            zeros = 0;
        }
        unit.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return unit;
}

TEST(BuildAvcConfig, HighProfileRecordsEndWithChromaFormatAndBitDepths) {
    // ue(v) codes: 0 "1", 1 "010", 2 "011", 3 "00100", 7 "0001000".
    const std::string id0 = "1";
    const std::string hugeId = std::string(22, '0') + "1" + std::string(22, '0');
    struct Case {
        const char* name;
        Bytes sps;
        Bytes trailer; // empty: the record ends with the PPS units
    };
    const Case cases[] = {
        {"Baseline", SpsWithBits(66, id0), {}},
        {"Main", SpsWithBits(77, id0), {}},
        {"Extended", SpsWithBits(88, id0), {}},
        {"High 4:2:0 8-bit", SpsWithBits(100, id0 + "010" + "1" + "1"), {0xFD, 0xF8, 0xF8, 0x00}},
        {"High 10", SpsWithBits(110, id0 + "010" + "011" + "011"), {0xFD, 0xFA, 0xFA, 0x00}},
        {"High 4:2:2 10-bit",
         SpsWithBits(122, id0 + "011" + "011" + "011"),
         {0xFE, 0xFA, 0xFA, 0x00}},
        // 4:4:4 has separate_colour_plane_flag before the depths.
        {"4:4:4 with separate planes",
         SpsWithBits(144, id0 + "00100" + "1" + "010" + "1"),
         {0xFF, 0xF9, 0xF8, 0x00}},
        // The id's 22 zero bits make the encoder insert 03 after 00 00: read past it.
        {"emulation prevention",
         SpsWithBits(100, hugeId + "011" + "011" + "011"),
         {0xFE, 0xFA, 0xFA, 0x00}},
        // What the SPS cannot say is 4:2:0, 8 bits.
        {"SPS ends after level_idc", {0x67, 100, 0x00, 0x1F}, {0xFD, 0xF8, 0xF8, 0x00}},
        {"depth out of range",
         SpsWithBits(100, id0 + "010" + "0001000" + "1"),
         {0xFD, 0xF8, 0xF8, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildBox(Cat({kStart4, c.sps, kStart4, kPps})),
                  ExpectedBox({c.sps}, {kPps}, c.trailer));
    }
    // The MPEG2VIDEOINFO record takes the profile from dwProfile and the fields from its first
    // SPS unit.
    const Bytes high10 = SpsWithBits(110, id0 + "010" + "011" + "011");
    EXPECT_EQ(RecordOf(Mpeg2VideoInfo(110, 40, 4, Cat({Be16(high10.size()), high10}))),
              Cat({{0x01, 110, 0xFF, 40, 0xFF, 0xE1},
                   Be16(high10.size()),
                   high10,
                   {0x00},
                   {0xFD, 0xFA, 0xFA, 0x00}}));
    EXPECT_EQ(RecordOf(Mpeg2VideoInfo(100, 40, 4, {})),
              (Bytes{0x01, 100, 0xFF, 40, 0xFF, 0xE0, 0x00, 0xFD, 0xF8, 0xF8, 0x00}));
}

TEST(AvcConfigFromMpeg2VideoInfo, RefusesBlocksThatLie) {
    EXPECT_TRUE(RecordOf(Mpeg2VideoInfo(100, 40, 4, {}), E_UNEXPECTED, CodecGuid::FORMAT_VideoInfo2)
                    .empty());
    // Shorter than the fixed fields.
    Bytes block = Mpeg2VideoInfo(100, 40, 4, {});
    block.resize(130);
    EXPECT_TRUE(RecordOf(block, E_UNEXPECTED).empty());
    // cbSequenceHeader says more than the block holds.
    block = Mpeg2VideoInfo(100, 40, 4, Cat({Be16(4), kPps}));
    block.resize(block.size() - 1);
    EXPECT_TRUE(RecordOf(block, E_UNEXPECTED).empty());
    block = Mpeg2VideoInfo(100, 40, 4, {});
    block[116] = 0xFF;
    block[117] = 0xFF;
    block[118] = 0xFF;
    block[119] = 0xFF;
    EXPECT_TRUE(RecordOf(block, E_UNEXPECTED).empty());
}

// The record counts its SPS units in five bits and its PPS units in eight: 31 and 255 fit,
// one more of either does not.
TEST(AvcConfigFromMpeg2VideoInfo, AsManyUnitsAsTheRecordCanCount) {
    Bytes sps(8, 0x11);
    sps[0] = 0x67;
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    struct Case {
        size_t spsCount;
        size_t ppsCount;
        bool fits;
    };
    for (const Case& c :
         {Case{31, 1, true}, Case{32, 1, false}, Case{1, 255, true}, Case{1, 256, false}}) {
        SCOPED_TRACE(std::to_string(c.spsCount) + " SPS, " + std::to_string(c.ppsCount) + " PPS");
        Bytes sequence;
        for (size_t i = 0; i < c.spsCount; ++i) {
            sequence = Cat({sequence, Be16(8), sps});
        }
        for (size_t i = 0; i < c.ppsCount; ++i) {
            sequence = Cat({sequence, Be16(4), pps});
        }
        // Main profile: no High profile fields after the units.
        const Bytes record =
            RecordOf(Mpeg2VideoInfo(77, 40, 4, sequence), c.fits ? S_OK : E_UNEXPECTED);
        if (!c.fits) {
            EXPECT_TRUE(record.empty());
            continue;
        }
        ASSERT_EQ(record.size(), 7 + sequence.size());
        EXPECT_EQ(record[5], 0xE0 | c.spsCount);
        EXPECT_EQ(record[6 + c.spsCount * 10], c.ppsCount);
    }
}

TEST(VorbisHeaderRecord, XiphLacing) {
    struct Case {
        uint32_t sizes[3];
        Bytes start;
        size_t length;
    };
    const Case cases[] = {
        {{30, 300, 3000}, {0x02, 0x1E, 0xFF, 0x2D}, 3334},
        {{255, 1, 1}, {0x02, 0xFF, 0x00, 0x01}, 1 + 2 + 1 + 257},
        {{0, 0, 0}, {0x02, 0x00, 0x00}, 3},
    };
    for (const Case& c : cases) {
        Bytes p1(c.sizes[0], 0xA1);
        Bytes p2(c.sizes[1], 0xB2);
        Bytes p3(c.sizes[2], 0xC3);
        CBuffer out;
        ASSERT_EQ(BuildVorbisHeaderRecord(p1.data(), c.sizes[0], p2.data(), c.sizes[1], p3.data(),
                                          c.sizes[2], &out),
                  S_OK);
        const Bytes record(out.GetBuffer(), out.GetBuffer() + out.GetLength());
        ASSERT_EQ(record.size(), c.length);
        EXPECT_EQ(Bytes(record.begin(), record.begin() + c.start.size()), c.start);
        const size_t header = c.length - c.sizes[0] - c.sizes[1] - c.sizes[2];
        EXPECT_EQ(Bytes(record.begin() + header, record.end()), Cat({p1, p2, p3}));
    }
    CBuffer out;
    EXPECT_EQ(BuildVorbisHeaderRecord(nullptr, 5, nullptr, 0, nullptr, 0, &out), E_INVALIDARG);
    const BYTE byte = 0;
    EXPECT_EQ(BuildVorbisHeaderRecord(&byte, 0xFFFFFFFFu, &byte, 1, &byte, 1, &out), E_INVALIDARG);
}

} // namespace
