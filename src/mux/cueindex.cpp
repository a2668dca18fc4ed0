/*
 * Keeps cue points and cluster positions as a byte stream of variable-length numbers and turns
 * them back into elements on writing. Add stores times and positions as differences from the
 * previous entry, so records can be read only from the front and in order. Each ForEach function
 * replays them from zero, handing a visitor one element at a time. Write makes two such passes,
 * one through PayloadSize for the size in the header and one for the output, so both must see the
 * same records. Clear also resets the bases of the differences.
 */
#include "mux/cueindex.h"

#include "mkv/mkvmasters.h"

namespace {

enum PointFlags : uint8_t { HAS_BLOCK_NUMBER = 1, HAS_DURATION = 2 };

// Appends a whole record or, when an allocation fails, nothing.
void AppendRecord(std::deque<uint8_t>* bytes, const std::deque<uint8_t>& record) {
    // Remembers the old end so that a partly inserted record can be cut off again; a fragment
    // would shift the reading of what follows it.
    const size_t before = bytes->size();
    try {
        bytes->insert(bytes->end(), record.begin(), record.end());
    } catch (...) {
        bytes->resize(before);
        throw;
    }
}

// Seven bits a byte, lowest group first, with the top bit set while more follow. 300 becomes AC
// 02: the low seven bits 0x2C with the top bit set, then 2. Zero takes one byte, hence the do
// loop.
void PutNumber(std::deque<uint8_t>* bytes, uint64_t value) {
    do {
        const uint8_t low = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        bytes->push_back(value != 0 ? static_cast<uint8_t>(low | 0x80) : low);
    } while (value != 0);
}

// Reads one number written by PutNumber and leaves the iterator just past it. There is no end
// check: the caller must stop after m_count records.
uint64_t GetNumber(std::deque<uint8_t>::const_iterator* at) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = *(*at)++;
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return value;
        }
    }
}

// A difference, which the invariants keep at 0 or more, stored so that any sign survives.
uint64_t ZigZag(int64_t value) {
    // Interleaves the signs so that small differences stay short either way: 0, -1, 1, -2 become
    // 0, 1, 2, 3. Plain two's complement would take ten bytes for -1.
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

int64_t UnZigZag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

} // namespace

void CCueIndex::Add(const Point& point) {
    // Made whole before it is kept, so that a failed allocation keeps nothing of it.
    std::deque<uint8_t> record;
    // The order of fields here is the format that ForEachCuePoint reads back, so the two must
    // change together.
    PutNumber(&record, ZigZag(point.time - m_lastTime));
    PutNumber(&record, point.track);
    // The unsigned subtraction may wrap. Read as signed, a step from 5000 back to 4000 is -1000,
    // and the wrapping addition on reading restores 4000.
    PutNumber(&record, ZigZag(static_cast<int64_t>(point.clusterPosition - m_lastPosition)));
    PutNumber(&record, point.relativePosition);
    const uint8_t flags = static_cast<uint8_t>((point.hasBlockNumber ? HAS_BLOCK_NUMBER : 0) |
                                               (point.hasDuration ? HAS_DURATION : 0));
    record.push_back(flags);
    if (point.hasBlockNumber) {
        PutNumber(&record, point.blockNumber);
    }
    if (point.hasDuration) {
        PutNumber(&record, point.duration);
    }
    AppendRecord(&m_bytes, record);
    ++m_count;
    // The bases move only once the record is stored; if AppendRecord throws, the next point is
    // still measured from the last one kept.
    m_lastTime = point.time;
    m_lastPosition = point.clusterPosition;
}

