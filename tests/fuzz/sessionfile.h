// Reads back the file a fuzzed session wrote and holds it to what the session did:
//
// 1. every sample the sink accepted for the file is a block of its track, with its bytes, in
//    the order it was delivered, and the track holds no other block;
// 2. within a track, where the host's time did not go back, the block time does not either;
// 3. cluster times, CueTimes and CueClusterPositions never go back;
// 4. the Duration reaches the end of the latest block;
// 5. a file finished on a healthy output is whole: a Segment of known size that ends with the
//    file, a SeekHead, a Duration once a block lies past 0, and Cues when the cue track has a
//    key block;
// 6. a file finished on a healthy output keeps the element rules (common/structurecheck.h).
//
// A sample's expected block is worked out here from the sample alone, by rules simpler than
// the sink's own (a byte-by-byte start code scan, a plain OBU walk), so that a fault in the
// sink's framing shows as a difference instead of being copied into the expectation.
#pragma once

#include "common/ebmlreader.h"
#include "common/structurecheck.h"
#include "fuzztarget.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace zrfuzz {

// How a stream's samples become block frames.
enum class FrameKind {
    Plain,  // as delivered
    AnnexB, // start codes become 4-byte lengths
    Adts,   // the ADTS header is left out
    Av1,    // leading temporal delimiters are left out
};

// The block that one accepted sample must have become.
struct ExpectedBlock {
    size_t sample = 0; // its place among the track's accepted samples, for messages
    std::vector<uint8_t> frame;
    // A second form the frame may take instead (a frame that is nothing but framing may be
    // written whole).
    std::vector<uint8_t> alternative;
    bool hasAlternative = false;
    // The sample may write no block at all (its frame is nothing but framing).
    bool optional = false;
    bool hasTime = false;
    int64_t time = 0; // the host's, 100 ns
    bool hasDuration = false;
    int64_t duration = 0;
};

// The accepted samples of one track of the file, in delivery order.
struct ExpectedTrack {
    uint64_t number = 0;
    std::vector<ExpectedBlock> blocks;
    size_t accepted = 0; // samples accepted, with those that write no block
};

