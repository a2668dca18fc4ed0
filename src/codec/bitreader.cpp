#include "codec/bitreader.h"

CBitReader::CBitReader(const BYTE* begin, const BYTE* end)
    : m_position(begin), m_end(end), m_bit(7), m_zeroRun(0),
      m_exhausted(begin == nullptr || end == nullptr || begin >= end), m_bitsRead(0) {
    // The first byte counts towards a zero run too, so that a payload that starts with
    // 00 00 03 loses its emulation prevention byte like any other.
    if (!m_exhausted && *m_position == 0) {
        m_zeroRun = 1;
    }
}

void CBitReader::NextByte() {
    m_bit = 7;
    if (m_exhausted) {
        return;
    }
    ++m_position;
    if (m_position >= m_end) {
        m_exhausted = true;
        m_zeroRun = 0;
        return;
    }
    const BYTE b = *m_position;
    if (b == 0 && m_zeroRun < 2) {
        ++m_zeroRun;
    } else if (b == 3 && m_zeroRun == 2) {
        // Emulation prevention: skip the 03; the byte after it is data whatever its value.
        ++m_position;
        if (m_position >= m_end) {
            m_exhausted = true;
            m_zeroRun = 0;
            return;
        }
        m_zeroRun = *m_position == 0 ? 1 : 0;
    } else {
        m_zeroRun = 0;
    }
}

uint32_t CBitReader::ReadBit() {
    if (m_bit < 0) {
        NextByte();
    }
    ++m_bitsRead;
    if (m_exhausted) {
        return 0;
    }
    const uint32_t bit = (*m_position >> m_bit) & 1u;
    --m_bit;
    return bit;
}

uint32_t CBitReader::ReadBits(uint64_t count) {
    uint32_t value = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (m_exhausted) {
            // The rest are zero bits; account for them without walking through them, since
            // a count taken from a damaged stream can be huge.
            const uint64_t rest = count - i;
            m_bitsRead += rest;
            value = rest >= 32 ? 0 : value << rest;
            break;
        }
        value = (value << 1) | ReadBit();
    }
    return value;
}

uint32_t CBitReader::ReadUE() {
    uint64_t zeros = 0;
    for (;;) {
        if (ReadBit() != 0 || m_exhausted) {
            break;
        }
        ++zeros;
    }
    const uint32_t suffix = ReadBits(zeros);
    if (zeros >= 32) {
        return 0xFFFFFFFFu;
    }
    return ((uint32_t{1} << zeros) - 1) + suffix;
}

int32_t CBitReader::ReadSE() {
    const uint32_t code = ReadUE();
    const int64_t magnitude = (static_cast<int64_t>(code) + 1) / 2;
    const int64_t value = (code & 1u) != 0 ? magnitude : -magnitude;
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}
