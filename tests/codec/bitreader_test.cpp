/*
 * Checks how CBitReader takes bits and Exp-Golomb codes out of NAL unit bytes, and how the scan
 * functions locate units between start codes. Table rows hold hex text that is turned into bytes
 * before the call, and SCOPED_TRACE names the row when a check fails. A reader keeps its position
 * from one read to the next, so the order of reads within a test matters. Scan results are
 * pointers into the buffer and are compared as offsets from its first byte.
 */
#include "codec/bitreader.h"
#include "codec/nalunit.h"

#include "common/hex.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Passes raw pointers into the vector, so callers keep the bytes in a named local that lives as
// long as the reader.
CBitReader ReaderOf(const Bytes& bytes) {
    return CBitReader(bytes.data(), bytes.data() + bytes.size());
}

// Bits of each read, in order, for a table of byte ranges.
struct ReadCase {
    // The two vectors run in parallel: the loop counts by widths, so expected needs at least as
    // many entries.
    const char* name;
    const char* bytes;
    std::vector<uint32_t> widths;   // ReadBits widths
    std::vector<uint32_t> expected; // their results
    bool exhaustedAfter;
};

// Skipping a 03 also ends the run of zeros. In 00 00 03 03 the second 03 is therefore read as
// data, and the next 03 is dropped only because two new zeros come before it.
TEST(BitReader, ReadsBitsAndDropsEmulationPrevention) {
    const ReadCase cases[] = {
        {"plain", "A5 0F", {1, 3, 4, 8}, {1, 2, 5, 0x0F}, false},
        {"zero count", "80", {0, 1, 0}, {0, 1, 0}, false},
        {"03 after two zeros is skipped", "00 00 03 01", {24}, {0x000001}, false},
        {"skipped again after a second run",
         "11 00 00 03 00 00 03 02",
         {8, 32, 8},
         {0x11, 0, 2},
         false},
        {"03 after the skipped 03 is data",
         "00 00 03 03 00 00 03 03",
         {16, 8, 16, 8},
         {0, 3, 0, 3},
         false},
        {"one zero is not a run", "00 03 01", {24}, {0x000301}, false},
        {"00 00 03 at the end", "00 00 03", {16, 1, 8}, {0, 0, 0}, true},
        {"32 bits from 2 bytes", "AB CD", {32}, {0xABCD0000}, true},
        {"more than 32 keeps the last 32", "12 34 56 78 9A", {40}, {0x3456789A}, false},
        {"empty range", "", {8}, {0}, true},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = FromHex(c.bytes);
        CBitReader reader = ReaderOf(bytes);
        for (size_t i = 0; i < c.widths.size(); ++i) {
            EXPECT_EQ(reader.ReadBits(c.widths[i]), c.expected[i]) << "read " << i;
        }
        if (c.exhaustedAfter) {
            // Exhaustion shows on the first read past the end.
            EXPECT_EQ(reader.ReadBit(), 0u);
            EXPECT_TRUE(reader.IsExhausted());
        } else {
            // Using up the last bit is not exhaustion: the "plain" row reads 1 + 3 + 4 + 8 = 16
            // bits, its whole two bytes, and the flag must stay clear.
            EXPECT_FALSE(reader.IsExhausted());
        }
    }
}

TEST(BitReader, ExpGolombCodes) {
    // ue: 1 -> 0, 010 -> 1, 011 -> 2, 00100 -> 3, 0001000 -> 7; then se: 010 -> +1,
    // 011 -> -1, 00100 -> +2, 1 -> 0.
    // 1 010 011 00100 0001000 010 011 00100 1, padded with ones.
    const Bytes bytes = FromHex("A6 41 09 93");
    CBitReader reader = ReaderOf(bytes);
    EXPECT_EQ(reader.ReadUE(), 0u);
    EXPECT_EQ(reader.ReadUE(), 1u);
    EXPECT_EQ(reader.ReadUE(), 2u);
    EXPECT_EQ(reader.ReadUE(), 3u);
    EXPECT_EQ(reader.ReadUE(), 7u);
    // The same codes now read as signed: an odd code number k gives (k + 1) / 2 and an even one
    // gives -k / 2, so 3 becomes +2.
    EXPECT_EQ(reader.ReadSE(), 1);
    EXPECT_EQ(reader.ReadSE(), -1);
    EXPECT_EQ(reader.ReadSE(), 2);
    EXPECT_EQ(reader.ReadSE(), 0);
    // The ue codes take 1 + 3 + 3 + 5 + 7 bits and the se codes 3 + 3 + 5 + 1, which makes 31 and
    // leaves one padding bit unread.
    EXPECT_EQ(reader.GetBitsRead(), 31u);
    EXPECT_FALSE(reader.IsExhausted());
}

