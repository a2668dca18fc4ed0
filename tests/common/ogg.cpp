/*
 * Walks Ogg pages from the start of the data, follows the stream whose serial number the first
 * page carries, and joins its segments into packets. Both public functions run this same walk and
 * keep a different part of its result.
 */
#include "common/ogg.h"

namespace {

// Walks the pages of the first logical stream: its packets, and each page's end.
std::vector<Bytes> ReadOgg(const Bytes& file, std::vector<OggPageEnd>* ends) {
    std::vector<Bytes> packets;
    Bytes current;
    uint32_t serial = 0;
    bool haveSerial = false;
    size_t at = 0;
    // 27 is the fixed part of a page header; fewer bytes left over end the walk without counting
    // as malformed.
    while (at + 27 <= file.size()) {
        if (file[at] != 'O' || file[at + 1] != 'g' || file[at + 2] != 'g' || file[at + 3] != 'S') {
            return {};
        }
        const uint32_t pageSerial = static_cast<uint32_t>(file[at + 14]) |
                                    (static_cast<uint32_t>(file[at + 15]) << 8) |
                                    (static_cast<uint32_t>(file[at + 16]) << 16) |
                                    (static_cast<uint32_t>(file[at + 17]) << 24);
        const size_t segments = file[at + 26];
        const size_t tableAt = at + 27;
        if (tableAt + segments > file.size()) {
            return {};
        }
        size_t dataAt = tableAt + segments;
        if (!haveSerial) {
            serial = pageSerial;
            haveSerial = true;
        }
        for (size_t i = 0; i < segments; ++i) {
            // A lace of 255 means the packet goes on: 600 bytes are 255, 255, 90, and 510 bytes
            // are 255, 255, 0. current outlives the page, so a packet can span pages.
            const size_t lace = file[tableAt + i];
            if (dataAt + lace > file.size()) {
                return {};
            }
            if (pageSerial == serial) {
                current.insert(current.end(), file.begin() + dataAt, file.begin() + dataAt + lace);
                if (lace < 255) {
                    packets.push_back(current);
                    current.clear();
                }
            }
            // Other streams' segments are skipped too, so that at lands on the next page.
            dataAt += lace;
        }
        if (ends != nullptr && pageSerial == serial) {
            uint64_t granule = 0;
            // Little-endian, so the highest byte goes first; eight FF bytes become -1.
            for (int i = 7; i >= 0; --i) {
                granule = (granule << 8) | file[at + 6 + static_cast<size_t>(i)];
            }
            ends->push_back(OggPageEnd{packets.size(), static_cast<int64_t>(granule)});
        }
        at = dataAt;
    }
    return packets;
}

} // namespace

std::vector<Bytes> ReadOggPackets(const Bytes& file) {
    return ReadOgg(file, nullptr);
}

std::vector<OggPageEnd> ReadOggPageEnds(const Bytes& file) {
    std::vector<OggPageEnd> ends;
    ReadOgg(file, &ends);
    return ends;
}
