/*
 * Exercises the basic Win32 and COM services of the platform layer: GUIDs, HRESULT macros, task
 * and heap memory, thread ids, critical sections and interlocked operations. Each test stands
 * alone and calls the functions directly, without a fixture. The threaded tests join their threads
 * or collect their futures before they check a total, so the last expectations read settled
 * values.
 */
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(Core, GuidComparison) {
    // IID_IStream and IID_IUnknown differ only in Data1; a GUID differing in the last byte of
    // Data4 must not compare equal either.
    GUID a = IID_IStream;
    EXPECT_TRUE(a == IID_IStream);
    EXPECT_TRUE(IsEqualGUID(a, IID_IStream));
    EXPECT_FALSE(a == IID_IUnknown);
    // Flipping one bit changes the byte whatever its value was, so the two GUIDs are bound to
    // differ.
    a.Data4[7] ^= 1;
    EXPECT_TRUE(a != IID_IStream);
    EXPECT_FALSE(IsEqualIID(a, IID_IStream));
    // 4 + 2 + 2 + 8 bytes with no padding, which code that copies GUIDs as raw bytes relies on.
    EXPECT_EQ(sizeof(GUID), 16u);
    EXPECT_TRUE(GUID_NULL == GUID{});
}

TEST(Core, HResultMacros) {
    struct Case {
        HRESULT hr;
        bool succeeded;
    };
    // Only the sign decides: S_FALSE is 1 and 0x7FFFFFFF is the largest non-negative value, so
    // both count as success.
    const Case cases[] = {{S_OK, true},           {S_FALSE, true},          {E_FAIL, false},
                          {E_OUTOFMEMORY, false}, {MF_E_SHUTDOWN, false},   {0x7FFFFFFF, true},
                          {E_INVALIDARG, false},  {STG_E_MEDIUMFULL, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(SUCCEEDED(c.hr), c.succeeded) << std::hex << c.hr;
        EXPECT_EQ(FAILED(c.hr), !c.succeeded) << std::hex << c.hr;
    }
    EXPECT_EQ(static_cast<uint32_t>(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(static_cast<uint32_t>(MF_E_SHUTDOWN), 0xC00D3E85u);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), E_ACCESSDENIED);
    // Zero must stay S_OK; wrapping it like other codes would give the failure 0x80070000.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    // The error number 112 (0x70) lands in the low 16 bits below 0x8007.
    EXPECT_EQ(static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_DISK_FULL)), 0x80070070u);
    EXPECT_EQ(HRESULT_FROM_WIN32(E_FAIL), E_FAIL); // already an HRESULT
}

TEST(Core, TaskMemoryAndProcessHeap) {
    void* task = CoTaskMemAlloc(0);
    EXPECT_NE(task, nullptr); // a valid zero-length block
    task = CoTaskMemRealloc(task, 64);
    ASSERT_NE(task, nullptr);
    // Null here means the block is gone, not that the call ran out of memory, so task must not be
    // freed again.
    EXPECT_EQ(CoTaskMemRealloc(task, 0), nullptr); // frees it
    CoTaskMemFree(nullptr);

    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, GetProcessHeap());
    BYTE* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(block[i], 0) << i;
    }
    // A non-zero fill tells the kept bytes from the added ones, which HEAP_ZERO_MEMORY must clear.
    std::memset(block, 0xAB, 100);
    block = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 4000));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4000; ++i) {
        ASSERT_EQ(block[i], i < 100 ? 0xAB : 0) << i; // kept, then exactly the added bytes
    }
    block = static_cast<BYTE*>(HeapReAlloc(heap, 0, block, 10)); // shrinking keeps the start
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[9], 0xAB);
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
    int other = 0;
    EXPECT_EQ(HeapAlloc(&other, 0, 8), nullptr); // not a heap
    // The real heap accepts a null block just above, so this refusal comes from the handle.
    EXPECT_FALSE(HeapFree(&other, 0, nullptr));
}

TEST(Core, ThreadIdsAreStableDistinctAndNonZero) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(mine, GetCurrentThreadId());
    std::vector<std::future<DWORD>> others;
    for (int i = 0; i < 8; ++i) {
        // Nothing keeps the eight threads alive together, so the 9 distinct ids below also require
        // that the id of a finished thread is not handed to a later one.
        others.push_back(std::async(std::launch::async, [] {
            const DWORD id = GetCurrentThreadId();
            EXPECT_EQ(id, GetCurrentThreadId());
            return id;
        }));
    }
    std::set<DWORD> ids = {mine};
    for (auto& f : others) {
        const DWORD id = f.get();
        EXPECT_NE(id, 0u);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 9u);
}

TEST(Core, CriticalSectionIsReentrantAndExclusive) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EXPECT_TRUE(TryEnterCriticalSection(&cs)); // the owner again
    // The probe needs a thread of its own, since the owner would get in again. It leaves at once
    // if it entered, and get() waits for it, so the lock is unchanged afterwards.
    auto tryElsewhere = [&cs] {
        return std::async(std::launch::async,
                          [&cs] {
                              const BOOL entered = TryEnterCriticalSection(&cs);
                              if (entered) {
                                  LeaveCriticalSection(&cs);
                              }
                              return entered;
                          })
            .get();
    };
    EXPECT_FALSE(tryElsewhere());
    // Enter and the successful TryEnter make a depth of 2, so it takes two leaves to free the
    // section.
    LeaveCriticalSection(&cs);
    EXPECT_FALSE(tryElsewhere()); // still held once
    LeaveCriticalSection(&cs);
    EXPECT_TRUE(tryElsewhere());

    // Threads contending for it see each other's updates whole.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&cs);
                // A plain long: the sum reaches 4 * 10000 only if the section keeps the threads
                // apart.
                ++counter;
                LeaveCriticalSection(&cs);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&cs);
}

TEST(Core, InterlockedResults) {
    volatile LONG v = 5;
    // Increment and decrement return the new value, unlike the exchange calls below.
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 10), 5); // the old value
    EXPECT_EQ(v, 10);
    EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 10); // the old value
    EXPECT_EQ(v, 13);
    EXPECT_EQ(InterlockedCompareExchange(&v, 20, 99), 13); // no match: unchanged
    EXPECT_EQ(v, 13);
    EXPECT_EQ(InterlockedCompareExchange(&v, 20, 13), 13);
    EXPECT_EQ(v, 20);
    v = 0x7FFFFFFF;
    EXPECT_EQ(InterlockedIncrement(&v), static_cast<LONG>(0x80000000u)); // wraps

    // Concurrent increments and decrements are never lost.
    volatile LONG count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&count, t] {
            for (int i = 0; i < 20000; ++i) {
                // Both branches add one per pass, the odd threads as +2 - 1, so the eight threads
                // end at 160000 while different operations compete for the same variable.
                if (t % 2 == 0) {
                    InterlockedIncrement(&count);
                } else {
                    InterlockedExchangeAdd(&count, 2);
                    InterlockedDecrement(&count);
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(count, 8 * 20000);
}

} // namespace
