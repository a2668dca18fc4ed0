/*
 * Keeps bytes in one block that is reallocated when a request exceeds its capacity, through the
 * free and reallocation functions handed over at construction. Append and Assign check the count,
 * let Reserve make room and set the length only once the bytes are in place, so a failed call
 * leaves the content as it was. The two derived classes differ in the heap functions they pass in.
 * Swap compares those functions, because a block must go back to the heap that made it.
 */
#include "support/buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

CBaseBuffer::CBaseBuffer(FreeFunction freeFn, ReallocFunction reallocFn)
    : m_buffer(nullptr), m_length(0), m_capacity(0), m_freeFn(freeFn), m_reallocFn(reallocFn) {}

CBaseBuffer::~CBaseBuffer() {
    // Not through the virtual Free: a derived part is already gone here.
    if (m_buffer != nullptr && m_freeFn != nullptr) {
        m_freeFn(m_buffer);
    }
}

void CBaseBuffer::Free() {
    if (m_buffer != nullptr && m_freeFn != nullptr) {
        m_freeFn(m_buffer);
    }
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

bool CBaseBuffer::Reserve(LONG capacity) {
    if (capacity <= m_capacity) {
        return true;
    }
    // The block is null on first use, which makes the function allocate. The result is held apart
    // from m_buffer because the old block stays valid on failure, and overwriting the pointer
    // would lose it.
    void* block = m_reallocFn(m_buffer, static_cast<size_t>(capacity));
    if (block == nullptr) {
        return false;
    }
    m_buffer = static_cast<BYTE*>(block);
    m_capacity = capacity;
    return true;
}

HRESULT CBaseBuffer::Append(const void* data, LONG count) {
    if (count < 0) {
        return E_INVALIDARG;
    }
    if (count == 0) {
        return S_OK;
    }
    if (data == nullptr) {
        return E_POINTER;
    }
    // Subtracting from the limit keeps the test itself from overflowing: at length 2147483600 a
    // count of 47 still fits and 48 is refused.
    if (count > INT32_MAX - m_length) {
        return E_OUTOFMEMORY; // the length would not fit its signed 32-bit count
    }
    // The source may lie inside our own block, which growth can move: keep its offset.
    const BYTE* source = static_cast<const BYTE*>(data);
    const bool inside = m_buffer != nullptr && source >= m_buffer && source < m_buffer + m_capacity;
    const size_t offset = inside ? static_cast<size_t>(source - m_buffer) : 0;
    if (!Reserve(m_length + count)) {
        return E_OUTOFMEMORY;
    }
    if (inside) {
        source = m_buffer + offset;
    }
    // A source inside the block may overlap the target, which memcpy does not allow.
    std::memmove(m_buffer + m_length, source, static_cast<size_t>(count));
    m_length += count;
    return S_OK;
}

// With 3 bytes held and 2 passed in, *count comes back as 5. *data then points into this block and
// holds only until growth moves it or Free releases it.
HRESULT CBaseBuffer::AppendAndGet(const BYTE** data, LONG* count) {
    if (data == nullptr || count == nullptr) {
        return E_POINTER;
    }
    const HRESULT hr = Append(*data, *count);
    if (FAILED(hr)) {
        return hr;
    }
    *data = m_buffer;
    *count = m_length;
    return S_OK;
}

HRESULT CBaseBuffer::ReserveMore(LONG extra) {
    if (extra < 0) {
        return E_INVALIDARG;
    }
    if (extra > INT32_MAX - m_length) {
        return E_OUTOFMEMORY;
    }
    return Reserve(m_length + extra) ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseBuffer::Assign(const void* data, LONG count) {
    if (count < 0) {
        return E_INVALIDARG;
    }
    const BYTE* source = static_cast<const BYTE*>(data);
    const bool inside = source != nullptr && m_buffer != nullptr && source >= m_buffer &&
                        source < m_buffer + m_capacity;
    const size_t offset = inside ? static_cast<size_t>(source - m_buffer) : 0;
    if (!Reserve(count)) {
        return E_OUTOFMEMORY;
    }
    if (count > 0) {
        if (source == nullptr) {
            std::memset(m_buffer, 0, static_cast<size_t>(count));
        } else {
            // Reallocation carries the old bytes along, so the offset taken before Reserve still
            // finds the source if the block moved.
            std::memmove(m_buffer, inside ? m_buffer + offset : source, static_cast<size_t>(count));
        }
    }
    m_length = count;
    return S_OK;
}

void CBaseBuffer::Clear() {
    m_length = 0;
}

HRESULT CBaseBuffer::Swap(CBaseBuffer* other) {
    if (other == nullptr) {
        return E_POINTER;
    }
    // Each block stays with the functions of the heap it came from: a CBuffer and a
    // CHeapBuffer cannot trade blocks.
    if (other->m_freeFn != m_freeFn || other->m_reallocFn != m_reallocFn) {
        return E_INVALIDARG;
    }
    BYTE* buffer = m_buffer;
    const LONG length = m_length;
    const LONG capacity = m_capacity;
    m_buffer = other->m_buffer;
    m_length = other->m_length;
    m_capacity = other->m_capacity;
    other->m_buffer = buffer;
    other->m_length = length;
    other->m_capacity = capacity;
    return S_OK;
}

namespace {

void CrtFree(void* block) {
    std::free(block);
}

void* CrtRealloc(void* block, size_t size) {
    return std::realloc(block, size);
}

void ProcessHeapFree(void* block) {
    HeapFree(GetProcessHeap(), 0, block);
}

void* ProcessHeapRealloc(void* block, size_t size) {
    // HeapReAlloc, unlike realloc, needs an existing block, so the first allocation goes to
    // HeapAlloc.
    if (block == nullptr) {
        return HeapAlloc(GetProcessHeap(), 0, size);
    }
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

} // namespace

CBuffer::CBuffer() : CBaseBuffer(CrtFree, CrtRealloc) {}

CHeapBuffer::CHeapBuffer() : CBaseBuffer(ProcessHeapFree, ProcessHeapRealloc) {}

void* CHeapBuffer::operator new(size_t size) {
    void* object = HeapAlloc(GetProcessHeap(), 0, size);
    // This form of operator new must not return null, so failure leaves as an exception.
    if (object == nullptr) {
        throw std::bad_alloc();
    }
    return object;
}

void CHeapBuffer::operator delete(void* object) noexcept {
    if (object != nullptr) {
        HeapFree(GetProcessHeap(), 0, object);
    }
}
