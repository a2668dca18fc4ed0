/*
 * Turns single values into EBML elements: an ID, a size field and a payload of number, text or raw
 * bytes. GetSize and Write are a pair in each class, and both must derive the payload length in
 * the same way, because a size is announced ahead of the bytes it covers. The anonymous helpers
 * choose the shortest integer width, lay numbers out big-endian and add up header sizes. An
 * element holding nothing has size 0 and writes nothing, except Void, which has no such state.
 * Failed allocations surface as CHResultError, and CMkvByteArray owns malloc storage for the
 * binary element.
 */
#include "mkv/mkvvalues.h"

#include "support/error.h"
#include "support/utf8.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Fewest bytes that hold value, from 1 to 8; zero still takes one byte. For 256, the shift by 8
// leaves 1, so n becomes 2, and the shift by 16 leaves 0, which ends the loop.
int UIntLength(uint64_t value) {
    int n = 1;
    // The n < 8 test comes first because shifting a 64-bit value by 64 is undefined.
    while (n < 8 && (value >> (8 * n)) != 0) {
        ++n;
    }
    return n;
}

// Fewest bytes from which sign extension gives the value back.
int IntLength(int64_t value) {
    // Tries the two's complement range of each width in turn: 127 and -128 fit in one byte, while
    // 128 needs two, since 0x80 alone would read back as -128. Eight bytes is the fallback and is
    // not tested, which keeps the shifts below 63 bits.
    int n = 1;
    while (n < 8) {
        int64_t low = -(int64_t(1) << (8 * n - 1));
        int64_t high = (int64_t(1) << (8 * n - 1)) - 1;
        if (value >= low && value <= high) {
            break;
        }
        ++n;
    }
    return n;
}

// Writes the low count bytes of bits, big-endian, in one write.
HRESULT WriteNumber(IStream* stream, uint64_t bits, int count) {
    uint8_t bytes[8];
    for (int i = 0; i < count; ++i) {
        // The highest of the kept bytes goes first: 0x0102 with count 2 gives 01 02. Bytes above
        // count are dropped, so -2 with count 1 becomes FE, which IntLength has ensured is enough.
        // The buffer limits count to 8.
        bytes[i] = static_cast<uint8_t>(bits >> (8 * (count - 1 - i)));
    }
    return stream->Write(bytes, static_cast<ULONG>(count), nullptr);
}

