#include "codec/startcodescan.h"

#include "codec/nalunit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// The scanner's rule written the slow way: the first q in [from, limit) with 00 00 01 at q
// and q + 3 <= size.
size_t SlowScan(const std::vector<uint8_t>& bytes, size_t from, size_t limit) {
    for (size_t q = from; q < limit && q + 3 <= bytes.size(); ++q) {
        if (bytes[q] == 0 && bytes[q + 1] == 0 && bytes[q + 2] == 1) {
            return q;
        }
    }
    return limit;
}

TEST(StartCodeScan, FindsTheFirstWholeCodeInItsRange) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t from;
        size_t limit;
        size_t found;
    };
    const Case cases[] = {
        {"empty", {}, 0, 0, 0},
        {"too short for a code", {0, 0}, 0, 2, 2},
        {"code at the start", {0, 0, 1, 0x65}, 0, 4, 0},
        {"four-byte code found at its second byte", {0, 0, 0, 1, 0x65}, 0, 5, 1},
        {"code that ends the data", {9, 9, 0, 0, 1}, 0, 5, 2},
        {"code cut off by the end", {9, 9, 9, 0, 0}, 0, 5, 5},
        {"emulation prevention is not a code", {0, 0, 3, 1, 0, 0, 2}, 0, 7, 7},
        {"from skips an earlier code", {0, 0, 1, 9, 0, 0, 1, 9}, 1, 8, 4},
        {"a code may run past the limit", {9, 9, 0, 0, 1}, 0, 3, 2},
        {"a code starting at the limit is not seen", {9, 9, 0, 0, 1}, 0, 2, 2},
        {"from past the end", {0, 0, 1}, 7, 9, 9},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScanStartCode(c.bytes.data(), c.bytes.size(), c.from, c.limit), c.found)
            << c.what;
    }
}

// The word-at-a-time search against the slow rule, for codes at every offset of the eight-
// byte windows and across their seams: random bytes from {0, 1, 2}, which hold many codes,
// near-codes and runs of zeros.
TEST(StartCodeScan, AgreesWithTheByteByByteRuleEverywhere) {
    std::mt19937 random(27);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes(random() % 40);
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(random() % 5 < 3 ? 0 : random() % 3);
        }
        for (size_t from = 0; from <= bytes.size(); ++from) {
            for (size_t limit = from; limit <= bytes.size() + 1; ++limit) {
                ASSERT_EQ(ScanStartCode(bytes.data(), bytes.size(), from, limit),
                          SlowScan(bytes, from, limit))
                    << "round " << round << " from " << from << " limit " << limit;
            }
        }
    }
}

// FindStartCode keeps its own rule on top: a code counts only with two bytes after it.
TEST(StartCodeScan, FindStartCodeWantsRoomForAHeader) {
    const BYTE roomy[] = {0, 0, 1, 0x40, 0x01};
    EXPECT_EQ(FindStartCode(roomy, 5), roomy + 3);
    const BYTE tight[] = {0, 0, 1, 0x40};
    EXPECT_EQ(FindStartCode(tight, 4), nullptr);
    const BYTE late[] = {9, 9, 9, 0, 0, 1, 0x40};
    EXPECT_EQ(FindStartCode(late, 7), nullptr);
}

} // namespace
