// Audio and subtitle format blocks built byte by byte for the codec mapping tests, and a media
// type record over an exact-size heap copy of one (so that AddressSanitizer sees any read past
// cbFormat).
#pragma once

#include "common/hex.h"

#include "codec/codecguids.h"
#include "mkv/mkvmasters.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace audiotest {

// A media type record over its own exact-size copy of a block.
class CRecord {
public:
    CRecord(const GUID& major, const GUID& subtype, const GUID& format, const Bytes& block,
            bool nullBlock = false) {
        std::memset(&m_type, 0, sizeof(m_type));
        m_type.majortype = major;
        m_type.subtype = subtype;
        m_type.formattype = format;
        m_type.cbFormat = static_cast<ULONG>(block.size());
        if (!block.empty() && !nullBlock) {
            m_type.pbFormat = static_cast<BYTE*>(std::malloc(block.size()));
            std::memcpy(m_type.pbFormat, block.data(), block.size());
        }
    }
    ~CRecord() { std::free(m_type.pbFormat); }
    CRecord(const CRecord&) = delete;
    CRecord& operator=(const CRecord&) = delete;
    const AM_MEDIA_TYPE& Type() const { return m_type; }

private:
    AM_MEDIA_TYPE m_type;
};

inline void PutLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// A WAVEFORMATEX with cbSize = extra.size(), followed by extra.
inline Bytes Wfx(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 const Bytes& extra = {}) {
    // Sized for everything at once: GCC 12 at -O3 reports a false array-bounds error inside
    // vector::insert on a growing vector.
    Bytes b(18 + extra.size());
    PutLe16(b, 0, tag);
    PutLe16(b, 2, channels);
    PutLe32(b, 4, rate);
    PutLe32(b, 8, rate * channels * bits / 8);
    PutLe16(b, 12, static_cast<uint16_t>(channels * bits / 8));
    PutLe16(b, 14, bits);
    PutLe16(b, 16, static_cast<uint16_t>(extra.size()));
    std::copy(extra.begin(), extra.end(), b.begin() + 18);
    return b;
}

inline Bytes WithCbSize(Bytes b, uint16_t cbSize) {
    PutLe16(b, 16, cbSize);
    return b;
}

inline Bytes Sequence(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(first + i);
    }
    return b;
}

// The 22 bytes of an MPEG1WAVEFORMAT after its WAVEFORMATEX, fwHeadLayer first.
inline Bytes MpegExtra(uint16_t layer) {
    Bytes b = Sequence(22, 0x10);
    PutLe16(b, 0, layer);
    return b;
}

inline Bytes VorbisPlain(uint16_t channels, int32_t rate) {
    Bytes b(16, 0xEE); // fields after the rate are not read
    PutLe16(b, 0, channels);
    PutLe16(b, 2, 0);
    PutLe32(b, 4, static_cast<uint32_t>(rate));
    return b;
}

inline std::string CodecIdOf(const CMkvTrackEntry& entry) {
    const CMkvByteArray& id = entry.m_codecID.m_data;
    if (id.Empty()) {
        return "(unset)";
    }
    EXPECT_EQ(id.Data()[id.Length() - 1], 0) << "codec ID stored with its terminating zero";
    return std::string(reinterpret_cast<const char*>(id.Data()), id.Length() - 1);
}

inline const GUID kAnySubtype = CodecGuid::FourccSubtype("abcd");

// Subtitle format block: codec data offset, language (4 bytes), name (UTF-16), codec data.
inline Bytes SubtitleBlock(uint32_t offset, const char* language, const std::u16string& name,
                           const Bytes& tail = {}, bool terminateName = true) {
    Bytes b(8, 0);
    PutLe32(b, 0, offset);
    for (size_t i = 0; i < 4 && language[i] != 0; ++i) {
        b[4 + i] = static_cast<uint8_t>(language[i]);
    }
    for (char16_t ch : name) {
        b.push_back(static_cast<uint8_t>(ch));
        b.push_back(static_cast<uint8_t>(ch >> 8));
    }
    if (terminateName) {
        b.push_back(0);
        b.push_back(0);
    }
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

} // namespace audiotest
