/*
 * Drives the growable byte buffers through append, assign, reserve, swap, clear and free, and
 * checks content, length, capacity and block address after each step. The typed tests run the same
 * steps on CBuffer and CHeapBuffer. CTestBuffer instead hands FailingHeap's functions to
 * CBaseBuffer, so a test can count reallocations or make them fail. A test that wants failures
 * must build its buffer first and set the switch afterwards, because construction resets it.
 */
#include "support/buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A heap that can be told to refuse the next reallocation, and counts the ones it performs.
struct FailingHeap {
    // Static because the heap functions are passed without an object and have nowhere else to keep
    // state. Two live CTestBuffer objects would share it.
    static int reallocations;
    static bool refuse;
    static void Free(void* block) { std::free(block); }
    static void* Realloc(void* block, size_t size) {
        if (refuse) {
            // The old block is left untouched, as std::realloc does on failure, so the buffer
            // still owns it.
            return nullptr;
        }
        // A first allocation counts too, since std::realloc on a null block allocates. Refused
        // calls are not counted.
        ++reallocations;
        return std::realloc(block, size);
    }
};
int FailingHeap::reallocations = 0;
bool FailingHeap::refuse = false;

class CTestBuffer : public CBaseBuffer {
public:
    CTestBuffer() : CBaseBuffer(FailingHeap::Free, FailingHeap::Realloc) {
        FailingHeap::reallocations = 0;
        FailingHeap::refuse = false;
    }
};

// Each value is its index plus one, so content shows where it was copied from: kBytes + 4 begins
// with 5.
const BYTE kBytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Copies by length, not capacity. An empty buffer gives the range null to null + 0, hence an empty
// vector.
std::vector<BYTE> Content(const CBaseBuffer& b) {
    return std::vector<BYTE>(b.GetBuffer(), b.GetBuffer() + b.GetLength());
}

// The same behaviours hold on both heaps.
template <typename T> class BufferTest : public ::testing::Test {};
using BufferTypes = ::testing::Types<CBuffer, CHeapBuffer>;
TYPED_TEST_SUITE(BufferTest, BufferTypes);

TYPED_TEST(BufferTest, GrowthIsExactAndContentAccumulates) {
    TypeParam b;
    EXPECT_EQ(b.GetBuffer(), nullptr);
    // Appending zero bytes succeeds without allocating a block.
    EXPECT_EQ(b.Append(kBytes, 0), S_OK);
    EXPECT_EQ(b.GetBuffer(), nullptr);
    EXPECT_EQ(b.GetCapacity(), 0);

    EXPECT_EQ(b.Append(kBytes, 10), S_OK);
    EXPECT_EQ(b.GetCapacity(), 10);
    EXPECT_EQ(b.Append(kBytes + 10, 5), S_OK);
    // Growth adds no slack: 10 + 5 gives exactly 15.
    EXPECT_EQ(b.GetCapacity(), 15);
    EXPECT_EQ(b.GetLength(), 15);
    EXPECT_EQ(Content(b), std::vector<BYTE>(kBytes, kBytes + 15));

    EXPECT_TRUE(b.Reserve(16));
    EXPECT_EQ(b.GetCapacity(), 16);
    // Reserve names a total capacity, not an addition, and a smaller total does not shrink the
    // block.
    EXPECT_TRUE(b.Reserve(8));
    EXPECT_EQ(b.GetCapacity(), 16);
    EXPECT_EQ(b.GetLength(), 15);
    EXPECT_EQ(Content(b), std::vector<BYTE>(kBytes, kBytes + 15));
}

// Blocks of different heaps are never traded: each would be freed by the other's heap.
TEST(BufferSwap, RefusesBuffersOfAnotherHeap) {
    CBuffer plain;
    CHeapBuffer heap;
    ASSERT_EQ(plain.Append(kBytes, 3), S_OK);
    ASSERT_EQ(heap.Append(kBytes, 5), S_OK);
    BYTE* plainBlock = plain.GetBuffer();
    EXPECT_EQ(plain.Swap(&heap), E_INVALIDARG);
    EXPECT_EQ(heap.Swap(&plain), E_INVALIDARG);
    // The same address shows that the refused swaps neither exchanged nor replaced the block.
    EXPECT_EQ(plain.GetBuffer(), plainBlock);
    EXPECT_EQ(Content(plain), std::vector<BYTE>({1, 2, 3}));
    EXPECT_EQ(Content(heap), std::vector<BYTE>({1, 2, 3, 4, 5}));
}

