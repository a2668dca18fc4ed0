// A small EBML walker for layout assertions in tests: where each element starts, its ID,
// header and payload sizes, and the numbers inside value elements. It checks structure
// only; whether a file is Matroska is for the outside readers to say.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <string>
#include <vector>

struct EbmlElement {
    uint32_t id = 0;         // with its length-marker bits, as Matroska lists IDs
    uint64_t offset = 0;     // of the ID's first byte
    uint64_t headerSize = 0; // ID and size field
    uint64_t size = 0;       // payload bytes; for an unknown size, up to the end of the range
    bool unknownSize = false;

    uint64_t PayloadOffset() const { return offset + headerSize; }
    uint64_t End() const { return offset + headerSize + size; }
};

// Reads the element header at offset, within [offset, end). False when the bytes there are
// not a well-formed header or the payload runs past end.
bool ReadElementAt(const Bytes& bytes, uint64_t offset, uint64_t end, EbmlElement* element);

// The elements one after another in [begin, end) (one level, not their children). Stops at
// the first malformed header; *complete (when given) tells whether the range was used up.
std::vector<EbmlElement> ReadElements(const Bytes& bytes, uint64_t begin, uint64_t end,
                                      bool* complete = nullptr);
inline std::vector<EbmlElement> ReadElements(const Bytes& bytes) {
    return ReadElements(bytes, 0, bytes.size());
}
// The children of a master element.
std::vector<EbmlElement> ReadChildren(const Bytes& bytes, const EbmlElement& parent,
                                      bool* complete = nullptr);
// The first child with that ID, or an element with id 0 when there is none.
EbmlElement FindChild(const Bytes& bytes, const EbmlElement& parent, uint32_t id);

// Payload of an unsigned integer, signed integer, float (4 or 8 bytes) or string element.
uint64_t ReadUnsigned(const Bytes& bytes, const EbmlElement& element);
int64_t ReadSigned(const Bytes& bytes, const EbmlElement& element);
double ReadFloat(const Bytes& bytes, const EbmlElement& element);
std::string ReadString(const Bytes& bytes, const EbmlElement& element);
Bytes ReadPayload(const Bytes& bytes, const EbmlElement& element);
