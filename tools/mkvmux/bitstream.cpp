/*
 * Turns length-prefixed codec data into plain byte runs, chiefly NAL units behind four-byte start
 * codes. The two configuration readers share one loop over 16-bit lengths, and every unit that is
 * copied out goes through the same append helper, while the in-place variant overwrites the
 * lengths where they stand. The functions share no state: each walks its input with a position
 * that is checked against the size before bytes are read. The readers return false on malformed
 * input, and an output may by then hold what was converted before the fault.
 */
#include "bitstream.h"

#include "codec/startcodescan.h"

#include <cstring>

namespace mkvmux {

namespace {

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// The unit must not lie inside *out, since the insert may move that storage. A size of 0 appends a
// bare start code.
void AppendNal(Bytes* out, const uint8_t* nal, size_t size) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    out->insert(out->end(), nal, nal + size);
}

// Reads count NAL units, each behind a 16-bit length, starting at *pos.
bool CopyLengthPrefixed16(const uint8_t* data, size_t size, size_t* pos, size_t count,
                          Bytes* annexB) {
    // On success *pos is left just after the last unit, so the caller can read its next field
    // there; a count of 0 succeeds and moves nothing.
    for (size_t i = 0; i < count; ++i) {
        if (*pos + 2 > size) {
            return false;
        }
        const size_t length = (static_cast<size_t>(data[*pos]) << 8) | data[*pos + 1];
        *pos += 2;
        if (*pos + length > size) {
            return false;
        }
        AppendNal(annexB, data + *pos, length);
        *pos += length;
    }
    return true;
}

} // namespace

bool AvcConfigToAnnexB(const uint8_t* data, size_t size, Bytes* annexB, int* lengthSize) {
    annexB->clear();
    // Seven bytes cover the fixed fields up to the first count at index 5, so the reads below need
    // no further check.
    if (size < 7 || data[0] != 1) {
        return false;
    }
    *lengthSize = (data[4] & 3) + 1;
    size_t pos = 5;
    // The count is the low five bits, so 0xE1 means one unit. Arguments are evaluated before the
    // call begins, so the callee already sees pos as 6.
    if (!CopyLengthPrefixed16(data, size, &pos, data[pos++] & 0x1f, annexB)) {
        return false;
    }
    // The first list may end exactly at the end of the record, which leaves no byte for the second
    // count.
    if (pos >= size) {
        return false;
    }
    return CopyLengthPrefixed16(data, size, &pos, data[pos++], annexB);
}

bool HevcConfigToAnnexB(const uint8_t* data, size_t size, Bytes* annexB, int* lengthSize) {
    annexB->clear();
    if (size < 23 || data[0] != 1) {
        return false;
    }
    *lengthSize = (data[21] & 3) + 1;
    const size_t arrays = data[22];
    size_t pos = 23;
    for (size_t a = 0; a < arrays; ++a) {
        if (pos + 3 > size) {
            return false;
        }
        // The array's first byte is skipped, so units are appended in record order whatever it
        // says.
        const size_t count = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (!CopyLengthPrefixed16(data, size, &pos, count, annexB)) {
            return false;
        }
    }
    return true;
}

// lengthSize must be at least 1, or an empty field would never move pos. Empty input succeeds with
// empty output.
bool LengthPrefixedToAnnexB(const uint8_t* data, size_t size, int lengthSize, Bytes* out) {
    out->clear();
    out->reserve(size + 16);
    size_t pos = 0;
    while (pos < size) {
        if (pos + static_cast<size_t>(lengthSize) > size) {
            return false;
        }
        size_t length = 0;
        for (int i = 0; i < lengthSize; ++i) {
            length = (length << 8) | data[pos + i];
        }
        pos += lengthSize;
        // Comparing with what is left, rather than adding length to pos, cannot wrap around.
        if (length > size - pos) {
            return false;
        }
        AppendNal(out, data + pos, length);
        pos += length;
    }
    return true;
}