// The bit pattern is copied with memcpy because reading a float through an integer pointer would
// break the aliasing rules. 1.0f gives 0x3F800000.
uint32_t FloatBits(float value) {
    uint32_t bits;
    static_assert(sizeof(bits) == sizeof(value), "float is 32 bits");
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

uint64_t DoubleBits(double value) {
    uint64_t bits;
    static_assert(sizeof(bits) == sizeof(value), "double is 64 bits");
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

// GetSize of a leaf: payload, plus ID and a size field of at least minBytes bytes.
uint64_t LeafSize(uint32_t id, uint64_t payload, bool includeHeader, int32_t minBytes) {
    // With the header, a two-byte ID and the value 300 make 2 payload bytes + 2 ID bytes + 1 size
    // byte = 5.
    if (!includeHeader) {
        return payload;
    }
    return payload + static_cast<uint64_t>(CMkvID::IdLength(id)) +
           static_cast<uint64_t>(CMkvLength::EncodedLength(payload, minBytes));
}

// Has to agree with the length of the conversion made in CMkvUTF8::Write, since enclosing elements
// announce their size from this number.
uint64_t Utf8PayloadLength(const std::basic_string<WCHAR>& text) {
    return Utf8Length(text.data(), text.size());
}

// Text assignment for the text elements: running out of memory is reported the way the
// element model reports it, as an HRESULT error.
template <class Text> void CopyText(Text& to, const Text& from) {
    try {
        to = from;
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}

// A null text empties the element.
template <class Text, class Char> void SetText(Text& to, const Char* text) {
    try {
        if (text) {
            to.assign(text);
        } else {
            to.clear();
        }
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}

} // namespace

// Presence depends on m_set and not on the value, so a number set to 0 still takes up an element
// with one payload byte.
uint64_t CMkvUInt::GetSize(bool includeHeader) const {
    if (!m_set) {
        return 0;
    }
    uint64_t payload = static_cast<uint64_t>(UIntLength(m_value));
    return LeafSize(m_id, payload, includeHeader, 0);
}

HRESULT CMkvUInt::Write(IStream* stream) {
    // Writing nothing is a success here, and matches the size of 0 that GetSize reports for an
    // unset number.
    if (!m_set) {
        return S_OK;
    }
    int n = UIntLength(m_value);
    WriteHeader(stream, static_cast<uint64_t>(n), 0);
    return WriteNumber(stream, m_value, n);
}

uint64_t CMkvInt::GetSize(bool includeHeader) const {
    if (!m_set) {
        return 0;
    }
    uint64_t payload = static_cast<uint64_t>(IntLength(m_value));
    return LeafSize(m_id, payload, includeHeader, 0);
}

HRESULT CMkvInt::Write(IStream* stream) {
    if (!m_set) {
        return S_OK;
    }
    int n = IntLength(m_value);
    WriteHeader(stream, static_cast<uint64_t>(n), 0);
    return WriteNumber(stream, static_cast<uint64_t>(m_value), n);
}

// The payload width is fixed, so only the size field can vary: m_sizeLength is its least width,
// where the integer elements pass 0.
uint64_t CMkvFloat::GetSize(bool includeHeader) const {
    if (!m_set) {
        return 0;
    }
    return LeafSize(m_id, uint64_t(4), includeHeader, m_sizeLength);
}

HRESULT CMkvFloat::Write(IStream* stream) {
    if (!m_set) {
        return S_OK;
    }
    WriteHeader(stream, 4, m_sizeLength);
    return WriteNumber(stream, FloatBits(m_value), 4);
}

uint64_t CMkvDouble::GetSize(bool includeHeader) const {
    if (!m_set) {
        return 0;
    }
    return LeafSize(m_id, uint64_t(8), includeHeader, m_sizeLength);
}

HRESULT CMkvDouble::Write(IStream* stream) {
    if (!m_set) {
        return S_OK;
    }
    WriteHeader(stream, 8, m_sizeLength);
    return WriteNumber(stream, DoubleBits(m_value), 8);
}

CMkvANSI::CMkvANSI(const CMkvANSI& other) : CMkvID(other) {
    CopyText(m_text, other.m_text);
}

CMkvANSI& CMkvANSI::operator=(const CMkvANSI& other) {
    if (this != &other) {
        // The text is copied before the base part, because only the text can run out of memory
        // here; if it does, the element's ID and size width have not yet changed.
        CopyText(m_text, other.m_text);
        CMkvID::operator=(other);
    }
    return *this;
}

void CMkvANSI::Set(const char* text) {
    SetText(m_text, text);
}

uint64_t CMkvANSI::GetSize(bool includeHeader) const {
    if (m_text.empty()) {
        return 0;
    }
    uint64_t payload = m_text.size();
    return LeafSize(m_id, payload, includeHeader, m_sizeLength);
}

HRESULT CMkvANSI::Write(IStream* stream) {
    if (m_text.empty()) {
        return S_OK;
    }
    WriteHeader(stream, m_text.size(), m_sizeLength);
    return stream->Write(m_text.data(), static_cast<ULONG>(m_text.size()), nullptr);
}

CMkvUTF8::CMkvUTF8(const CMkvUTF8& other) : CMkvID(other) {
    CopyText(m_text, other.m_text);
}

CMkvUTF8& CMkvUTF8::operator=(const CMkvUTF8& other) {
    if (this != &other) {
        CopyText(m_text, other.m_text);
        CMkvID::operator=(other);
    }
    return *this;
}

void CMkvUTF8::Set(const WCHAR* text) {
    SetText(m_text, text);
}

// Emptiness is judged on the UTF-16 text, not on the payload. Text that begins with a NUL
// therefore counts as a header with a payload of 0 bytes.
uint64_t CMkvUTF8::GetSize(bool includeHeader) const {
    if (m_text.empty()) {
        return 0;
    }
    uint64_t payload = Utf8PayloadLength(m_text);
    return LeafSize(m_id, payload, includeHeader, m_sizeLength);
}

HRESULT CMkvUTF8::Write(IStream* stream) {
    if (m_text.empty()) {
        return S_OK;
    }
    // Converted before the header is written, both to learn the byte count and so that running out
    // of memory leaves nothing of this element in the stream.
    std::string utf8;
    try {
        utf8 = Utf16ToUtf8(m_text.data(), m_text.size());
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
    WriteHeader(stream, utf8.size(), m_sizeLength);
    if (utf8.empty()) {
        // Text that starts with a NUL: the element stays, empty, as GetSize announced.
        return S_OK;
    }
    return stream->Write(utf8.data(), static_cast<ULONG>(utf8.size()), nullptr);
}

CMkvByteArray::~CMkvByteArray() {
    std::free(m_bytes);
}

// The member initializers have already made the array empty, so Assign finds a null pointer to
// free.
CMkvByteArray::CMkvByteArray(const CMkvByteArray& other) {
    Assign(other.m_bytes, other.m_length);
}

CMkvByteArray& CMkvByteArray::operator=(const CMkvByteArray& other) {
    if (this != &other) {
        Assign(other.m_bytes, other.m_length);
    }
    return *this;
}

void CMkvByteArray::Resize(uint32_t length) {
    if (length == m_length) {
        return;
    }
    if (length == 0) {
        Free();
        return;
    }
    // realloc leaves the old block valid when it fails, so the result is kept apart until it has
    // been checked. From an empty array, m_bytes is null and the call acts as malloc.
    void* grown = std::realloc(m_bytes, length);
    if (!grown) {
        throw CHResultError(E_OUTOFMEMORY);
    }
    m_bytes = static_cast<uint8_t*>(grown);
    if (length > m_length) {
        // Only the added tail is cleared: growing from 3 to 5 bytes zeroes bytes 3 and 4.
        std::memset(m_bytes + m_length, 0, length - m_length);
    }
    m_length = length;
}

void CMkvByteArray::Assign(const void* data, uint32_t length) {
    // Tested before data, so a null pointer with length 0 is a valid way to empty the array.
    if (length == 0) {
        Free();
        return;
    }
    if (!data) {
        throw CHResultError(E_INVALIDARG);
    }
    // Copy into fresh storage first: data may point into this array, and a failure must
    // leave the old contents in place.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
    if (!copy) {
        throw CHResultError(E_OUTOFMEMORY);
    }
    std::memcpy(copy, data, length);
    std::free(m_bytes);
    m_bytes = copy;
    m_length = length;
}

uint8_t* CMkvByteArray::Allocate(uint32_t length) {
    if (length == 0) {
        Free();
        return nullptr;
    }
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(length));
    if (!bytes) {
        throw CHResultError(E_OUTOFMEMORY);
    }
    // The old block is released only after the new one exists, so a failed allocation keeps the
    // previous contents. Pointers obtained earlier from Data are invalid from here on.
    std::free(m_bytes);
    m_bytes = bytes;
    m_length = length;
    return m_bytes;
}

void CMkvByteArray::Free() {
    std::free(m_bytes);
    m_bytes = nullptr;
    m_length = 0;
}

void CMkvBinary::SetText(const char* text) {
    if (!text) {
        m_data.Free();
        return;
    }
    // The terminating zero is part of the payload: "abc" stores 4 bytes. An empty string stores 1
    // byte and so still yields an element, whereas null yields none.
    m_data.Assign(text, static_cast<uint32_t>(std::strlen(text) + 1));
}

uint64_t CMkvBinary::GetSize(bool includeHeader) const {
    if (m_data.Empty()) {
        return 0;
    }
    uint64_t payload = m_data.Length();
    return LeafSize(m_id, payload, includeHeader, m_sizeLength);
}

HRESULT CMkvBinary::Write(IStream* stream) {
    if (m_data.Empty()) {
        return S_OK;
    }
    WriteHeader(stream, m_data.Length(), m_sizeLength);
    return stream->Write(m_data.Data(), m_data.Length(), nullptr);
}

// No test for emptiness: a payload of 0 still costs the ID and the size field, which lets Void
// fill a gap just as small as its header.
uint64_t CMkvVoid::GetSize(bool includeHeader) const {
    return LeafSize(m_id, m_value, includeHeader, m_sizeLength);
}

HRESULT CMkvVoid::Write(IStream* stream) {
    WriteHeader(stream, m_value, m_sizeLength);
    uint8_t fill[64];
    std::memset(fill, 0x80, sizeof(fill));
    uint64_t left = m_value;
    while (left > 0) {
        // Goes out in pieces of at most 64 bytes, so that large padding needs no large buffer: 150
        // bytes are written as 64, 64 and 22.
        ULONG chunk = left < sizeof(fill) ? static_cast<ULONG>(left) : ULONG(sizeof(fill));
        stream->Write(fill, chunk, nullptr);
        left -= chunk;
    }
    return S_OK;
}
