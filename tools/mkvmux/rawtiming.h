// Presentation times for raw H.264 and H.265 elementary streams, which carry none: the access
// units come in decode order, and each one's place in display order follows from the picture
// order count of its first slice. The frame rate comes from the stream's own timing
// information (H.264 SPS VUI; H.265 VPS or SPS VUI), else from a rate the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

class CMiniParserH265;

namespace mkvmux {

struct Rational {
    int64_t num = 0;
    int64_t den = 1;
};

// What the timer says about one access unit.
struct UnitTime {
    int64_t time = 0;     // presentation time, 100-ns units, from 0
    int64_t duration = 0; // 100-ns units
    bool key = false;     // an IDR (H.264) or IRAP (H.265) picture
};

class CRawVideoTimer {
public:
    // hevc: H.265, else H.264. fallbackRate: the frame rate when the stream has none.
    CRawVideoTimer(bool hevc, Rational fallbackRate);
    ~CRawVideoTimer();
    CRawVideoTimer(const CRawVideoTimer&) = delete;
    CRawVideoTimer& operator=(const CRawVideoTimer&) = delete;

    // Reads parameter sets from Annex B bytes outside the access units (a sequence header).
    void AddParameterSets(const uint8_t* data, size_t size);
    // The next access unit in decode order, as Annex B bytes.
    void Add(const uint8_t* data, size_t size);
    // No more units follow: every unit held can be timed.
    void Finish();
    // Whether the first unit not yet taken has its time.
    bool HasReady() const;
    // The time of the first unit not yet taken (decode order). Call only when HasReady.
    UnitTime Take();

    // Units decoded after a picture that may still come before it in display order.
    static constexpr size_t kReorderWindow = 16;

private:
    struct Picture {
        int64_t poc = 0;
        int weight = 2; // half frames: 2 for a frame, 1 for a field
        bool key = false;
        size_t period = 0;
        int64_t halfUnits = -1; // display position in half frames; -1 until known
    };
    struct Period {
        int64_t start = 0; // half frames before it
        // POC and weight of the period's pictures, less those folded into `below`.
        std::multimap<int64_t, int> pocs;
        int64_t below = 0;  // weight of pictures before every picture still to be placed
        size_t pending = 0; // pictures of the period not yet placed
        bool closed = false;
    };
    struct AvcSps;
    struct AvcPps;

    void ReadAvcUnit(const uint8_t* data, size_t size, Picture* picture, bool* newPeriod);
    void ReadHevcUnit(const uint8_t* data, size_t size, Picture* picture, bool* newPeriod);
    void ParseAvcSps(const uint8_t* nal, size_t size);
    void ParseAvcPps(const uint8_t* nal, size_t size);
    void ParseHevcParameterSet(int type, const uint8_t* nal, size_t size);
    void Place();
    int64_t ToTime(int64_t halfUnits) const;

    bool m_hevc;
    Rational m_fallback;
    Rational m_rate;
    bool m_rateFromStream = false;
    std::deque<Picture> m_pictures; // not yet taken, decode order
    std::deque<Period> m_periods;   // periods with pictures not yet taken
    size_t m_periodCount = 0;       // periods begun so far
    size_t m_firstPeriod = 0;       // the index of m_periods.front()
    bool m_finished = false;
    int64_t m_nextStart = 0; // half frames before the next period

    // H.264 state.
    std::map<uint32_t, std::shared_ptr<AvcSps>> m_avcSps;
    std::map<uint32_t, std::shared_ptr<AvcPps>> m_avcPps;
    int64_t m_prevPocMsb = 0;
    int64_t m_prevPocLsb = 0;
    int64_t m_prevFrameNumOffset = 0;
    uint32_t m_prevFrameNum = 0;
    bool m_prevWasIdrField = false;
    // H.265 state.
    std::unique_ptr<CMiniParserH265> m_hevcParser;
    bool m_hevcHaveSps = false;
    bool m_hevcHavePps = false;
    bool m_firstPicture = true;
    int64_t m_prevTid0Poc = 0;
};

} // namespace mkvmux
