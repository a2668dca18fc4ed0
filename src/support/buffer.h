// Growable byte buffers with exact-fit growth, for data assembled outside the element tree
// (configuration records, parameter sets gathered across pieces, pending trace text).
#pragma once

#include "platform/platform.h"

#include <cstddef>

// A block, its used length and its capacity. The derived class picks the heap by passing
// its release and reallocation functions. Growth is exact: a block that must grow is
// reallocated to exactly the size needed. A failed allocation never changes the buffer.
class CBaseBuffer {
public:
    // Releases a block.
    typedef void (*FreeFunction)(void* block);
    // Resizes the block (a null block means a new one); returns null on failure, leaving
    // the old block valid.
    typedef void* (*ReallocFunction)(void* block, size_t size);

    CBaseBuffer(FreeFunction freeFn, ReallocFunction reallocFn);
    virtual ~CBaseBuffer();

    CBaseBuffer(const CBaseBuffer&) = delete;
    CBaseBuffer& operator=(const CBaseBuffer&) = delete;

    // Releases the block; length and capacity become 0.
    virtual void Free();
    // Ensures the capacity is at least `capacity`, growing to exactly that. Never shrinks.
    // Returns false if the reallocation fails (the buffer is unchanged).
    virtual bool Reserve(LONG capacity);

    // Appends `count` bytes from `data`. S_OK; E_OUTOFMEMORY if growth fails;
    // E_INVALIDARG for a negative count; E_POINTER for null data with a non-zero count.
    HRESULT Append(const void* data, LONG count);
    // Appends the bytes *data and *count describe, then sets *data to the buffer's block and
    // *count to its length, so the caller always holds everything appended so far. On
    // failure the buffer and both values are unchanged.
    HRESULT AppendAndGet(const BYTE** data, LONG* count);
    // Reserve(length + extra). E_INVALIDARG for a negative extra; E_OUTOFMEMORY if the
    // reservation fails.
    HRESULT ReserveMore(LONG extra);
    // Makes the content `count` bytes from `data`, or `count` zero bytes when data is null.
    // E_OUTOFMEMORY if the reservation fails; E_INVALIDARG for a negative count.
    HRESULT Assign(const void* data, LONG count);
    // Sets the length to 0 and keeps the block for reuse.
    void Clear();
    // Exchanges block, length and capacity with `other` (not the allocation functions).
    // E_POINTER if other is null; E_INVALIDARG if other allocates from another heap.
    HRESULT Swap(CBaseBuffer* other);

    BYTE* GetBuffer() const { return m_buffer; }
    LONG GetLength() const { return m_length; }
    LONG GetCapacity() const { return m_capacity; }

protected:
    BYTE* m_buffer;
    LONG m_length;
    LONG m_capacity;
    FreeFunction m_freeFn;
    ReallocFunction m_reallocFn;
};

// A buffer on the C runtime heap.
class CBuffer : public CBaseBuffer {
public:
    CBuffer();
};

// A buffer on the process heap. A CHeapBuffer created with new is itself allocated from the
// process heap too, so it can be shared where the C runtime heap is not the same.
class CHeapBuffer : public CBaseBuffer {
public:
    CHeapBuffer();

    static void* operator new(size_t size);
    static void operator delete(void* object) noexcept;
};
