// A block kept as a record writes what the element classes write for the same block: every
// file keeps its bytes whichever way its blocks are held.
#include "common/capturestream.h"
#include "common/hex.h"
#include "mkv/mkvmasters.h"
#include "mux/queuedblock.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The has flags stand apart from the values because 0 can be a real value, as in the reference of
// SameTimeAsThePrevious.
struct BlockCase {
    const char* name;
    uint64_t track;
    int64_t timecode;
    bool simple;
    bool hasReference;
    int64_t reference;
    bool hasDuration;
    uint64_t duration;
    bool hasPadding;
    int64_t padding;
    size_t frameSize;
};

// GoogleTest finds this by argument lookup and prints the name in place of the struct's raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

// Some rows sit past the limits of EBML's variable-length numbers. One byte holds up to 126, so
// track 300 needs two, and so does the size of a 200-byte frame with its 4 header bytes, 204. Two
// bytes hold up to 16382, so 20004 needs three.
const BlockCase kBlocks[] = {
    {"KeySimpleBlock", 1, 40, true, false, 0, false, 0, false, 0, 5},
    {"DependentSimpleBlock", 2, 120, true, true, -40, false, 0, false, 0, 7},
    {"SameTimeAsThePrevious", 1, 0, true, true, 0, false, 0, false, 0, 1},
    {"NegativeRelativeTime", 1, -300, true, false, 0, false, 0, false, 0, 3},
    {"TrackNumberOfTwoBytes", 300, 5, true, false, 0, false, 0, false, 0, 4},
    {"SizeOfTwoBytes", 1, 10, true, false, 0, false, 0, false, 0, 200},
    {"SizeOfThreeBytes", 1, 10, true, true, -1, false, 0, false, 0, 20000},
    {"EmptyFrame", 1, 10, true, false, 0, false, 0, false, 0, 0},
    {"SubtitleGroup", 3, 1500, false, false, 0, true, 2500, false, 0, 11},
    {"SubtitleGroupOfUnknownEnd", 3, 1500, false, false, 0, false, 0, false, 0, 11},
    {"PaddedAudioGroup", 2, 980, false, false, 0, false, 0, true, 13500000, 6},
    {"PaddedDependentGroup", 2, 980, false, true, -20, false, 0, true, 1, 300},
};

class QueuedBlockBytes : public ::testing::TestWithParam<BlockCase> {};

TEST_P(QueuedBlockBytes, AreTheElementTreesBytes) {
    const BlockCase& c = GetParam();
    Bytes frame(c.frameSize);
    for (size_t i = 0; i < frame.size(); ++i) {
        // The pattern runs 1, 8, 15 and so on, so a shifted or shortened frame would not compare
        // equal.
        frame[i] = static_cast<uint8_t>(i * 7 + 1);
    }

    CMkvBlockGroup group;
    group.m_simpleBlock = c.simple;
    group.m_block.m_trackNumber.m_value = c.track;
    group.m_block.m_timecode = c.timecode;
    if (c.hasReference) {
        group.m_referenceBlock.Set(c.reference);
    }
    if (c.hasDuration) {
        group.m_blockDuration.Set(c.duration);
    }
    if (c.hasPadding) {
        group.m_discardPadding.Set(c.padding);
    }
    std::unique_ptr<CMkvBinary> bytes(new CMkvBinary(0));
    bytes->Set(frame.data(), static_cast<uint32_t>(frame.size()));
    group.m_block.m_frames.Append(std::move(bytes));
    CCaptureStream tree;
    group.Write(&tree);

    CQueuedBlock block;
    block.m_simpleBlock = c.simple;
    block.m_trackNumber = c.track;
    block.m_timecode = c.timecode;
    block.m_hasReference = c.hasReference;
    // The value is copied whatever the flag says; the flag has to decide whether the element is
    // written.
    block.m_reference = c.reference;
    block.m_hasDuration = c.hasDuration;
    block.m_duration = c.duration;
    block.m_hasDiscardPadding = c.hasPadding;
    block.m_discardPadding = c.padding;
    block.m_payload.Bytes().assign(frame.begin(), frame.end());
    CCaptureStream record;
    block.Write(&record);

    EXPECT_EQ(ToHex(tree.Data()), ToHex(record.Data()));
    EXPECT_EQ(group.GetSize(true), block.GetSize());
    // Ties the announced size to the bytes really written, which two equal but wrong sizes would
    // not reveal.
    EXPECT_EQ(record.Data().size(), block.GetSize());
}

// The case names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Blocks, QueuedBlockBytes, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

// The ring keeps its blocks in order through growth and wrap-around, and a record that was
// not committed never joins it.
TEST(BlockQueue, KeepsOrderThroughGrowthAndWrapAround) {
    // The rounds add 7, 12, 17, 22 and 27 blocks and take out 6 each time. That is 85 in and 30
    // out, so the start moves on while the queue grows, and 55 blocks remain.
    CBlockQueue queue;
    int64_t next = 0;
    int64_t expected = 0;
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 7 + round * 5; ++i) {
            CQueuedBlock& block = queue.Next();
            block.m_timecode = next++;
            // The payload carries the same number as the time code, so a record whose parts were
            // separated by growth would be noticed.
            block.m_payload.Bytes().assign(3, static_cast<uint8_t>(block.m_timecode));
            queue.Commit();
        }
        queue.Next().m_timecode = -1; // abandoned: not committed
        for (int i = 0; i < 6; ++i) {
            ASSERT_FALSE(queue.empty());
            EXPECT_EQ(expected, queue.front().m_timecode);
            EXPECT_EQ(static_cast<uint8_t>(expected), queue.front().m_payload.Data()[0]);
            queue.pop_front();
            ++expected;
        }
    }
    EXPECT_EQ(static_cast<size_t>(next - expected), queue.size());
    // The last committed block has time code 84; the abandoned record would show up here as -1.
    EXPECT_EQ(next - 1, queue.back().m_timecode);
    queue.clear();
    EXPECT_TRUE(queue.empty());
}

} // namespace