// Points with equal times gather in one CuePoint, which is handed over when the time changes or
// the records end. Times 0, 0, 40 give two visits, with two track positions and then one. The same
// object is reused, so a visitor must not hold on to it.
template <typename Visit> void CCueIndex::ForEachCuePoint(Visit&& visit) const {
    CMkvCuePoint cuePoint;
    bool open = false;
    int64_t time = 0;
    uint64_t position = 0;
    auto at = m_bytes.cbegin();
    for (size_t i = 0; i < m_count; ++i) {
        time += UnZigZag(GetNumber(&at));
        const uint64_t track = GetNumber(&at);
        position += static_cast<uint64_t>(UnZigZag(GetNumber(&at)));
        const uint64_t relative = GetNumber(&at);
        const uint8_t flags = *at++;
        // The open flag marks that a point is being gathered; without it the first record would
        // hand over an empty CuePoint.
        if (open && cuePoint.m_cueTime.m_value != static_cast<uint64_t>(time)) {
            visit(cuePoint);
            cuePoint.m_children.Clear();
        }
        open = true;
        cuePoint.m_cueTime.Set(static_cast<uint64_t>(time));
        std::unique_ptr<CMkvCueTrackPosition> trackPosition(new CMkvCueTrackPosition());
        trackPosition->m_cueTrack.Set(track);
        trackPosition->m_cueClusterPosition.Set(position);
        trackPosition->m_cueRelativePosition.Set(relative);
        if ((flags & HAS_BLOCK_NUMBER) != 0) {
            trackPosition->m_cueBlockNumber.Set(GetNumber(&at));
        }
        if ((flags & HAS_DURATION) != 0) {
            trackPosition->m_cueDuration.Set(GetNumber(&at));
        }
        cuePoint.m_children.Append(std::move(trackPosition));
    }
    // The last group has no later time to close it, so it is handed over here.
    if (open) {
        visit(cuePoint);
    }
}

uint64_t CCueIndex::PayloadSize() const {
    uint64_t payload = 0;
    ForEachCuePoint([&payload](CMkvCuePoint& point) { payload += point.GetSize(true); });
    return payload;
}

HRESULT CCueIndex::Write(IStream* stream) const {
    CMkvID(MkvId::Cues).WriteHeader(stream, PayloadSize(), 0);
    HRESULT result = S_OK;
    ForEachCuePoint([stream, &result](CMkvCuePoint& point) {
        // After a failed write the remaining points are still decoded but not written, and the
        // first error is returned.
        if (SUCCEEDED(result)) {
            result = point.Write(stream);
        }
    });
    return result;
}

void CCueIndex::Clear() {
    m_bytes.clear(); // frees the memory and allocates nothing
    m_count = 0;
    m_lastTime = 0;
    m_lastPosition = 0;
}

void CClusterIndex::Add(uint64_t position) {
    std::deque<uint8_t> record;
    // Positions carry no other fields, so a record is a single number: clusters at 1000 and 1500
    // store the differences 1000 and 500.
    PutNumber(&record, ZigZag(static_cast<int64_t>(position - m_lastPosition)));
    AppendRecord(&m_bytes, record);
    ++m_count;
    m_lastPosition = position;
}

template <typename Visit> void CClusterIndex::ForEachPosition(Visit&& visit) const {
    // One Seek serves the whole walk: its target stays the Cluster ID, and only the position
    // changes between visits.
    CMkvSeekHead seek;
    seek.m_seekID.m_target.m_id = MkvId::Cluster;
    uint64_t position = 0;
    auto at = m_bytes.cbegin();
    for (size_t i = 0; i < m_count; ++i) {
        position += static_cast<uint64_t>(UnZigZag(GetNumber(&at)));
        seek.m_seekPosition.Set(position);
        visit(seek);
    }
}

uint64_t CClusterIndex::PayloadSize() const {
    uint64_t payload = 0;
    ForEachPosition([&payload](CMkvSeekHead& seek) { payload += seek.GetSize(true); });
    return payload;
}

HRESULT CClusterIndex::Write(IStream* stream) const {
    CMkvID(MkvId::SeekHead).WriteHeader(stream, PayloadSize(), 0);
    HRESULT result = S_OK;
    ForEachPosition([stream, &result](CMkvSeekHead& seek) {
        if (SUCCEEDED(result)) {
            result = seek.Write(stream);
        }
    });
    return result;
}

void CClusterIndex::Clear() {
    m_bytes.clear(); // frees the memory and allocates nothing
    m_count = 0;
    // Must return to 0 along with the bytes, because ForEachPosition starts adding from 0.
    m_lastPosition = 0;
}
