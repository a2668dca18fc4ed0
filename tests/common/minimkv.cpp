/*
 * Fills in Matroska element objects and writes them in file order to one in-memory stream, whose
 * contents become the file. ChildIds goes the other way: it decodes the outer header of written
 * bytes, then steps from child to child by their sizes.
 */
#include "common/minimkv.h"

#include "common/capturestream.h"

#include <fstream>
#include <iterator>
#include <memory>

namespace {

// Block times are stored relative to their cluster in a signed 16-bit field, and this span keeps
// them well inside it.
constexpr int64_t kClusterSpanMs = 1000;

// The length of an EBML ID from its first byte (1 to 4), 0 when invalid.
int IdLength(uint8_t first) {
    // The position of the highest set bit gives the length: 0x1A is 0001 1010, so n is 4.
    for (int n = 1; n <= 4; ++n) {
        if (first & (0x80 >> (n - 1))) {
            return n;
        }
    }
    return 0;
}

} // namespace

Bytes WrittenBytes(CMkvID& element) {
    CCaptureStream stream;
    element.Write(&stream);
    return stream.Data();
}

Bytes BuildMiniMkv(const CMkvTrackEntry& entry, const std::vector<MiniFrame>& frames,
                   const char* docType) {
    CMkvEBML ebml;
    ebml.m_ebmlVersion.Set(1);
    ebml.m_ebmlReadVersion.Set(1);
    ebml.m_ebmlMaxIDLength.Set(4);
    ebml.m_ebmlMaxSizeLength.Set(8);
    ebml.m_docType.Set(docType);
    // Opus tracks hold CodecDelay and SeekPreRoll, of version 4.
    ebml.m_docTypeVersion.Set(4);
    ebml.m_docTypeReadVersion.Set(2);

    CMkvSegment segment; // unknown size: readers take everything that follows
    CMkvInfo info;
    info.m_muxingApp.Set(u"audio track test");
    info.m_writingApp.Set(u"audio track test");

    CMkvTrack tracks;
    auto copy = std::make_unique<CMkvTrackEntry>();
    *copy = entry;
    // This must match the track number given to each block below.
    copy->m_trackNumber.Set(1);
    if (!copy->m_trackUID.m_set) {
        copy->m_trackUID.Set(0x1234);
    }
    tracks.m_children.Append(std::move(copy));

    CCaptureStream stream;
    ebml.Write(&stream);
    segment.Write(&stream);
    info.Write(&stream);
    tracks.Write(&stream);

    size_t next = 0;
    while (next < frames.size()) {
        CMkvCluster cluster;
        // The first frame sets the cluster's time, so frames are expected in time order. Times 0,
        // 500 and 1000 make two clusters, the second starting at 1000. The first frame's
        // difference is 0, so each cluster takes at least one frame and the outer loop advances.
        const int64_t clusterTime = frames[next].timeMs;
        cluster.m_timecode.Set(static_cast<uint64_t>(clusterTime));
        while (next < frames.size() && frames[next].timeMs - clusterTime < kClusterSpanMs) {
            auto group = std::make_unique<CMkvBlockGroup>();
            // A duration of 0 still counts as one and gives a BlockGroup.
            group->m_simpleBlock = frames[next].durationMs < 0;
            if (!group->m_simpleBlock) {
                group->m_blockDuration.Set(static_cast<uint64_t>(frames[next].durationMs));
            }
            group->m_block.m_trackNumber.m_value = 1;
            group->m_block.m_timecode = frames[next].timeMs - clusterTime;
            auto data = std::make_unique<CMkvBinary>(0);
            data->Set(frames[next].data.data(), static_cast<uint32_t>(frames[next].data.size()));
            group->m_block.m_frames.Append(std::move(data));
            cluster.m_children.Append(std::move(group));
            ++next;
        }
        cluster.Write(&stream);
    }
    return stream.Data();
}

std::vector<uint32_t> ChildIds(const Bytes& bytes) {
    std::vector<uint32_t> ids;
    // Reads an EBML size field and moves at past it; on failure at stays where it was.
    auto readVint = [&bytes](size_t& at, uint64_t* value) {
        if (at >= bytes.size()) {
            return false;
        }
        int length = 0;
        while (length < 8 && !(bytes[at] & (0x80 >> length))) {
            ++length;
        }
        if (length == 8 || at + length + 1 > bytes.size()) {
            return false;
        }
        // Masks off the length marker: for 40 05, length is 1, the mask 0x3F leaves 0, and the
        // next byte makes the value 5.
        uint64_t v = bytes[at] & (0xFF >> (length + 1));
        for (int i = 1; i <= length; ++i) {
            v = (v << 8) | bytes[at + i];
        }
        at += length + 1;
        *value = v;
        return true;
    };
    size_t at = 0;
    const int outerIdLength = bytes.empty() ? 0 : IdLength(bytes[0]);
    at += outerIdLength;
    uint64_t payload = 0;
    if (outerIdLength == 0 || !readVint(at, &payload) || at + payload > bytes.size()) {
        return ids;
    }
    const size_t end = at + payload;
    while (at < end) {
        const int idLength = IdLength(bytes[at]);
        // A malformed child ends the walk, and the IDs found so far are returned.
        if (idLength == 0 || at + idLength > end) {
            return ids;
        }
        uint32_t id = 0;
        for (int i = 0; i < idLength; ++i) {
            // Unlike sizes, IDs keep their marker bits: 1A 45 DF A3 becomes 0x1A45DFA3.
            id = (id << 8) | bytes[at + i];
        }
        at += idLength;
        uint64_t size = 0;
        if (!readVint(at, &size) || at + size > end) {
            return ids;
        }
        ids.push_back(id);
        at += size;
    }
    return ids;
}

Bytes ReadFileBytes(const std::string& path) {
    // A file that cannot be opened gives empty bytes, just as an empty file does.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