namespace sessionfile {

// Element IDs the checks read.
constexpr uint32_t kEbml = 0x1A45DFA3;
constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kTimecodeScale = 0x2AD7B1;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kTracks = 0x1654AE6B;
constexpr uint32_t kTrackEntry = 0xAE;
constexpr uint32_t kTrackNumber = 0xD7;
constexpr uint32_t kTrackType = 0x83;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kTimecode = 0xE7;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kBlock = 0xA1;
constexpr uint32_t kBlockDuration = 0x9B;
constexpr uint32_t kReferenceBlock = 0xFB;
constexpr uint32_t kCues = 0x1C53BB6B;
constexpr uint32_t kCuePoint = 0xBB;
constexpr uint32_t kCueTime = 0xB3;
constexpr uint32_t kCueTrackPositions = 0xB7;
constexpr uint32_t kCueClusterPosition = 0xF1;

struct Block {
    uint64_t track = 0;
    int64_t time = 0; // cluster time plus the block's relative time, in TimecodeScale units
    uint64_t frameOffset = 0;
    uint64_t frameSize = 0;
    bool laced = false;
    bool key = false;
    bool hasBlockDuration = false;
    uint64_t blockDuration = 0;
};

// An end the Duration must reach, and where it comes from, for messages.
struct BlockEnd {
    int64_t end = 0;
    uint64_t track = 0;
    const char* source = "";
};

struct CuePoint {
    uint64_t time = 0;
    uint64_t clusterPosition = 0;
    bool hasPosition = false;
};

// What the checks need of a file, read leniently: whatever parses is kept, and wellFormed
// says whether everything did.
struct File {
    bool wellFormed = true;
    bool segmentFound = false;
    bool segmentKnownSize = false;
    uint64_t segmentDataStart = 0;
    uint64_t segmentSize = 0;
    bool seekHead = false;
    bool info = false;
    uint64_t timecodeScale = 1000000;
    bool hasDuration = false;
    double duration = 0;
    uint64_t durationBytes = 0;
    std::vector<uint64_t> tracks;      // TrackNumbers, in order
    std::vector<uint64_t> videoTracks; // TrackType 1, in order
    std::vector<int64_t> clusterTimes;
    std::vector<Block> blocks;
    bool cues = false;
    std::vector<CuePoint> cuePoints;
};

inline std::vector<EbmlElement> Children(const Bytes& bytes, const EbmlElement& parent,
                                         File* file) {
    bool complete = false;
    std::vector<EbmlElement> children = ReadChildren(bytes, parent, &complete);
    if (!complete) {
        file->wellFormed = false;
    }
    return children;
}

// A block's header: track number, 16-bit relative time, flags; the frame follows.
inline bool ReadBlockHeader(const Bytes& bytes, const EbmlElement& element, int64_t clusterTime,
                            Block* block) {
    uint64_t at = element.PayloadOffset();
    const uint64_t end = element.End();
    if (at >= end || bytes[at] == 0) {
        return false;
    }
    int length = 1;
    while ((bytes[at] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (at + length + 3 > end) {
        return false;
    }
    uint64_t track = bytes[at] & ((0x80u >> (length - 1)) - 1);
    for (int i = 1; i < length; ++i) {
        track = (track << 8) | bytes[at + i];
    }
    at += length;
    const auto relative = static_cast<int16_t>((bytes[at] << 8) | bytes[at + 1]);
    const uint8_t flags = bytes[at + 2];
    at += 3;
    block->track = track;
    block->time = clusterTime + relative;
    block->laced = (flags & 0x06) != 0;
    block->key = (flags & 0x80) != 0;
    block->frameOffset = at;
    block->frameSize = end - at;
    return true;
}

inline void ReadCluster(const Bytes& bytes, const EbmlElement& cluster, File* file) {
    const std::vector<EbmlElement> children = Children(bytes, cluster, file);
    int64_t clusterTime = 0;
    bool timeFound = false;
    for (const EbmlElement& child : children) {
        if (child.id == kTimecode) {
            const uint64_t value = ReadUnsigned(bytes, child);
            clusterTime = value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)
                              ? std::numeric_limits<int64_t>::max() / 2
                              : static_cast<int64_t>(value);
            timeFound = true;
            break;
        }
    }
    if (!timeFound) {
        file->wellFormed = false;
    }
    file->clusterTimes.push_back(clusterTime);
    for (const EbmlElement& child : children) {
        Block block;
        if (child.id == kSimpleBlock) {
            if (!ReadBlockHeader(bytes, child, clusterTime, &block)) {
                file->wellFormed = false;
                continue;
            }
        } else if (child.id == kBlockGroup) {
            bool found = false;
            bool reference = false;
            for (const EbmlElement& part : Children(bytes, child, file)) {
                if (part.id == kBlock) {
                    found = ReadBlockHeader(bytes, part, clusterTime, &block);
                } else if (part.id == kBlockDuration) {
                    block.hasBlockDuration = true;
                    block.blockDuration = ReadUnsigned(bytes, part);
                } else if (part.id == kReferenceBlock) {
                    reference = true;
                }
            }
            if (!found) {
                file->wellFormed = false;
                continue;
            }
            // The Block's own flags byte has no key bit: a BlockGroup without a
            // ReferenceBlock is a key block.
            block.key = !reference;
        } else {
            continue;
        }
        file->blocks.push_back(block);
    }
}

inline void ReadCues(const Bytes& bytes, const EbmlElement& cues, File* file) {
    file->cues = true;
    for (const EbmlElement& point : Children(bytes, cues, file)) {
        if (point.id != kCuePoint) {
            continue;
        }
        CuePoint cue;
        for (const EbmlElement& child : Children(bytes, point, file)) {
            if (child.id == kCueTime) {
                cue.time = ReadUnsigned(bytes, child);
            } else if (child.id == kCueTrackPositions && !cue.hasPosition) {
                const EbmlElement position = FindChild(bytes, child, kCueClusterPosition);
                if (position.id != 0) {
                    cue.clusterPosition = ReadUnsigned(bytes, position);
                    cue.hasPosition = true;
                }
            }
        }
        file->cuePoints.push_back(cue);
    }
}

inline File Read(const Bytes& bytes) {
    File file;
    bool complete = false;
    const std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
    file.wellFormed = complete;
    if (top.size() < 2 || top[0].id != kEbml || top[1].id != kSegment) {
        file.wellFormed = false;
        return file;
    }
    const EbmlElement& segment = top[1];
    file.segmentFound = true;
    file.segmentKnownSize = !segment.unknownSize;
    file.segmentDataStart = segment.PayloadOffset();
    file.segmentSize = segment.size;
    for (const EbmlElement& element : Children(bytes, segment, &file)) {
        switch (element.id) {
        case kSeekHead:
            file.seekHead = true;
            break;
        case kInfo:
            file.info = true;
            for (const EbmlElement& child : Children(bytes, element, &file)) {
                if (child.id == kTimecodeScale) {
                    file.timecodeScale = ReadUnsigned(bytes, child);
                } else if (child.id == kDuration) {
                    file.hasDuration = true;
                    file.duration = ReadFloat(bytes, child);
                    file.durationBytes = child.size;
                }
            }
            break;
        case kTracks:
            for (const EbmlElement& entry : Children(bytes, element, &file)) {
                if (entry.id != kTrackEntry) {
                    continue;
                }
                const EbmlElement number = FindChild(bytes, entry, kTrackNumber);
                const EbmlElement type = FindChild(bytes, entry, kTrackType);
                if (number.id == 0) {
                    file.wellFormed = false;
                    continue;
                }
                file.tracks.push_back(ReadUnsigned(bytes, number));
                if (type.id != 0 && ReadUnsigned(bytes, type) == 1) {
                    file.videoTracks.push_back(file.tracks.back());
                }
            }
            break;
        case kCluster:
            ReadCluster(bytes, element, &file);
            break;
        case kCues:
            ReadCues(bytes, element, &file);
            break;
        default:
            break;
        }
    }
    return file;
}

// Annex B to 4-byte lengths, one byte at a time: each 00 00 01, with a zero before it that
// is not the end of the previous code, becomes the big-endian length of the unit behind it.
// Bytes before the first code stay as they are.
inline std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    out.reserve(data.size() + 64);
    size_t copied = 0;
    size_t codeEnd = 0;
    size_t lengthAt = SIZE_MAX;
    auto patch = [&out, &lengthAt] {
        if (lengthAt != SIZE_MAX) {
            const uint64_t length = out.size() - lengthAt - 4;
            for (int i = 0; i < 4; ++i) {
                out[lengthAt + i] = static_cast<uint8_t>(length >> (8 * (3 - i)));
            }
        }
    };
    for (size_t q = 0; q + 3 <= data.size();) {
        if (data[q] != 0 || data[q + 1] != 0 || data[q + 2] != 1) {
            ++q;
            continue;
        }
        const size_t start = q > codeEnd && data[q - 1] == 0 ? q - 1 : q;
        // start >= copied: a zero taken into this code lies after the previous one.
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(copied),
                   data.begin() + static_cast<std::ptrdiff_t>(start));
        patch();
        lengthAt = out.size();
        out.insert(out.end(), 4, 0);
        codeEnd = q + 3;
        copied = codeEnd;
        q = codeEnd;
    }
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(copied), data.end());
    patch();
    return out;
}