TEST(BitReader, ExpGolombPastTheEnd) {
    // Only zero bits: k = 16 zeros, then the end; 2^16 - 1 without running further.
    const Bytes zeros = FromHex("00 00");
    CBitReader reader = ReaderOf(zeros);
    EXPECT_EQ(reader.ReadUE(), 0xFFFFu);
    EXPECT_TRUE(reader.IsExhausted());

    // The largest code that fits (31 zeros), and one beyond that saturates.
    const Bytes largest = FromHex("00 00 00 01 FF FF FF FE");
    CBitReader r31 = ReaderOf(largest);
    // 31 zeros, the 1 and a suffix of 31 ones give (2^31 - 1) + (2^31 - 1) = 0xFFFFFFFE, and one
    // of the 64 bits is left over.
    EXPECT_EQ(r31.ReadUE(), 0xFFFFFFFEu);
    EXPECT_FALSE(r31.IsExhausted());
    const Bytes beyond = FromHex("00 00 00 00 80 00 00 00 01");
    CBitReader r32 = ReaderOf(beyond);
    EXPECT_EQ(r32.ReadUE(), 0xFFFFFFFFu);
    // The saturated code is still consumed in full, 32 zeros + 1 + 32 suffix bits, so the next
    // read starts at the right place: the low seven bits of the final 01.
    EXPECT_EQ(r32.GetBitsRead(), 65u);
    EXPECT_EQ(r32.ReadBits(7), 0x01u);
    EXPECT_EQ(r32.ReadSE(), 0); // past the end
    EXPECT_TRUE(r32.IsExhausted());
}

TEST(BitReader, HugeSkipPastTheEndIsImmediate) {
    const Bytes bytes = FromHex("FF");
    CBitReader reader = ReaderOf(bytes);
    const auto start = std::chrono::steady_clock::now();
    // The time limit fails a reader that steps through 2^40 bits one by one after its single byte
    // has run out.
    EXPECT_EQ(reader.ReadBits(uint64_t{1} << 40), 0u);
    EXPECT_EQ(reader.ReadBits(0xFFFFFFFFu), 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(reader.IsExhausted());
}

struct ScanCase {
    const char* name;
    const char* bytes;
    // In UnitExtent this is the offset where the unit ends.
    int expected; // offset of the result, -1 for none
};

TEST(NalScan, FindStartCode) {
    const ScanCase cases[] = {
        {"at the start", "00 00 01 40 01", 3},
        {"four-byte form", "00 00 00 01 40 01", 4},
        {"after false starts", "00 00 02 00 FF 00 00 01 42 01", 8},
        {"in the last 4 bytes", "AA 00 00 01 40", -1},
        {"only the start code and one byte", "AA BB 00 00 01 40", -1},
        {"too short", "00 00 01", -1},
        {"none", "11 22 33 44 55 66", -1},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = FromHex(c.bytes);
        const BYTE* found = FindStartCode(bytes.data(), static_cast<LONG>(bytes.size()));
        EXPECT_EQ(found == nullptr ? -1 : int(found - bytes.data()), c.expected);
    }
    // These bytes match the first row, which is found at 3, so the null results come from the
    // length or the pointer alone.
    const BYTE some[] = {0, 0, 1, 0x40, 1};
    EXPECT_EQ(FindStartCode(some, 0), nullptr);
    EXPECT_EQ(FindStartCode(some, -5), nullptr);
    EXPECT_EQ(FindStartCode(nullptr, 5), nullptr);
}

TEST(NalScan, FindNalOfType) {
    struct TypeCase {
        const char* name;
        const char* bytes;
        int type;
        int expected;
    };
    // The type is (first byte >> 1) & 0x3F: 0x42 gives 33, and 0xC4 gives 34 just as 0x44 does.
    const TypeCase cases[] = {
        {"second unit", "00 00 01 40 01 0C 00 00 01 42 01 01", 33, 9},
        {"first unit", "00 00 01 40 01 0C 00 00 01 42 01 01", 32, 3},
        {"absent", "00 00 01 40 01 0C 00 00 01 42 01 01", 34, -1},
        // forbidden_zero_bit set: the type still comes from bits 6 to 1.
        {"forbidden bit", "00 00 01 C4 01 AA BB", 34, 3},
        // The start code begins 5 bytes before the end: no room counted for the unit.
        {"header at the very end", "AA 00 00 01 44 01", 34, -1},
        {"after two others", "00 00 01 40 01 AA 00 00 01 42 01 BB 00 00 01 44 01 CC", 34, 15},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = FromHex(c.bytes);
        const BYTE* found = FindNalOfType(bytes.data(), static_cast<LONG>(bytes.size()), c.type);
        EXPECT_EQ(found == nullptr ? -1 : int(found - bytes.data()), c.expected);
    }
}

TEST(NalScan, UnitExtent) {
    const ScanCase cases[] = {
        // header at 4; the next start code's leading zero belongs to it, not to the unit
        {"four-byte start code follows", "00 00 00 01 40 01 0C 01 00 00 00 01 42 01 AA", 8},
        {"three-byte start code follows", "00 00 00 01 40 01 0C 01 00 00 01 42 01 AA", 8},
        {"last unit", "00 00 00 01 40 01 0C 01 FF", 9},
        // A start code in the last 4 bytes is not one: the unit runs to the end.
        {"start code too close to the end", "00 00 00 01 40 01 0C 00 00 01 42", 11},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes = FromHex(c.bytes);
        const BYTE* end = bytes.data() + bytes.size();
        // Each row opens with a four-byte start code, so + 4 is the unit's header. The end is
        // exclusive: in the first row the unit is bytes 4 to 7 and the result is 8.
        EXPECT_EQ(int(FindNalUnitEnd(bytes.data() + 4, end) - bytes.data()), c.expected);
    }
}

} // namespace
