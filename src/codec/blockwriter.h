// Writes a little-endian format block field by field at its published offsets, so the bytes
// are the same whatever the compiler's structure layout and byte order.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <cstring>

class CBlockWriter {
public:
    // A zero-filled block of `size` bytes from CoTaskMemAlloc, as format blocks are
    // allocated; Data() is null when it could not be allocated. The writer frees the block
    // unless it is taken with Release().
    explicit CBlockWriter(size_t size)
        : m_data(static_cast<BYTE*>(CoTaskMemAlloc(size == 0 ? 1 : size))), m_size(size) {
        if (m_data != nullptr) {
            std::memset(m_data, 0, m_size);
        }
    }
    ~CBlockWriter() { CoTaskMemFree(m_data); }
    CBlockWriter(const CBlockWriter&) = delete;
    CBlockWriter& operator=(const CBlockWriter&) = delete;

    BYTE* Data() const { return m_data; }
    size_t Size() const { return m_size; }
    // Hands the block to the caller, who frees it with CoTaskMemFree.
    BYTE* Release() {
        BYTE* data = m_data;
        m_data = nullptr;
        return data;
    }

    // Every write must lie inside the block; a write past its end is a fault of the caller
    // and is dropped rather than overrunning the block.
    void U16(size_t at, uint32_t value) { Put(at, value, 2); }
    void U32(size_t at, uint32_t value) { Put(at, value, 4); }
    void U64(size_t at, uint64_t value) { Put(at, value, 8); }
    void Guid(size_t at, const GUID& value) {
        U32(at, value.Data1);
        U16(at + 4, value.Data2);
        U16(at + 6, value.Data3);
        Bytes(at + 8, value.Data4, sizeof(value.Data4));
    }
    void Bytes(size_t at, const BYTE* data, size_t length) {
        if (length != 0 && Fits(at, length)) {
            std::memcpy(m_data + at, data, length);
        }
    }

private:
    bool Fits(size_t at, size_t length) const {
        return m_data != nullptr && at <= m_size && length <= m_size - at;
    }
    void Put(size_t at, uint64_t value, size_t length) {
        if (!Fits(at, length)) {
            return;
        }
        for (size_t i = 0; i < length; ++i) {
            m_data[at + i] = static_cast<BYTE>(value >> (8 * i));
        }
    }

    BYTE* m_data;
    size_t m_size;
};
