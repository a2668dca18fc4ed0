// The value elements: integers, floats, strings, binary data and Void padding. A value
// element is written only when it holds something (a set number, a non-empty string or
// byte array); Void is always written.
#pragma once

#include "mkv/mkvid.h"

#include <cstdint>
#include <string>

// Typed numeric value: Set stores the value and marks it present.
template <typename T, typename Derived> class CMkvVar : public CMkvID {
public:
    explicit CMkvVar(uint32_t id) : CMkvID(id, 0), m_value(), m_set(false) {}

    void Set(T value) {
        m_value = value;
        m_set = true;
    }

    T m_value;
    bool m_set;
};

class CMkvUInt : public CMkvVar<uint64_t, CMkvUInt> {
public:
    explicit CMkvUInt(uint32_t id) : CMkvVar(id) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
};

class CMkvInt : public CMkvVar<int64_t, CMkvInt> {
public:
    explicit CMkvInt(uint32_t id) : CMkvVar(id) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
};

// Always written as 4 bytes.
class CMkvFloat : public CMkvVar<float, CMkvFloat> {
public:
    explicit CMkvFloat(uint32_t id) : CMkvVar(id) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
};

// Always written as 8 bytes: a Duration in milliseconds stays exact to the millisecond for
// any time the file can hold.
class CMkvDouble : public CMkvVar<double, CMkvDouble> {
public:
    explicit CMkvDouble(uint32_t id) : CMkvVar(id) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
};

// String written byte for byte.
class CMkvANSI : public CMkvID {
public:
    explicit CMkvANSI(uint32_t id) : CMkvID(id, 0) {}
    CMkvANSI(const CMkvANSI& other);
    CMkvANSI& operator=(const CMkvANSI& other);

    // Replaces the text (null clears it). Throws CHResultError(E_OUTOFMEMORY).
    void Set(const char* text);

    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    std::string m_text;
};

// UTF-16 text written as UTF-8, up to its first NUL.
class CMkvUTF8 : public CMkvID {
public:
    explicit CMkvUTF8(uint32_t id) : CMkvID(id, 0) {}
    CMkvUTF8(const CMkvUTF8& other);
    CMkvUTF8& operator=(const CMkvUTF8& other);

    // Replaces the text (null clears it). Throws CHResultError(E_OUTOFMEMORY).
    void Set(const WCHAR* text);

    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    std::basic_string<WCHAR> m_text;
};

// An owned, growable byte array with a 32-bit count. Growth that cannot be satisfied throws
// CHResultError(E_OUTOFMEMORY) and leaves the array as it was.
class CMkvByteArray {
public:
    CMkvByteArray() = default;
    ~CMkvByteArray();
    CMkvByteArray(const CMkvByteArray& other);
    CMkvByteArray& operator=(const CMkvByteArray& other);

    // Sets the count to length; bytes kept up to the old count, new bytes are zero.
    void Resize(uint32_t length);
    // Replaces the contents with a copy of length bytes at data.
    void Assign(const void* data, uint32_t length);
    // Replaces the contents with length bytes for the caller to fill in (they are not
    // cleared), and returns them (null for 0).
    uint8_t* Allocate(uint32_t length);
    // Empties the array and frees its storage.
    void Free();

    uint8_t* Data() { return m_bytes; }
    const uint8_t* Data() const { return m_bytes; }
    uint32_t Length() const { return m_length; }
    bool Empty() const { return m_length == 0; }

private:
    uint8_t* m_bytes = nullptr;
    uint32_t m_length = 0;
};

// Binary element: the bytes as stored, in one write.
class CMkvBinary : public CMkvID {
public:
    explicit CMkvBinary(uint32_t id) : CMkvID(id, 0) {}

    // Replaces the bytes with a copy of length bytes at data. Throws on allocation failure.
    void Set(const void* data, uint32_t length) { m_data.Assign(data, length); }
    // Replaces the bytes with text and its terminating zero byte (how CodecID is held).
    void SetText(const char* text);

    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvByteArray m_data;
};

// Void padding: m_value payload bytes of 0x80.
class CMkvVoid : public CMkvID {
public:
    explicit CMkvVoid(uint64_t payloadSize, int32_t sizeLength = 0, uint32_t id = MkvId::Void)
        : CMkvID(id, sizeLength), m_value(payloadSize) {}

    uint64_t GetSize(bool includeHeader) const override;
    // Returns S_OK whatever the stream returns.
    HRESULT Write(IStream* stream) override;

    uint64_t m_value;
};