// Bytes that the temporal delimiter OBUs (with size fields) at the front of an AV1 frame
// take.
inline size_t Av1LeadingDelimiters(const std::vector<uint8_t>& data) {
    size_t at = 0;
    while (at < data.size()) {
        const uint8_t header = data[at];
        const bool extension = (header & 0x04) != 0;
        if ((header & 0x80) != 0 || ((header >> 3) & 0x0F) != 2 || (header & 0x02) == 0) {
            break;
        }
        size_t next = at + (extension ? 2 : 1);
        uint64_t size = 0;
        bool sized = false;
        for (int i = 0; i < 8 && next < data.size(); ++i) {
            const uint8_t byte = data[next++];
            size |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
            if ((byte & 0x80) == 0) {
                sized = true;
                break;
            }
        }
        if (!sized || size > 0xFFFFFFFFu || size > data.size() - next) {
            break;
        }
        at = next + static_cast<size_t>(size);
    }
    return at;
}

[[noreturn]] inline void Violation(int invariant, const std::string& what) {
    const std::string message = "invariant " + std::to_string(invariant) + ": " + what;
    Fail(__FILE__, __LINE__, message.c_str());
}

inline void Require(bool condition, int invariant, const char* what) {
    if (!condition) {
        Violation(invariant, what);
    }
}

