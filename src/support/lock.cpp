/*
 * Wraps critical sections as re-entrant locks; COwnerLock also keeps its owner's thread id and
 * hold count, both changed only while the section is held, so that TryLock can turn another thread
 * away by reading the id alone.
 */
#include "support/lock.h"

CLock::CLock() {
    InitializeCriticalSection(&m_criticalSection);
}

CLock::~CLock() {
    DeleteCriticalSection(&m_criticalSection);
}

COwnerLock::COwnerLock() : m_owner(0), m_recursionCount(0) {
    InitializeCriticalSection(&m_criticalSection);
}

COwnerLock::~COwnerLock() {
    DeleteCriticalSection(&m_criticalSection);
}

void COwnerLock::Acquired(DWORD self) {
    if (m_recursionCount++ == 0) {
        m_owner.store(self, std::memory_order_relaxed);
    }
}

void COwnerLock::Lock() {
    const DWORD self = GetCurrentThreadId();
    EnterCriticalSection(&m_criticalSection);
    Acquired(self);
}

bool COwnerLock::TryLock() {
    const DWORD self = GetCurrentThreadId();
    const DWORD owner = m_owner.load(std::memory_order_relaxed);
    if (owner != 0 && owner != self) {
        return false;
    }
    // A stale owner only sends us here; the critical section decides.
    if (!TryEnterCriticalSection(&m_criticalSection)) {
        return false;
    }
    Acquired(self);
    return true;
}

void COwnerLock::Unlock() {
    // The owner is cleared before the section is left, since a store made afterwards could wipe
    // out the next owner's id.
    if (--m_recursionCount == 0) {
        m_owner.store(0, std::memory_order_relaxed);
    }
    LeaveCriticalSection(&m_criticalSection);
}
