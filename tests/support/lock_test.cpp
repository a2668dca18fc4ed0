/*
 * Checks the locks and their scope guard by what a second thread can or cannot do while the first
 * one holds them. CContender and OnOtherThread supply that second thread, because the locks are
 * reentrant and the holding thread would always get in. Checks that a thread stays out wait a
 * short fixed time, while checks that it gets in return as soon as it does.
 */
#include "support/lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs `f` on another thread and returns its result.
template <typename F> auto OnOtherThread(F f) {
    // The async policy forces a new thread; a deferred call would run on the caller's. get() waits
    // for the result and rethrows an exception from `f`.
    return std::async(std::launch::async, f).get();
}

// A second thread that takes the lock, then lets it go again; joined on destruction.
class CContender {
public:
    explicit CContender(CLock& lock)
        : m_thread([this, &lock] {
              lock.Lock();
              m_entered = true;
              lock.Unlock();
          }) {}
    // The join waits until the contender has had the lock, so a test must release its own holds
    // before this runs.
    ~CContender() { m_thread.join(); }
    // True once the contender has had the lock, waiting at most `limit`.
    bool EnteredWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!m_entered && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(2ms);
        }
        // Read once more, so an entry during the last sleep still counts.
        return m_entered;
    }

private:
    // Declared before m_thread so that it is initialised before the thread starts and can set it.
    std::atomic<bool> m_entered{false};
    std::thread m_thread;
};

TEST(Lock, ReentrantAndExclusive) {
    CLock lock;
    lock.Lock();
    lock.Lock();
    lock.Unlock();
    CContender contender(lock);
    EXPECT_FALSE(contender.EnteredWithin(100ms)); // still held once
    lock.Unlock();
    // The ten seconds are only an upper limit, spent in full when the lock is never released.
    EXPECT_TRUE(contender.EnteredWithin(10s));
}

TEST(Lock, SerialisesThreads) {
    CLock lock;
    long counter = 0; // deliberately not atomic: the lock must make this safe
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CLockGuard guard(&lock);
                ++counter;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 20000 rounds; a lost increment would give less.
    EXPECT_EQ(counter, 80000);
}

TEST(LockGuard, ReleasesOnExceptionAndAdopts) {
    CLock lock;
    try {
        CLockGuard guard(&lock);
        throw std::runtime_error("leave the scope");
    } catch (const std::runtime_error&) {
    }
    {
        CContender contender(lock);
        EXPECT_TRUE(contender.EnteredWithin(10s));
    }

    lock.Lock();
    {
        // Declared outside the guard's scope, so its join comes after the guard has released the
        // lock.
        CContender contender(lock);
        {
            // The guard takes over the existing hold. If it locked again, its single release would
            // leave one hold and the contender would stay out.
            CLockGuard guard(&lock, CLockGuard::AdoptLock());
            EXPECT_FALSE(contender.EnteredWithin(100ms));
        }
        EXPECT_TRUE(contender.EnteredWithin(10s));
    }
}

TEST(OwnerLock, OwnerRecursionAndTryFromAnotherThread) {
    COwnerLock lock;
    EXPECT_EQ(lock.GetOwner(), 0u);
    const DWORD self = GetCurrentThreadId();

    lock.Lock();
    EXPECT_EQ(lock.GetOwner(), self);
    EXPECT_TRUE(lock.TryLock()); // the owner may take it again
    EXPECT_EQ(lock.GetRecursionCount(), 2);

    auto tryElsewhere = [&lock] {
        return OnOtherThread([&lock] {
            const auto start = std::chrono::steady_clock::now();
            const bool taken = lock.TryLock();
            if (taken) {
                // Released on the thread that took it, so the probe leaves the lock free.
                lock.Unlock();
            }
            EXPECT_LT(std::chrono::steady_clock::now() - start, 1s); // never blocks
            return taken;
        });
    };
    EXPECT_FALSE(tryElsewhere());
    lock.Unlock();
    EXPECT_EQ(lock.GetOwner(), self); // one hold left
    EXPECT_EQ(lock.GetRecursionCount(), 1);
    EXPECT_FALSE(tryElsewhere());
    lock.Unlock();
    EXPECT_EQ(lock.GetOwner(), 0u);
    EXPECT_EQ(lock.GetRecursionCount(), 0);
    EXPECT_TRUE(tryElsewhere());
    EXPECT_EQ(lock.GetOwner(), 0u);
}

TEST(OwnerLock, BlockingLockWaitsForTheOwner) {
    COwnerLock lock;
    lock.Lock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        lock.Lock();
        entered = true;
        EXPECT_EQ(lock.GetOwner(), GetCurrentThreadId());
        lock.Unlock();
    });
    std::this_thread::sleep_for(50ms);
    // A slow start of the other thread also leaves the flag false, so it cannot fail this check.
    EXPECT_FALSE(entered.load());
    // Must come before the join, or both threads would wait for each other.
    lock.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
    EXPECT_EQ(lock.GetOwner(), 0u);
}

} // namespace
