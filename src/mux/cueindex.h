// The cue points and the cluster positions of a whole file, kept until its end as compact
// records (delta-coded numbers of a few bytes each) instead of element objects, so that a
// long recording costs the sink tens of kilobytes an hour rather than megabytes. The
// elements are made one at a time as they are written.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <cstdint>
#include <deque>

class CCueIndex {
public:
    struct Point {
        int64_t time = 0; // ms; never less than the time of the point before
        uint64_t track = 0;
        uint64_t clusterPosition = 0;
        uint64_t relativePosition = 0;
        bool hasBlockNumber = false;
        uint64_t blockNumber = 0;
        bool hasDuration = false;
        uint64_t duration = 0;
    };

    void Add(const Point& point);
    bool Empty() const { return m_count == 0; }
    size_t Count() const { return m_count; }
    // Writes the Cues element, ID and size included: the points of one time share a CuePoint.
    HRESULT Write(IStream* stream) const;
    // Allocates nothing, so that it can be part of giving a file up.
    void Clear();

private:
    // Calls visit(CMkvCuePoint&) for each CuePoint in order.
    template <typename Visit> void ForEachCuePoint(Visit&& visit) const;
    uint64_t PayloadSize() const;

    std::deque<uint8_t> m_bytes;
    size_t m_count = 0;
    int64_t m_lastTime = 0;
    uint64_t m_lastPosition = 0;
};

// The positions of every cluster, for a SeekHead of their own.
class CClusterIndex {
public:
    void Add(uint64_t position);
    bool Empty() const { return m_count == 0; }
    size_t Count() const { return m_count; }
    // Writes the SeekHead element with one Seek for each cluster, in order.
    HRESULT Write(IStream* stream) const;
    // Allocates nothing.
    void Clear();

private:
    template <typename Visit> void ForEachPosition(Visit&& visit) const;
    uint64_t PayloadSize() const;

    std::deque<uint8_t> m_bytes;
    size_t m_count = 0;
    uint64_t m_lastPosition = 0;
};
