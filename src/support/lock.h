// Locks over the platform's critical sections: CLock (re-entrant) with its scoped guard, and
// COwnerLock, which also records its owner so that a try from another thread fails at once.
#pragma once

#include "platform/platform.h"

#include <atomic>

// A re-entrant lock: the owning thread may lock it again and must unlock it as often.
class CLock {
public:
    CLock();
    ~CLock();

    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    // Blocks until the calling thread holds the lock. Inline: the sink takes its locks a few
    // times for every sample.
    void Lock() { EnterCriticalSection(&m_criticalSection); }
    // Releases one hold of the calling thread.
    void Unlock() { LeaveCriticalSection(&m_criticalSection); }

private:
    CRITICAL_SECTION m_criticalSection;
};

// Holds a CLock for a scope and releases it on every exit, exceptions included.
class CLockGuard {
public:
    // Tag for a guard that takes over a lock the caller has just locked.
    struct AdoptLock {};

    // Locks `lock` and holds it until destruction.
    explicit CLockGuard(CLock* lock) : m_lock(lock) { m_lock->Lock(); }
    // Takes over one hold of `lock` that the caller already has.
    CLockGuard(CLock* lock, AdoptLock) : m_lock(lock) {}
    ~CLockGuard() { m_lock->Unlock(); }

    CLockGuard(const CLockGuard&) = delete;
    CLockGuard& operator=(const CLockGuard&) = delete;

private:
    CLock* m_lock;
};

// A re-entrant lock that records its owning thread and recursion count, with a try that
// never blocks and fails at once while another thread is recorded as the owner.
class COwnerLock {
public:
    COwnerLock();
    ~COwnerLock();

    COwnerLock(const COwnerLock&) = delete;
    COwnerLock& operator=(const COwnerLock&) = delete;

    // Blocks until the calling thread holds the lock.
    void Lock();
    // Returns true if the calling thread now holds the lock; false, without blocking, if
    // another thread holds it.
    bool TryLock();
    // Releases one hold; the owner is cleared when the last hold goes.
    void Unlock();

    // The thread id of the owner, 0 when free (read without the lock: may be stale).
    DWORD GetOwner() const { return m_owner.load(std::memory_order_relaxed); }
    // The owner's number of holds; meaningful only to the owner.
    LONG GetRecursionCount() const { return m_recursionCount; }

private:
    void Acquired(DWORD self);

    CRITICAL_SECTION m_criticalSection;
    // Written only under the lock but read by TryLock without it, hence atomic.
    std::atomic<DWORD> m_owner;
    LONG m_recursionCount;
};
