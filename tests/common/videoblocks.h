// Video format blocks built byte by byte for the codec mapping tests, and a media type record
// over an exact-size heap copy of one (so that AddressSanitizer sees any read past cbFormat).
#pragma once

#include "codec/codecguids.h"
#include "codec/mediatyperecord.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace videotest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

inline Bytes Filler(size_t count, uint8_t first) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// A little-endian block under construction.
struct Block {
    Bytes bytes;

    Block& Put32(size_t offset, uint32_t value) {
        Grow(offset + 4);
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
        return *this;
    }
    Block& Put64(size_t offset, int64_t value) {
        Put32(offset, static_cast<uint32_t>(value));
        return Put32(offset + 4, static_cast<uint32_t>(static_cast<uint64_t>(value) >> 32));
    }
    Block& Put16(size_t offset, uint16_t value) {
        Grow(offset + 2);
        bytes[offset] = static_cast<uint8_t>(value);
        bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
        return *this;
    }
    Block& Append(const Bytes& tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return *this;
    }
    Block& Resize(size_t size) {
        bytes.resize(size, 0);
        return *this;
    }
    void Grow(size_t size) {
        if (bytes.size() < size) {
            bytes.resize(size, 0);
        }
    }
};

// The picture used unless a case says otherwise.
constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int64_t kAvg = 400000; // 25 frames per second

// VIDEOINFOHEADER (88 bytes) with its BITMAPINFOHEADER, then `tail`.
inline Block VideoInfo(const Bytes& tail = {}, int64_t avg = kAvg, int32_t height = kHeight) {
    Block b;
    b.Resize(88).Put64(40, avg).Put32(48, 40).Put32(52, kWidth);
    b.Put32(56, static_cast<uint32_t>(height));
    return b.Append(tail);
}

// VIDEOINFOHEADER2 (112 bytes), picture aspect ratio 16:9 (anamorphic: the picture is 4:3),
// then `tail`.
inline Block VideoInfo2(const Bytes& tail = {}, uint32_t aspectX = 16, uint32_t aspectY = 9) {
    Block b;
    b.Resize(112).Put64(40, kAvg).Put32(56, aspectX).Put32(60, aspectY).Put32(72, 40);
    b.Put32(76, kWidth).Put32(80, kHeight);
    return b.Append(tail);
}

// MPEG2VIDEOINFO: the VIDEOINFOHEADER2, then the MPEG-2 fields and the sequence header; at
// least the structure's 136 bytes.
inline Block Mpeg2VideoInfo(const Bytes& sequence, uint32_t profile = 100, uint32_t level = 40,
                            uint32_t flags = 4) {
    Block b = VideoInfo2();
    b.Resize(132).Put32(116, static_cast<uint32_t>(sequence.size()));
    b.Put32(120, profile).Put32(124, level).Put32(128, flags);
    b.Append(sequence);
    return b.Resize(b.bytes.size() < 136 ? 136 : b.bytes.size());
}

// MPEG1VIDEOINFO: the VIDEOINFOHEADER, then the start time code, cbSequenceHeader and the
// sequence header.
inline Block Mpeg1VideoInfo(const Bytes& sequence) {
    Block b = VideoInfo();
    b.Resize(96).Put32(92, static_cast<uint32_t>(sequence.size()));
    return b.Append(sequence);
}

// A media type record over an exact-size heap copy of a block.
class CTypeFixture {
public:
    CTypeFixture(REFGUID subtype, REFGUID format, const Bytes& block,
                 REFGUID major = CodecGuid::MEDIATYPE_Video) {
        MediaTypeInit(&m_type);
        m_type.majortype = major;
        m_type.subtype = subtype;
        m_type.formattype = format;
        if (!block.empty()) {
            m_type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(block.size()));
            std::memcpy(m_type.pbFormat, block.data(), block.size());
            m_type.cbFormat = static_cast<ULONG>(block.size());
        }
    }
    ~CTypeFixture() { MediaTypeFree(&m_type); }
    CTypeFixture(const CTypeFixture&) = delete;
    CTypeFixture& operator=(const CTypeFixture&) = delete;

    AM_MEDIA_TYPE m_type;
};

} // namespace videotest
