// The test-side EBML walker that layout tests use, on bytes whose meaning is known.
#include "common/ebmlreader.h"
#include "common/hex.h"

#include <gtest/gtest.h>

namespace {

TEST(EbmlReader, WalksAClusterAndReadsValues) {
    // Four elements in a row. A one-byte size carries the marker bit 0x80, so 8C means 12 payload
    // bytes. D8 is -40 as a signed byte, and 3F 80 00 00 is the four-byte float 1.0.
    Bytes bytes = FromHex("1F 43 B6 75 8C E7 81 00 A3 87 81 00 00 80 AA BB CC "
                          "FB 81 D8 44 89 84 3F 80 00 00 42 82 84 77 65 62 6D");
    bool complete = false;
    std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(top.size(), 4u);
    EXPECT_EQ(top[0].id, 0x1F43B675u);
    // Four ID bytes and one size byte.
    EXPECT_EQ(top[0].headerSize, 5u);
    EXPECT_EQ(top[0].size, 12u);
    EXPECT_EQ(ReadSigned(bytes, top[1]), -40);
    EXPECT_EQ(ReadFloat(bytes, top[2]), 1.0);
    EXPECT_EQ(ReadString(bytes, top[3]), "webm");

    std::vector<EbmlElement> children = ReadChildren(bytes, top[0], &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(ReadUnsigned(bytes, children[0]), 0u);
    EXPECT_EQ(children[1].id, 0xA3u);
    // Offsets count from the start of the buffer, not of the parent: 5 header bytes plus the 3
    // bytes of E7 81 00.
    EXPECT_EQ(children[1].offset, 8u);
    EXPECT_EQ(ToHex(ReadPayload(bytes, children[1])), "81 00 00 80 AA BB CC");
    EXPECT_EQ(FindChild(bytes, top[0], 0xA3).offset, 8u);
    // A child that isn't found comes back as an element with ID 0.
    EXPECT_EQ(FindChild(bytes, top[0], 0xA0).id, 0u);
}

TEST(EbmlReader, UnknownSizeRunsToTheEnd) {
    // 01 followed by seven FF is the eight-byte unknown size. Of the 17 bytes, 12 are header, so
    // the reader reports the remaining 5 as the size.
    Bytes bytes = FromHex("18 53 80 67 01 FF FF FF FF FF FF FF 12 54 C3 67 80");
    std::vector<EbmlElement> top = ReadElements(bytes);
    ASSERT_EQ(top.size(), 1u);
    EXPECT_TRUE(top[0].unknownSize);
    EXPECT_EQ(top[0].size, 5u);
    std::vector<EbmlElement> children = ReadChildren(bytes, top[0]);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].id, 0x1254C367u);
}

TEST(EbmlReader, StopsAtMalformedOrTruncatedData) {
    const char* cases[] = {
        "1F 43 B6 75 8C E7 81",    // payload shorter than announced
        "1F 43 B6 75",             // no size field
        "00 81 00",                // no ID marker
        "E7 81 00 1F 43 B6 75 90", // a good element, then a truncated one
    };
    for (const char* hex : cases) {
        Bytes bytes = FromHex(hex);
        // Starts as true, so the false expected below must come from the reader.
        bool complete = true;
        std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
        EXPECT_FALSE(complete) << hex;
        // Only the last case has a whole element before the damage.
        EXPECT_LE(top.size(), 1u) << hex;
    }
}

} // namespace
