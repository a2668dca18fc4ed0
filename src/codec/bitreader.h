// Reads the syntax elements of one H.265 NAL unit payload, most significant bit first, with
// the emulation prevention bytes (00 00 03) taken out on the way. It never reads outside its
// range: once the range is used up every further bit is 0.
#pragma once

#include "platform/platform.h"

#include <cstdint>

class CBitReader {
public:
    // Reads [begin, end). An empty or reversed range starts out exhausted.
    CBitReader(const BYTE* begin, const BYTE* end);

    // One bit, 0 or 1.
    uint32_t ReadBit();
    // count bits as an unsigned number; 0 bits give 0. More than 32 may be asked for to skip
    // them: only the last 32 read stay in the result.
    uint32_t ReadBits(uint64_t count);
    // ue(v). A code of 32 or more leading zeros, which no valid element has, gives
    // 0xFFFFFFFF after consuming the whole code.
    uint32_t ReadUE();
    // se(v), saturated to the 32-bit range.
    int32_t ReadSE();

    // Whether the range is used up (every later bit is 0).
    bool IsExhausted() const { return m_exhausted; }
    // Bits handed out so far, the zero bits past the end included.
    uint64_t GetBitsRead() const { return m_bitsRead; }

private:
    void NextByte();

    const BYTE* m_position;
    const BYTE* m_end;
    int m_bit;     // next bit of *m_position, 7 down to 0; -1: move to the next byte first
    int m_zeroRun; // zero bytes just passed: 0, 1 or 2
    bool m_exhausted;
    uint64_t m_bitsRead;
};
