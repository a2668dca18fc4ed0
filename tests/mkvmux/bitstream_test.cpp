// The byte conversions mkvmux makes between container forms and Media Foundation's, on
// records and packets that lie about their sizes as well as on good ones.
#include "bitstream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using mkvmux::Bytes;

// An avcC record with one SPS (67 64 00 1E) and one PPS (68 EE 3C 80), lengths of 4 bytes.
const Bytes kAvcConfig = {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67, 0x64,
                          0x00, 0x1E, 0x01, 0x00, 0x04, 0x68, 0xEE, 0x3C, 0x80};

TEST(Bitstream, AvcConfigBecomesAnAnnexBSequenceHeader) {
    Bytes annexB;
    int lengthSize = 0;
    ASSERT_TRUE(
        mkvmux::AvcConfigToAnnexB(kAvcConfig.data(), kAvcConfig.size(), &annexB, &lengthSize));
    EXPECT_EQ(lengthSize, 4);
    EXPECT_EQ(annexB,
              (Bytes{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E, 0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80}));
    // Every shorter record runs out somewhere: never read past it.
    for (size_t size = 0; size < kAvcConfig.size(); ++size) {
        EXPECT_FALSE(mkvmux::AvcConfigToAnnexB(kAvcConfig.data(), size, &annexB, &lengthSize))
            << size;
    }
}

TEST(Bitstream, HevcConfigArraysBecomeAnAnnexBSequenceHeader) {
    Bytes config(23, 0);
    config[0] = 1;
    config[21] = 0x03; // four-byte lengths
    config[22] = 2;    // two arrays of one unit each
    for (uint8_t type : {0x20, 0x21}) {
        config.insert(config.end(),
                      {type, 0x00, 0x01, 0x00, 0x02, static_cast<uint8_t>(type << 1), 0x01});
    }
    Bytes annexB;
    int lengthSize = 0;
    ASSERT_TRUE(mkvmux::HevcConfigToAnnexB(config.data(), config.size(), &annexB, &lengthSize));
    EXPECT_EQ(lengthSize, 4);
    EXPECT_EQ(annexB, (Bytes{0, 0, 0, 1, 0x40, 0x01, 0, 0, 0, 1, 0x42, 0x01}));
    for (size_t size = 0; size < config.size(); ++size) {
        EXPECT_FALSE(mkvmux::HevcConfigToAnnexB(config.data(), size, &annexB, &lengthSize)) << size;
    }
}

TEST(Bitstream, LengthPrefixedUnitsBecomeStartCodedOnes) {
    struct Row {
        const char* what;
        Bytes packet;
        int lengthSize;
        bool ok;
        Bytes annexB;
    };
    const Row rows[] = {
        {"two units, 4-byte lengths",
         {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 1, 0x41},
         4,
         true,
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}},
        {"2-byte lengths",
         {0, 2, 0x65, 0xAA, 0, 1, 0x41},
         2,
         true,
         {0, 0, 0, 1, 0x65, 0xAA, 0, 0, 0, 1, 0x41}},
        {"a length past the end", {0, 0, 0, 9, 0x65, 0xAA}, 4, false, {}},
        {"a cut-off length field", {0, 0, 0, 1, 0x65, 0, 0}, 4, false, {}},
    };
    for (const Row& row : rows) {
        Bytes converted;
        EXPECT_EQ(mkvmux::LengthPrefixedToAnnexB(row.packet.data(), row.packet.size(),
                                                 row.lengthSize, &converted),
                  row.ok)
            << row.what;
        if (row.ok) {
            EXPECT_EQ(converted, row.annexB) << row.what;
        }
        if (row.lengthSize == 4) {
            Bytes inPlace = row.packet;
            EXPECT_EQ(mkvmux::LengthPrefixedToAnnexBInPlace(inPlace.data(), inPlace.size()), row.ok)
                << row.what;
            // A packet that lies about a length is left as it was.
            EXPECT_EQ(inPlace, row.ok ? row.annexB : row.packet) << row.what;
        }
    }
}

TEST(Bitstream, NalUnitsAreFoundBehindEitherStartCode) {
    // A four-byte code, two three-byte ones, trailing zeros, and a 01 that is no code.
    const Bytes stream = {0,    0,    0,    1,    0x09, 0xF0, 0, 0,    1,
                          0x65, 0x01, 0x88, 0x00, 0,    0,    1, 0x41, 0x99};
    std::vector<Bytes> units;
    mkvmux::ForEachNalUnit(stream.data(), stream.size(), [&](const uint8_t* nal, size_t size) {
        units.emplace_back(nal, nal + size);
        return true;
    });
    EXPECT_EQ(units, (std::vector<Bytes>{{0x09, 0xF0}, {0x65, 0x01, 0x88}, {0x41, 0x99}}));
    EXPECT_EQ(
        mkvmux::WithLongStartCodes(stream.data(), stream.size()),
        (Bytes{0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x01, 0x88, 0, 0, 0, 1, 0x41, 0x99}));
    // The walk stops when told, and a start code cut off at the end is none.
    size_t visited = 0;
    mkvmux::ForEachNalStart(stream.data(), stream.size(), [&](const uint8_t*, size_t) {
        ++visited;
        return false;
    });
    EXPECT_EQ(visited, 1u);
    const Bytes cut = {0x65, 0x00, 0x00};
    mkvmux::ForEachNalUnit(cut.data(), cut.size(), [&](const uint8_t*, size_t) {
        ADD_FAILURE() << "no unit in " << cut.size() << " bytes without a start code";
        return true;
    });
}

TEST(Bitstream, VorbisHeadersSplitFromEitherLayout) {
    Bytes packets[3];
    const Bytes laced = {0x02, 0x03, 0x02, 'a', 'b', 'c', 'd', 'e', 'f', 'g'};
    ASSERT_TRUE(mkvmux::SplitXiphHeaders(laced.data(), laced.size(), packets));
    EXPECT_EQ(packets[0], (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(packets[1], (Bytes{'d', 'e'}));
    EXPECT_EQ(packets[2], (Bytes{'f', 'g'}));
    const Bytes lacedTooLong = {0x02, 0x09, 0x02, 'a', 'b'};
    EXPECT_FALSE(mkvmux::SplitXiphHeaders(lacedTooLong.data(), lacedTooLong.size(), packets));
    Bytes sized = {0x00, 0x1E};
    sized.insert(sized.end(), 0x1E, 1);
    sized.insert(sized.end(), {0x00, 0x01, 3, 0x00, 0x02, 5, 5});
    ASSERT_TRUE(mkvmux::SplitXiphHeaders(sized.data(), sized.size(), packets));
    EXPECT_EQ(packets[0].size(), 0x1Eu);
    EXPECT_EQ(packets[2], (Bytes{5, 5}));
    EXPECT_FALSE(mkvmux::SplitXiphHeaders(sized.data(), sized.size() - 1, packets));
}

} // namespace
