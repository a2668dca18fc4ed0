// Locks for the platform objects whose critical sections are a handful of instructions (a
// sample's buffer list, an attribute store): taking one is a single atomic exchange and
// letting it go a plain store, where a pthread mutex costs two atomic operations and two calls
// into the C library. A host and a sink touch every sample and its attributes several times,
// so this is paid per packet. Both meet the standard Lockable requirements (std::lock_guard).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <pthread.h>

namespace zrplatform {

class CLightLock {
public:
    CLightLock() = default;
    CLightLock(const CLightLock&) = delete;
    CLightLock& operator=(const CLightLock&) = delete;

    void lock() {
        if (!m_taken.exchange(true, std::memory_order_acquire)) {
            return;
        }
        LockContended();
    }
    bool try_lock() {
        return !m_taken.load(std::memory_order_relaxed) &&
               !m_taken.exchange(true, std::memory_order_acquire);
    }
    void unlock() { m_taken.store(false, std::memory_order_release); }

private:
    // Another thread holds it: spin a little (it lets go within nanoseconds), then give the
    // core away, which a holder that was preempted on the same core needs; a holder that
    // keeps it long (a store locked by LockStore) costs the waiter a sleep, not a core.
    void LockContended() {
        for (unsigned attempt = 0;; ++attempt) {
            if (try_lock()) {
                return;
            }
            if (attempt < 64) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            } else if (attempt < 192) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
    }

    std::atomic<bool> m_taken{false};
};

// The same, taken again by the thread that holds it (an attribute store's LockStore lets its
// holder go on calling the store's methods). Each lock needs its unlock.
class CRecursiveLightLock {
public:
    CRecursiveLightLock() = default;
    CRecursiveLightLock(const CRecursiveLightLock&) = delete;
    CRecursiveLightLock& operator=(const CRecursiveLightLock&) = delete;

    void lock() {
        const uintptr_t self = Self();
        // Only this thread ever stores its own identity, so seeing it means holding the lock.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        m_lock.lock();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    bool try_lock() {
        const uintptr_t self = Self();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return true;
        }
        if (!m_lock.try_lock()) {
            return false;
        }
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
        return true;
    }
    void unlock() {
        if (--m_depth == 0) {
            m_owner.store(0, std::memory_order_relaxed);
            m_lock.unlock();
        }
    }

private:
    static uintptr_t Self() { return static_cast<uintptr_t>(pthread_self()); }

    CLightLock m_lock;
    std::atomic<uintptr_t> m_owner{0};
    unsigned m_depth = 0; // the holder's
};

} // namespace zrplatform
