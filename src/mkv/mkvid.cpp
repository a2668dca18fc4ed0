/*
 * Turns element IDs and numbers into EBML bytes and writes them to a stream. Each encoded form has
 * a matching function that only counts its bytes, so a size can be worked out before anything is
 * written; the two must agree, because size fields are built from the counts. Bytes are gathered
 * in a small local buffer and go out in one stream write.
 */
#include "mkv/mkvid.h"

namespace {

// Largest value a k-byte field holds; the all-ones value of each length is reserved.
uint64_t MaxValueForLength(int k) {
    // For one byte this gives 126: 127 would set all seven value bits, so it moves to two bytes
    // and is encoded as 40 7F.
    return (1ull << (7 * k)) - 2;
}

// An element without an ID (count 0) makes no call at all.
void WriteBytes(IStream* stream, const uint8_t* bytes, int count, HRESULT* result) {
    HRESULT hr = count > 0 ? stream->Write(bytes, static_cast<ULONG>(count), nullptr) : S_OK;
    if (result) {
        *result = hr;
    }
}

// ID bytes big-endian without leading zero bytes, the first byte carrying the length
// marker. Returns the count.
int EncodeId(uint32_t id, uint8_t* out) {
    int n = CMkvID::IdLength(id);
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(id >> (8 * (n - 1 - i)));
    }
    // With a count of 0 there is no first byte to mark, and the shift would be negative.
    if (n > 0) {
        uint8_t marker = static_cast<uint8_t>(0x80u >> (n - 1));
        out[0] = static_cast<uint8_t>((out[0] & (marker - 1)) | marker);
    }
    return n;
}

} // namespace

int CMkvID::IdLength(uint32_t id) {
    if (id == 0) {
        return 0;
    }
    if (id <= 0xFF) {
        return 1;
    }
    if (id <= 0xFFFF) {
        return 2;
    }
    if (id <= 0xFFFFFF) {
        return 3;
    }
    return 4;
}

uint64_t CMkvID::GetSize(bool) const {
    return static_cast<uint64_t>(IdLength(m_id));
}

HRESULT CMkvID::Write(IStream* stream) {
    uint8_t bytes[4];
    int n = EncodeId(m_id, bytes);
    HRESULT hr = S_OK;
    WriteBytes(stream, bytes, n, &hr);
    return hr;
}

uint64_t CMkvID::GetHeaderSize(uint64_t payloadSize) const {
    return static_cast<uint64_t>(IdLength(m_id) +
                                 CMkvLength::EncodedLength(payloadSize, m_sizeLength));
}

void CMkvID::WriteHeader(IStream* stream, uint64_t payloadSize, int32_t minBytes) const {
    // Room for four ID bytes and eight size bytes. GetHeaderSize counts with m_sizeLength, so
    // minBytes must be that same value for count and output to agree.
    uint8_t bytes[12];
    int n = EncodeId(m_id, bytes);
    n += CMkvLength::Encode(payloadSize, minBytes, bytes + n);
    WriteBytes(stream, bytes, n, nullptr);
}

int CMkvLength::EncodedLength(uint64_t value, int32_t minBytes) {
    int n;
    if (value == UNKNOWN_SIZE) {
        n = 8;
    } else {
        n = 1;
        while (n < 8 && value > MaxValueForLength(n)) {
            ++n;
        }
    }
    // A minimum only lengthens the field: 5 with a minimum of 2 becomes 40 05.
    if (minBytes > n) {
        n = minBytes > 8 ? 8 : minBytes;
    }
    return n;
}

int CMkvLength::Encode(uint64_t value, int32_t minBytes, uint8_t* out) {
    int n = EncodedLength(value, minBytes);
    for (int i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(value >> (8 * (n - 1 - i)));
    }
    uint8_t marker = static_cast<uint8_t>(0x80u >> (n - 1));
    out[0] = static_cast<uint8_t>((out[0] & (marker - 1)) | marker);
    return n;
}

uint64_t CMkvLength::GetSize(bool) const {
    return static_cast<uint64_t>(EncodedLength(m_value, m_minBytes));
}

HRESULT CMkvLength::Write(IStream* stream) {
    uint8_t bytes[8];
    int n = Encode(m_value, m_minBytes, bytes);
    HRESULT hr = S_OK;
    WriteBytes(stream, bytes, n, &hr);
    return hr;
}