// Works only because a four-byte length and the start code take the same room, so no payload
// moves. For 00 00 00 02 AA BB 00 00 00 01 CC, pos goes 0, 6, 11.
bool LengthPrefixedToAnnexBInPlace(uint8_t* data, size_t size) {
    // Check the whole chain first, so that a malformed packet is left as it was.
    size_t pos = 0;
    while (pos < size) {
        if (size - pos < 4) {
            return false;
        }
        const size_t length = (static_cast<size_t>(data[pos]) << 24) |
                              (static_cast<size_t>(data[pos + 1]) << 16) |
                              (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
        if (length > size - pos - 4) {
            return false;
        }
        pos += 4 + length;
    }
    pos = 0;
    while (pos < size) {
        // The length has to be read before the start code overwrites it; the first pass has
        // already checked its bounds.
        const size_t length = (static_cast<size_t>(data[pos]) << 24) |
                              (static_cast<size_t>(data[pos + 1]) << 16) |
                              (static_cast<size_t>(data[pos + 2]) << 8) | data[pos + 3];
        std::memcpy(data + pos, kStartCode, 4);
        pos += 4 + length;
    }
    return true;
}

size_t NextStartCodeEnd(const uint8_t* data, size_t size, size_t from) {
    // Any whole code counts, however close to the end.
    const size_t q = ScanStartCode(data, size, from, size);
    // A code that ends exactly at the end also gives size, so callers looping while the position
    // is below size stop there.
    return q < size ? q + 3 : size;
}

Bytes WithLongStartCodes(const uint8_t* data, size_t size) {
    Bytes out;
    out.reserve(size + 64);
    // Returning true keeps the walk going to the last unit.
    ForEachNalUnit(data, size, [&](const uint8_t* nal, size_t length) {
        AppendNal(&out, nal, length);
        return true;
    });
    return out;
}

bool SplitXiphHeaders(const uint8_t* data, size_t size, Bytes packets[3]) {
    // A first byte of 0 is taken as the high half of a 16-bit length, so this form needs a first
    // packet of 30 to 255 bytes. Xiph lacing starts with 2 instead, the packet count less one.
    if (size >= 6 && data[0] == 0 && data[1] >= 0x1E) {
        // Three packets, each behind a 16-bit big-endian length.
        size_t pos = 0;
        for (int i = 0; i < 3; ++i) {
            if (pos + 2 > size) {
                return false;
            }
            const size_t length = (static_cast<size_t>(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            if (length > size - pos) {
                return false;
            }
            packets[i].assign(data + pos, data + pos + length);
            pos += length;
        }
        return true;
    }
    if (size < 3 || data[0] != 2) {
        return false;
    }
    size_t pos = 1;
    size_t lengths[2] = {0, 0};
    for (size_t& length : lengths) {
        // Each 0xFF adds 255 and continues the length, and the first smaller byte ends it: FF FF
        // 0A is 520, and exactly 255 is FF 00.
        while (pos < size && data[pos] == 0xFF) {
            length += 0xFF;
            ++pos;
        }
        if (pos >= size) {
            return false;
        }
        length += data[pos++];
    }
    // The first test must come first: it keeps the subtraction in the second from wrapping.
    if (lengths[0] > size - pos || lengths[1] > size - pos - lengths[0]) {
        return false;
    }
    packets[0].assign(data + pos, data + pos + lengths[0]);
    pos += lengths[0];
    packets[1].assign(data + pos, data + pos + lengths[1]);
    pos += lengths[1];
    // The last packet has no stored length and takes all the remaining bytes.
    packets[2].assign(data + pos, data + size);
    return true;
}

void PutLe16(Bytes* out, uint32_t value) {
    out->push_back(static_cast<uint8_t>(value));
    out->push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(Bytes* out, uint32_t value) {
    // The low half goes first, so 0x12345678 is written as 78 56 34 12.
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

} // namespace mkvmux

namespace mkvmux {

bool MovTextToUtf8(const uint8_t* data, size_t size, Bytes* out) {
    out->clear();
    if (size < 2) {
        return false;
    }
    const size_t length = (static_cast<size_t>(data[0]) << 8) | data[1];
    if (length > size - 2) {
        return false;
    }
    const uint8_t* text = data + 2;
    // The length test guards the two mark reads; an empty text ends here too, as a success with
    // empty output.
    if (length < 2 || text[0] != 0xFE || text[1] != 0xFF) {
        out->assign(text, text + length);
        return true;
    }
    // UTF-16, big-endian: each code point as UTF-8; a lone surrogate becomes U+FFFD.
    for (size_t i = 2; i + 1 < length; i += 2) {
        uint32_t code = (static_cast<uint32_t>(text[i]) << 8) | text[i + 1];
        // The bound on i + 3 keeps the second half inside the text. If that unit is no low
        // surrogate, i stays put and the next round reads it by itself.
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < length) {
            const uint32_t low = (static_cast<uint32_t>(text[i + 2]) << 8) | text[i + 3];
            if (low >= 0xDC00 && low < 0xE000) {
                // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        // A joined pair is at least 0x10000 by now, so only unpaired halves match.
        if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        if (code < 0x80) {
            out->push_back(static_cast<uint8_t>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<uint8_t>(0xC0 | (code >> 6)));
            out->push_back(static_cast<uint8_t>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out->push_back(static_cast<uint8_t>(0xE0 | (code >> 12)));
            out->push_back(static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<uint8_t>(0x80 | (code & 0x3F)));
        } else {
            // 0x1F600 comes out as F0 9F 98 80.
            out->push_back(static_cast<uint8_t>(0xF0 | (code >> 18)));
            out->push_back(static_cast<uint8_t>(0x80 | ((code >> 12) & 0x3F)));
            out->push_back(static_cast<uint8_t>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<uint8_t>(0x80 | (code & 0x3F)));
        }
    }
    return true;
}

} // namespace mkvmux
