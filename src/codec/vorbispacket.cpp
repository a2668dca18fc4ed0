#include "codec/vorbispacket.h"

#include <cstring>

namespace {

// Vorbis packs its fields from the lowest bit of each byte up.
uint32_t Bits(const BYTE* data, size_t at, unsigned count) {
    uint32_t value = 0;
    for (unsigned k = 0; k < count; ++k) {
        value |= static_cast<uint32_t>((data[(at + k) / 8] >> ((at + k) % 8)) & 1) << k;
    }
    return value;
}

// The bits needed for a value (ilog: 0 for 0).
uint32_t BitsFor(uint32_t value) {
    uint32_t bits = 0;
    for (; value != 0; value >>= 1) {
        ++bits;
    }
    return bits;
}

// One header's 7-byte start: its type and "vorbis".
bool IsHeader(const BYTE* data, size_t length, BYTE type) {
    return length >= 7 && data[0] == type && std::memcmp(data + 1, "vorbis", 6) == 0;
}

// Each mode is a block flag, a window type and a transform type of 16 bits (both 0), and a
// mapping of 8 bits (below 64): 41 bits.
constexpr size_t kModeBits = 41;

} // namespace

bool CVorbisPacketLengths::Init(const BYTE* codecPrivate, DWORD length) {
    m_modeLong.clear();
    m_previous = 0;
    // Xiph lacing: the packet count less one, the sizes of all but the last in runs of 255.
    if (codecPrivate == nullptr || length < 1 || codecPrivate[0] != 2) {
        return false;
    }
    size_t at = 1;
    size_t sizes[2] = {0, 0};
    for (size_t& size : sizes) {
        for (;;) {
            if (at >= length) {
                return false;
            }
            const BYTE b = codecPrivate[at++];
            size += b;
            if (b != 255) {
                break;
            }
        }
    }
    const size_t setupAt = at + sizes[0] + sizes[1];
    if (setupAt > length) {
        return false;
    }
    const BYTE* id = codecPrivate + at;
    const BYTE* setup = codecPrivate + setupAt;
    const size_t setupLength = length - setupAt;
    if (sizes[0] < 30 || !IsHeader(id, sizes[0], 1) || !IsHeader(setup, setupLength, 5)) {
        return false;
    }
    m_blockSizes[0] = 1u << (id[28] & 0x0F);
    m_blockSizes[1] = 1u << (id[28] >> 4);

    // The framing bit is the last one set; the modes end right before it, and the mode
    // count (6 bits, less one) stands before them. Walk back over whatever looks like a mode
    // and keep the longest run whose count agrees.
    size_t framing = setupLength * 8;
    while (framing > 0 && Bits(setup, framing - 1, 1) == 0) {
        --framing;
    }
    if (framing == 0) {
        return false;
    }
    const size_t modesEnd = framing - 1;
    size_t modes = 0;
    for (size_t count = 1; count <= 64 && modesEnd >= 7 * 8 + count * kModeBits + 6; ++count) {
        const size_t start = modesEnd - count * kModeBits;
        if (Bits(setup, start + 1, 16) != 0 || Bits(setup, start + 17, 16) != 0 ||
            Bits(setup, start + 33, 8) >= 64) {
            break;
        }
        if (Bits(setup, start - 6, 6) + 1 == count) {
            modes = count;
        }
    }
    if (modes == 0) {
        return false;
    }
    const size_t start = modesEnd - modes * kModeBits;
    for (size_t i = 0; i < modes; ++i) {
        m_modeLong.push_back(Bits(setup, start + i * kModeBits, 1) != 0);
    }
    m_modeBits = BitsFor(static_cast<uint32_t>(modes - 1));
    return true;
}

uint32_t CVorbisPacketLengths::Next(const BYTE* packet, DWORD length) {
    // An audio packet starts with a 0 bit, then its mode number.
    if (m_modeLong.empty() || packet == nullptr || length == 0 || (packet[0] & 1) != 0) {
        return 0;
    }
    const uint32_t mode = Bits(packet, 1, m_modeBits);
    if (mode >= m_modeLong.size()) {
        return 0;
    }
    const uint32_t size = m_blockSizes[m_modeLong[mode] ? 1 : 0];
    const uint32_t samples = m_previous == 0 ? 0 : (m_previous + size) / 4;
    m_previous = size;
    return samples;
}