TYPED_TEST(BufferTest, AssignFreeAndSwap) {
    TypeParam a;
    // A null source with a positive count means that many zero bytes here, whereas Append answers
    // E_POINTER.
    EXPECT_EQ(a.Assign(nullptr, 4), S_OK);
    EXPECT_EQ(Content(a), std::vector<BYTE>(4, 0));
    EXPECT_EQ(a.Assign(kBytes, 3), S_OK);
    EXPECT_EQ(Content(a), std::vector<BYTE>({1, 2, 3}));
    // Three bytes fit in the block of four, so the shorter Assign keeps the capacity.
    EXPECT_EQ(a.GetCapacity(), 4);

    TypeParam b;
    EXPECT_EQ(b.Append(kBytes, 7), S_OK);
    BYTE* blockA = a.GetBuffer();
    BYTE* blockB = b.GetBuffer();
    // Swap exchanges the blocks themselves with their lengths and capacities; no bytes move, so
    // the addresses change sides.
    EXPECT_EQ(a.Swap(&b), S_OK);
    EXPECT_EQ(a.GetBuffer(), blockB);
    EXPECT_EQ(a.GetLength(), 7);
    EXPECT_EQ(a.GetCapacity(), 7);
    EXPECT_EQ(b.GetBuffer(), blockA);
    EXPECT_EQ(Content(b), std::vector<BYTE>({1, 2, 3}));
    EXPECT_EQ(b.GetCapacity(), 4);
    EXPECT_EQ(a.Swap(nullptr), E_POINTER);
    EXPECT_EQ(a.GetLength(), 7);

    a.Free();
    EXPECT_EQ(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.GetLength(), 0);
    EXPECT_EQ(a.GetCapacity(), 0);
    // A second Free finds no block and leaves the buffer empty.
    a.Free();
    EXPECT_EQ(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.Append(kBytes, 2), S_OK); // usable again after Free
    EXPECT_EQ(Content(a), std::vector<BYTE>({1, 2}));
}

TEST(Buffer, ClearKeepsTheBlockForReuse) {
    CTestBuffer b;
    ASSERT_EQ(b.Append(kBytes, 16), S_OK);
    BYTE* block = b.GetBuffer();
    // Taken after the first append, which itself counts as a reallocation.
    const int before = FailingHeap::reallocations;
    b.Clear();
    EXPECT_EQ(b.GetLength(), 0);
    EXPECT_EQ(b.Append(kBytes + 4, 3), S_OK);
    EXPECT_EQ(FailingHeap::reallocations, before);
    EXPECT_EQ(b.GetBuffer(), block);
    EXPECT_EQ(b.GetCapacity(), 16);
    EXPECT_EQ(Content(b), std::vector<BYTE>({5, 6, 7}));
}

TEST(Buffer, EverySmallAppendBeyondCapacityReallocatesOnce) {
    CTestBuffer b;
    // Exact growth makes the capacity go 1, 2, 3, 4, 5, one reallocation for each byte.
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(b.Append(kBytes + i, 1), S_OK);
    }
    EXPECT_EQ(FailingHeap::reallocations, 5);
    EXPECT_EQ(b.GetCapacity(), 5);
}

