// Memory, thread identity, critical sections and interlocked operations on Linux.
#include "platform/platform.h"
#include "platform/posix/lightlock.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstddef>
#include <mutex>
#include <new>

void* CoTaskMemAlloc(SIZE_T cb) {
    // COM task memory is never a null block for a zero-byte request.
    return std::malloc(cb == 0 ? 1 : cb);
}

void* CoTaskMemRealloc(void* pv, SIZE_T cb) {
    if (pv == nullptr) {
        return CoTaskMemAlloc(cb);
    }
    if (cb == 0) {
        // Documented: a zero size with a block frees it and returns null.
        std::free(pv);
        return nullptr;
    }
    return std::realloc(pv, cb);
}

void CoTaskMemFree(void* pv) {
    std::free(pv);
}

namespace {

// The process heap has no state of its own: its handle is a token that identifies it.
char g_processHeapToken;

HANDLE ProcessHeap() {
    return &g_processHeapToken;
}

// Each heap block starts with a header holding the size the caller asked for, so that
// HeapReAlloc with HEAP_ZERO_MEMORY zeroes exactly the bytes it adds.
constexpr SIZE_T kHeapHeader = alignof(std::max_align_t) > sizeof(SIZE_T)
                                   ? alignof(std::max_align_t)
                                   : sizeof(SIZE_T);

void* HeapBlockOf(void* base) {
    return static_cast<BYTE*>(base) + kHeapHeader;
}
void* HeapBaseOf(void* block) {
    return static_cast<BYTE*>(block) - kHeapHeader;
}

} // namespace

HANDLE GetProcessHeap() {
    return ProcessHeap();
}

void* HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    if (hHeap != ProcessHeap() || dwBytes > SIZE_MAX - kHeapHeader) {
        return nullptr;
    }
    void* base = (dwFlags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, kHeapHeader + dwBytes)
                                                   : std::malloc(kHeapHeader + dwBytes);
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &dwBytes, sizeof(dwBytes));
    return HeapBlockOf(base);
}

void* HeapReAlloc(HANDLE hHeap, DWORD dwFlags, void* lpMem, SIZE_T dwBytes) {
    if (hHeap != ProcessHeap() || lpMem == nullptr || dwBytes > SIZE_MAX - kHeapHeader) {
        return nullptr;
    }
    SIZE_T oldSize = 0;
    std::memcpy(&oldSize, HeapBaseOf(lpMem), sizeof(oldSize));
    void* base = std::realloc(HeapBaseOf(lpMem), kHeapHeader + dwBytes);
    if (base == nullptr) {
        return nullptr; // the old block stays valid
    }
    std::memcpy(base, &dwBytes, sizeof(dwBytes));
    void* block = HeapBlockOf(base);
    if ((dwFlags & HEAP_ZERO_MEMORY) != 0 && dwBytes > oldSize) {
        std::memset(static_cast<BYTE*>(block) + oldSize, 0, dwBytes - oldSize);
    }
    return block;
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, void* lpMem) {
    if (hHeap != ProcessHeap()) {
        return FALSE;
    }
    if (lpMem != nullptr) {
        std::free(HeapBaseOf(lpMem));
    }
    return TRUE;
}

DWORD GetCurrentThreadId() {
    // Ids are handed out once per thread, from 1, and never reused while the process runs.
    static std::atomic<DWORD> nextId{1};
    thread_local const DWORD id = nextId.fetch_add(1, std::memory_order_relaxed);
    return id;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    // Windows cannot fail here either (since Vista); running out of memory for a mutex is
    // treated as fatal, as the system would.
    cs->impl = new zrplatform::CRecursiveLightLock();
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    delete static_cast<zrplatform::CRecursiveLightLock*>(cs->impl);
    cs->impl = nullptr;
}
