// Locks for the platform objects whose critical sections are a handful of instructions (a
// sample's buffer list, an attribute store) and for critical sections, which are almost never
// found taken: taking one is a single atomic exchange and letting it go a plain store, inline,
// where a pthread mutex costs two atomic operations and two calls into the C library. A host
// and a sink touch every sample and its attributes several times, so this is paid per packet.
// Both meet the standard Lockable requirements (std::lock_guard).
#pragma once

#include <algorithm>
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
    // A plain store: letting go costs no atomic read-modify-write, which a lock that wakes
    // sleepers would need on every unlock; waiters find out by looking (below).
    void unlock() { m_taken.store(false, std::memory_order_release); }

private:
    // Another thread holds it: spin a little (it usually lets go within nanoseconds), then
    // give the core away (a holder preempted on the same core needs it), then sleep, each
    // sleep twice as long as the one before up to a millisecond, so that a holder that keeps
    // it long (a sink writing to a slow pipe, a store locked by LockStore) costs a waiter a
    // wake-up a millisecond at most, and one that lets go soon costs it little delay.
    void LockContended() {
        auto pause = std::chrono::microseconds(50);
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
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::microseconds(1000));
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
    // The calling thread's identity. On x86-64 the thread pointer (the word at %fs:0 points
    // to the thread's own control block), read without a call.
    static uintptr_t Self() {
#if defined(__x86_64__) && defined(__linux__)
        uintptr_t self;
        asm("mov %%fs:0, %0" : "=r"(self));
        return self;
#else
        return static_cast<uintptr_t>(pthread_self());
#endif
    }

    CLightLock m_lock;
    std::atomic<uintptr_t> m_owner{0};
    unsigned m_depth = 0; // the holder's
};

} // namespace zrplatform