// Every growing operation reports failure and leaves the buffer exactly as it was.
TEST(Buffer, FailedGrowthChangesNothing) {
    CTestBuffer b;
    ASSERT_EQ(b.Append(kBytes, 4), S_OK);
    BYTE* block = b.GetBuffer();
    FailingHeap::refuse = true;

    struct Case {
        const char* name;
        HRESULT expected;
        // A plain function pointer, so the lambdas capture nothing and get the buffer as an
        // argument.
        HRESULT (*run)(CTestBuffer&);
    };
    // The cases share one full buffer of 4 bytes, so even one more byte needs growth. In the
    // 32-bit cases 4 + (INT32_MAX - 3) is one more than INT32_MAX. Append must fail there before
    // copying, since kBytes has only 16 bytes to read.
    const Case cases[] = {
        {"Append", E_OUTOFMEMORY, [](CTestBuffer& x) { return x.Append(kBytes, 1); }},
        {"ReserveMore", E_OUTOFMEMORY, [](CTestBuffer& x) { return x.ReserveMore(1); }},
        {"Assign", E_OUTOFMEMORY, [](CTestBuffer& x) { return x.Assign(kBytes, 5); }},
        {"Assign zeros", E_OUTOFMEMORY, [](CTestBuffer& x) { return x.Assign(nullptr, 5); }},
        {"Reserve", S_FALSE, [](CTestBuffer& x) { return x.Reserve(5) ? S_OK : S_FALSE; }},
        {"ReserveMore negative", E_INVALIDARG, [](CTestBuffer& x) { return x.ReserveMore(-1); }},
        {"Append negative", E_INVALIDARG, [](CTestBuffer& x) { return x.Append(kBytes, -1); }},
        {"Assign negative", E_INVALIDARG, [](CTestBuffer& x) { return x.Assign(kBytes, -1); }},
        {"Append null", E_POINTER, [](CTestBuffer& x) { return x.Append(nullptr, 2); }},
        {"Append past 32 bits", E_OUTOFMEMORY,
         [](CTestBuffer& x) { return x.Append(kBytes, INT32_MAX - 3); }},
        {"ReserveMore past 32 bits", E_OUTOFMEMORY,
         [](CTestBuffer& x) { return x.ReserveMore(INT32_MAX - 3); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(b), c.expected) << c.name;
        EXPECT_EQ(b.GetBuffer(), block) << c.name;
        EXPECT_EQ(b.GetLength(), 4) << c.name;
        EXPECT_EQ(b.GetCapacity(), 4) << c.name;
        EXPECT_EQ(Content(b), std::vector<BYTE>({1, 2, 3, 4})) << c.name;
    }
    // Requests that need no growth still succeed.
    EXPECT_TRUE(b.Reserve(4));
    // The heap still refuses, so success here and in the Assign below means that no reallocation
    // was tried.
    EXPECT_EQ(b.ReserveMore(0), S_OK);
    EXPECT_EQ(b.Assign(kBytes + 8, 2), S_OK);
    EXPECT_EQ(Content(b), std::vector<BYTE>({9, 10}));
}

TEST(Buffer, AppendAndGetHandsBackEverythingSoFar) {
    CTestBuffer b;
    // Both arguments work in two directions: source and count go in, the buffer's block and total
    // length come out.
    const BYTE* data = kBytes;
    LONG count = 4;
    ASSERT_EQ(b.AppendAndGet(&data, &count), S_OK);
    EXPECT_EQ(data, b.GetBuffer());
    EXPECT_EQ(count, 4);

    const BYTE more[] = {20, 21, 22};
    // The last call left data pointing into the buffer, so the source and count have to be set
    // again.
    data = more;
    count = 3;
    ASSERT_EQ(b.AppendAndGet(&data, &count), S_OK);
    EXPECT_EQ(data, b.GetBuffer());
    EXPECT_EQ(count, 7);
    EXPECT_EQ(std::vector<BYTE>(data, data + count), std::vector<BYTE>({1, 2, 3, 4, 20, 21, 22}));

    FailingHeap::refuse = true;
    data = more;
    count = 2;
    EXPECT_EQ(b.AppendAndGet(&data, &count), E_OUTOFMEMORY);
    // On failure the caller's pointer and count keep their input values.
    EXPECT_EQ(data, more);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(b.GetLength(), 7);
    EXPECT_EQ(b.AppendAndGet(nullptr, &count), E_POINTER);
    EXPECT_EQ(b.AppendAndGet(&data, nullptr), E_POINTER);
}

TEST(Buffer, AppendingFromItsOwnBlockSurvivesGrowth) {
    CBuffer b;
    ASSERT_EQ(b.Append(kBytes, 16), S_OK);
    // Growing to 32 bytes may move the block the source points into.
    ASSERT_EQ(b.Append(b.GetBuffer(), 16), S_OK);
    std::vector<BYTE> expected(kBytes, kBytes + 16);
    expected.insert(expected.end(), kBytes, kBytes + 16);
    EXPECT_EQ(Content(b), expected);
    // The source lies inside the block being overwritten. Offset 30 is index 14 of the second
    // copy, hence 15 and 16.
    ASSERT_EQ(b.Assign(b.GetBuffer() + 30, 2), S_OK);
    EXPECT_EQ(Content(b), std::vector<BYTE>({15, 16}));
}

TEST(Buffer, HeapBufferLivesOnTheProcessHeap) {
    // Allocation and release of the object go through the process heap; a mismatch would
    // be reported by the sanitizer as an allocator mismatch.
    std::unique_ptr<CHeapBuffer> b(new CHeapBuffer());
    ASSERT_EQ(b->Append(kBytes, 8), S_OK);
    EXPECT_EQ(Content(*b), std::vector<BYTE>(kBytes, kBytes + 8));
    // Ownership leaves the unique_ptr so that the object is deleted just once, through its base
    // type.
    CBaseBuffer* base = b.release();
    delete base; // virtual destructor releases the block and the object
}

} // namespace
