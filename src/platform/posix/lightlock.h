// Locks for the platform objects whose critical sections are a handful of instructions (a
// sample's buffer list, an attribute store): taking and letting go of one is an atomic
// operation each, inline, where a pthread mutex adds two calls into the C library; a waiter
// sleeps on a futex. A host and a sink touch every sample and its attributes several times,
// so this is paid per packet. Both meet the standard Lockable requirements (std::lock_guard).
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <pthread.h>
#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace zrplatform {

class CLightLock {
public:
    CLightLock() = default;
    CLightLock(const CLightLock&) = delete;
    CLightLock& operator=(const CLightLock&) = delete;

    void lock() {
        uint32_t free = FREE;
        if (m_state.compare_exchange_strong(free, TAKEN, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            return;
        }
        LockContended();
    }
    bool try_lock() {
        uint32_t free = FREE;
        return m_state.load(std::memory_order_relaxed) == FREE &&
               m_state.compare_exchange_strong(free, TAKEN, std::memory_order_acquire,
                                               std::memory_order_relaxed);
    }
    void unlock() {
        if (m_state.exchange(FREE, std::memory_order_release) == WAITED) {
            Wake();
        }
    }

private:
    // FREE, TAKEN (nobody waits), WAITED (taken, and a thread may sleep on it).
    static constexpr uint32_t FREE = 0;
    static constexpr uint32_t TAKEN = 1;
    static constexpr uint32_t WAITED = 2;

    // Another thread holds it: spin a little (it usually lets go within nanoseconds), then
    // sleep until the holder lets go, so that one that keeps it long (a sink writing its
    // file's end, a store locked by LockStore) costs the waiter neither a core nor polling.
    void LockContended() {
        for (int spin = 0; spin < 64; ++spin) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (try_lock()) {
                return;
            }
        }
        while (m_state.exchange(WAITED, std::memory_order_acquire) != FREE) {
            Wait();
        }
    }
#if defined(__linux__)
    void Wait() {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAIT_PRIVATE, WAITED,
                nullptr, nullptr, 0);
    }
    void Wake() {
        syscall(SYS_futex, reinterpret_cast<uint32_t*>(&m_state), FUTEX_WAKE_PRIVATE, 1, nullptr,
                nullptr, 0);
    }
#else
    // Without a futex: give the core away and look again.
    void Wait() {
        std::this_thread::yield();
    }
    void Wake() {}
#endif

    std::atomic<uint32_t> m_state{FREE};
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t),
                  "the futex word is the atomic itself");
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
