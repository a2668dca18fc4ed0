// The bytes of a frame in memory of the multiplexer's own: a byte vector that does not clear
// what it grows by, since every byte is written right after (a rewrite of a large frame would
// otherwise pass over it once more only to zero it).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <typename T> class CUninitializedAllocator : public std::allocator<T> {
public:
    template <typename U> struct rebind { using other = CUninitializedAllocator<U>; };
    CUninitializedAllocator() = default;
    template <typename U> CUninitializedAllocator(const CUninitializedAllocator<U>&) noexcept {}
    // Growth leaves the new elements as they are; construction with a value copies it.
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using CFrameBytes = std::vector<uint8_t, CUninitializedAllocator<uint8_t>>;

// Makes `bytes` a copy of `length` bytes at `data`, with one memcpy: the allocator's own
// construct keeps the vector's assign and insert from copying in bulk, byte by byte instead.
inline void AssignFrameBytes(CFrameBytes& bytes, const uint8_t* data, size_t length) {
    bytes.resize(length);
    if (length > 0) {
        std::memcpy(bytes.data(), data, length);
    }
}