inline std::string Where(uint64_t track, size_t index) {
    return "track " + std::to_string(track) + ", accepted sample " + std::to_string(index);
}

inline bool SameFrame(const Bytes& bytes, const Block& block, const std::vector<uint8_t>& frame) {
    return block.frameSize == frame.size() &&
           (frame.empty() ||
            std::equal(frame.begin(), frame.end(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(block.frameOffset)));
}

inline bool Matches(const Bytes& bytes, const Block& block, const ExpectedBlock& expected) {
    return !block.laced &&
           (SameFrame(bytes, block, expected.frame) ||
            (expected.hasAlternative && SameFrame(bytes, block, expected.alternative)));
}

// Invariants 1 and 2 for one track; appends, for invariant 4, the end each of its blocks must
// reach.
inline void CheckTrack(const Bytes& bytes, const File& file, const ExpectedTrack& track,
                       std::vector<BlockEnd>* ends) {
    std::vector<const Block*> blocks;
    for (const Block& block : file.blocks) {
        if (block.track == track.number) {
            blocks.push_back(&block);
        }
    }
    // Units of the file's time scale per 100 ns tick, for the host's durations.
    const uint64_t ticksPerUnit = file.timecodeScale >= 100 ? file.timecodeScale / 100 : 0;
    const int64_t maxEnd = ticksPerUnit == 0 ? 0
                                             : std::numeric_limits<int64_t>::max() /
                                                   static_cast<int64_t>(ticksPerUnit);
    size_t next = 0;
    const ExpectedBlock* previous = nullptr;
    const Block* previousBlock = nullptr;
    for (size_t i = 0; i < track.blocks.size(); ++i) {
        const ExpectedBlock& expected = track.blocks[i];
        const bool there = next < blocks.size() && Matches(bytes, *blocks[next], expected);
        if (!there && expected.optional) {
            continue;
        }
        if (!there) {
            Violation(1, Where(track.number, expected.sample) +
                             (next < blocks.size()
                                  ? " is not the track's next block (" +
                                        std::to_string(blocks.size() - next) + " blocks left)"
                                  : " has no block in the file"));
        }
        const Block& block = *blocks[next++];
        if (previous != nullptr && previous->hasTime && expected.hasTime &&
            expected.time >= previous->time && block.time < previousBlock->time) {
            Violation(2, Where(track.number, expected.sample) + ": host time " +
                             std::to_string(expected.time) + " after " +
                             std::to_string(previous->time) + ", block time " +
                             std::to_string(block.time) + " after " +
                             std::to_string(previousBlock->time));
        }
        previous = &expected;
        previousBlock = &block;
        int64_t end = block.time;
        if (expected.hasDuration && expected.duration > 0 && ticksPerUnit != 0) {
            const int64_t length = expected.duration / static_cast<int64_t>(ticksPerUnit);
            end = block.time > maxEnd - length ? maxEnd : block.time + length;
            end = std::max(end, block.time);
        }
        ends->push_back({end, track.number, "the host's duration"});
    }
    if (next != blocks.size()) {
        Violation(1, "track " + std::to_string(track.number) + " holds " +
                         std::to_string(blocks.size() - next) +
                         " blocks beyond its accepted samples");
    }
}

} // namespace sessionfile

// The block an accepted sample must become; false when it writes none.
inline bool Expect(FrameKind kind, const std::vector<uint8_t>& data, ExpectedBlock* block) {
    if (data.empty()) {
        return false; // nothing to write
    }
    switch (kind) {
    case FrameKind::Plain:
        block->frame = data;
        break;
    case FrameKind::AnnexB:
        block->frame = sessionfile::LengthPrefixed(data);
        break;
    case FrameKind::Adts: {
        // The sink took the frame, so its header is sound; its size follows the protection
        // bit.
        const size_t header = data.size() > 1 && (data[1] & 1) == 0 ? 9 : 7;
        block->frame.assign(
            data.begin() + static_cast<std::ptrdiff_t>(std::min(header, data.size())), data.end());
        block->optional = block->frame.empty();
        break;
    }
    case FrameKind::Av1: {
        const size_t delimiters = sessionfile::Av1LeadingDelimiters(data);
        block->frame.assign(data.begin() + static_cast<std::ptrdiff_t>(delimiters), data.end());
        if (block->frame.empty()) {
            // Nothing but delimiters: no block, or the frame as it came.
            block->optional = true;
            block->alternative = data;
            block->hasAlternative = true;
        }
        break;
    }
    }
    return true;
}

