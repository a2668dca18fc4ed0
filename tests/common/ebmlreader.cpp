/*
 * Decodes EBML, the element format beneath Matroska, from a byte vector. ReadElementAt parses one
 * header and checks it against the given end; ReadElements steps from each element's end to the
 * next, and ReadChildren does so within a parent's payload. The value readers rely on those
 * checks, so an element must be passed with the same bytes it was read from. Offsets count from
 * the start of the vector at every depth.
 */
#include "common/ebmlreader.h"

#include <cstring>

namespace {

// Length of a variable-length field from its first byte (0 for 0x00, which no field has).
int FieldLength(uint8_t first) {
    // The position of the first set bit gives the length: 0x81 is 1 byte long, 0x42 is 2 and 0x1A
    // is 4.
    for (int n = 1; n <= 8; ++n) {
        if (first & (0x80 >> (n - 1))) {
            return n;
        }
    }
    return 0;
}

// The result holds 8 bytes; with a larger count the leading ones would be shifted out.
uint64_t BigEndian(const Bytes& bytes, uint64_t offset, uint64_t count) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < count; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

} // namespace

bool ReadElementAt(const Bytes& bytes, uint64_t offset, uint64_t end, EbmlElement* element) {
    if (end > bytes.size() || offset >= end) {
        return false;
    }
    int idLength = FieldLength(bytes[offset]);
    // An id has at most 4 bytes, and at least one size byte must follow it, hence >= here. The
    // size field may finish exactly at the end.
    if (idLength == 0 || idLength > 4 || offset + idLength >= end) {
        return false;
    }
    uint64_t sizeOffset = offset + idLength;
    int sizeLength = FieldLength(bytes[sizeOffset]);
    if (sizeLength == 0 || sizeOffset + sizeLength > end) {
        return false;
    }
    uint64_t raw = BigEndian(bytes, sizeOffset, sizeLength);
    // The length bit is not part of the size. For the bytes 0x40 0x02 the length is 2, raw is
    // 0x4002 and marker is 0x4000, which leaves 2.
    uint64_t marker = uint64_t(1) << (7 * sizeLength);
    uint64_t value = raw & (marker - 1);
    EbmlElement e;
    // Unlike the size, an id keeps its length bit, as Matroska ids are customarily written.
    e.id = static_cast<uint32_t>(BigEndian(bytes, offset, idLength));
    e.offset = offset;
    e.headerSize = idLength + sizeLength;
    // All value bits set means an unknown size, as in the single byte 0xFF. The element then
    // extends to the end of the range, taking in whatever follows.
    if (value == marker - 1) {
        e.unknownSize = true;
        e.size = end - e.PayloadOffset();
    } else {
        e.size = value;
        // The second test catches a sum that wraps round.
        if (e.End() > end || e.End() < offset) {
            return false;
        }
    }
    *element = e;
    return true;
}

std::vector<EbmlElement> ReadElements(const Bytes& bytes, uint64_t begin, uint64_t end,
                                      bool* complete) {
    std::vector<EbmlElement> elements;
    uint64_t offset = begin;
    EbmlElement e;
    // A header has at least 2 bytes, so the offset advances each time and the loop ends.
    while (offset < end && ReadElementAt(bytes, offset, end, &e)) {
        elements.push_back(e);
        offset = e.End();
    }
    // An element that cannot be read stops the walk short of the end, while an empty range counts
    // as complete.
    if (complete) {
        *complete = offset == end;
    }
    return elements;
}

std::vector<EbmlElement> ReadChildren(const Bytes& bytes, const EbmlElement& parent,
                                      bool* complete) {
    return ReadElements(bytes, parent.PayloadOffset(), parent.End(), complete);
}

EbmlElement FindChild(const Bytes& bytes, const EbmlElement& parent, uint32_t id) {
    for (const EbmlElement& child : ReadChildren(bytes, parent)) {
        if (child.id == id) {
            return child;
        }
    }
    // Among duplicates the first one wins; a default element means no match.
    return EbmlElement();
}

uint64_t ReadUnsigned(const Bytes& bytes, const EbmlElement& element) {
    // An empty payload reads as 0.
    uint64_t count = element.size > 8 ? 8 : element.size;
    return BigEndian(bytes, element.PayloadOffset(), count);
}

int64_t ReadSigned(const Bytes& bytes, const EbmlElement& element) {
    uint64_t count = element.size > 8 ? 8 : element.size;
    if (count == 0) {
        return 0;
    }
    uint64_t value = BigEndian(bytes, element.PayloadOffset(), count);
    // The single byte 0xFE gives 254, whose top bit is set; filling the bits above it makes -2.
    // Eight bytes need no filling, and a shift by 64 would be undefined.
    if (count < 8 && (value >> (8 * count - 1)) != 0) {
        value |= ~uint64_t(0) << (8 * count); // sign extension
    }
    return static_cast<int64_t>(value);
}

double ReadFloat(const Bytes& bytes, const EbmlElement& element) {
    if (element.size == 4) {
        uint32_t bits = static_cast<uint32_t>(BigEndian(bytes, element.PayloadOffset(), 4));
        float value;
        // Copying the bits avoids reading an integer through a float pointer, which the aliasing
        // rules forbid.
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    if (element.size == 8) {
        uint64_t bits = BigEndian(bytes, element.PayloadOffset(), 8);
        double value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    // Any other size, an empty payload included, reads as zero.
    return 0.0;
}

std::string ReadString(const Bytes& bytes, const EbmlElement& element) {
    const char* begin = reinterpret_cast<const char*>(bytes.data() + element.PayloadOffset());
    // The length comes from the element, so zero bytes inside or after the text are kept.
    return std::string(begin, begin + element.size);
}

Bytes ReadPayload(const Bytes& bytes, const EbmlElement& element) {
    auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(element.PayloadOffset());
    return Bytes(begin, begin + static_cast<std::ptrdiff_t>(element.size));
}