// Checks the file of a finalization that succeeded. expected: the accepted samples of every
// track of the file, or null when the session cannot tell which samples the file holds.
// healthy: no output fault was injected, so the file must be whole.
inline void CheckSessionFile(const Bytes& bytes, const std::vector<ExpectedTrack>* expected,
                             bool healthy) {
    using namespace sessionfile;
    const File file = Read(bytes);

    if (healthy) {
        Require(file.segmentFound, 5, "the file has no EBML header and Segment");
        Require(file.wellFormed, 5, "the file does not parse to its end");
        Require(file.segmentKnownSize, 5, "the Segment size is unknown");
        Require(file.segmentDataStart + file.segmentSize == bytes.size(), 5,
                "the Segment size is not the length of the file behind its header");
        Require(file.seekHead, 5, "the file has no SeekHead");
        Require(file.info, 5, "the file has no Info");
        // Until a block lies past 0 there is no length to give: a Void keeps the place.
        for (const Block& block : file.blocks) {
            if (block.time > 0) {
                Require(file.hasDuration, 5, "the file has no Duration");
                break;
            }
        }
        const StructureReport structure = CheckStructure(bytes);
        if (!structure.problems.empty()) {
            Violation(6, structure.problems.front());
        }
        // The cue track: the first video track, or track 1 in a file without video.
        const uint64_t cueTrack = file.videoTracks.empty() ? 1 : file.videoTracks.front();
        for (const Block& block : file.blocks) {
            if (block.track == cueTrack && block.key) {
                Require(file.cues, 5, "the cue track has a key block but the file has no Cues");
                break;
            }
        }
    }

    for (size_t i = 1; i < file.clusterTimes.size(); ++i) {
        Require(file.clusterTimes[i] >= file.clusterTimes[i - 1], 3, "a cluster time goes back");
    }
    for (size_t i = 1; i < file.cuePoints.size(); ++i) {
        Require(file.cuePoints[i].time >= file.cuePoints[i - 1].time, 3, "a CueTime goes back");
        Require(file.cuePoints[i].clusterPosition >= file.cuePoints[i - 1].clusterPosition, 3,
                "a CueClusterPosition goes back");
    }

    // Ends every block reaches: its time, its BlockDuration, and with the session's samples
    // the duration the host gave.
    std::vector<BlockEnd> ends;
    for (const Block& block : file.blocks) {
        int64_t end = block.time;
        if (block.hasBlockDuration &&
            block.blockDuration < static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2)) {
            end += static_cast<int64_t>(block.blockDuration);
        }
        ends.push_back({end, block.track, "its BlockDuration"});
    }
    if (expected != nullptr) {
        for (const ExpectedTrack& track : *expected) {
            CheckTrack(bytes, file, track, &ends);
        }
        for (const Block& block : file.blocks) {
            bool known = false;
            for (const ExpectedTrack& track : *expected) {
                known = known || track.number == block.track;
            }
            Require(known, 1, "a block belongs to no track the session gave the file");
        }
    }
    if (file.hasDuration) {
        for (const BlockEnd& end : ends) {
            // A 4-byte Duration holds the end as closely as a float can.
            const double reach = file.durationBytes == 4
                                     ? static_cast<double>(static_cast<float>(end.end))
                                     : static_cast<double>(end.end);
            if (!(file.duration >= reach)) {
                Violation(4, "Duration " + std::to_string(file.duration) + " before the end " +
                                 std::to_string(end.end) + " of a block of track " +
                                 std::to_string(end.track) + " by " + end.source);
            }
        }
    }
}

} // namespace zrfuzz
