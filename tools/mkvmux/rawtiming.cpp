/*
 * Works out presentation time, duration and key flag for raw AVC or HEVC pictures that arrive in
 * decode order without timestamps. Add reads a unit's slice header for its picture order count
 * (POC) and files the picture under the current period, a run of pictures whose counts are
 * comparable. Place then ranks it by adding up the weights of the pictures shown before it, and
 * Take turns that rank into a time using the frame rate. Parameter sets must come before the
 * slices that use them, through AddParameterSets or inside the units themselves. Callers check
 * HasReady before Take, and call Finish after the last unit to release the pictures still waiting.
 */
#include "rawtiming.h"

#include "bitstream.h"
#include "codec/bitreader.h"
#include "codec/hevcparser.h"
#include "codec/nalunit.h"

#include <algorithm>
#include <climits>

namespace mkvmux {

// The sequence parameters that ReadAvcUnit needs later: the field widths for parsing a slice
// header, the inputs of the three POC types, and the timing that gives the frame rate.
struct CRawVideoTimer::AvcSps {
    uint32_t log2MaxFrameNum = 4;
    uint32_t pocType = 0;
    uint32_t log2MaxPocLsb = 4;
    bool deltaPicOrderAlwaysZero = false;
    int32_t offsetForNonRefPic = 0;
    int32_t offsetForTopToBottomField = 0;
    std::vector<int32_t> offsetForRefFrame;
    bool frameMbsOnly = true;
    bool separateColourPlane = false;
    uint32_t numUnitsInTick = 0;
    uint32_t timeScale = 0;
};

// The link from a slice to its sequence parameters, and the flag that says whether a frame's slice
// header carries a separate delta for the bottom field.
struct CRawVideoTimer::AvcPps {
    uint32_t spsId = 0;
    bool bottomFieldPicOrderInFramePresent = false;
};

namespace {

// Times are in units of 100 ns, ten million to the second.
constexpr int64_t kUnitsPerSecond = 10000000;

// The list's values are not kept, but they have to be computed, because they decide how many bits
// the list takes: once next becomes 0, no further deltas are stored. With last at 8, a delta of -8
// gives (8 - 8 + 256) % 256 = 0, and the remaining entries read nothing.
void SkipScalingList(CBitReader& reader, int size) {
    int32_t last = 8;
    int32_t next = 8;
    for (int j = 0; j < size; ++j) {
        if (next != 0) {
            next = (last + reader.ReadSE() + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

// Profiles whose SPS has chroma format, bit depth and scaling fields after its id. A wrong answer
// here would shift each field read after them.
bool IsAvcProfileWithChromaInfo(uint32_t profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

} // namespace

CRawVideoTimer::CRawVideoTimer(bool hevc, Rational fallbackRate)
    : m_hevc(hevc), m_fallback(fallbackRate), m_rate(fallbackRate) {
    // ToTime divides by the numerator, so a rate that is not positive is replaced before anything
    // can use it. The rates later taken from the stream are checked for zero as well.
    if (m_rate.num <= 0 || m_rate.den <= 0) {
        m_rate = m_fallback = Rational{25, 1};
    }
    if (m_hevc) {
        m_hevcParser = std::make_unique<CMiniParserH265>();
    }
}

CRawVideoTimer::~CRawVideoTimer() = default;

// Reads the SPS up to its timing fields. Fields that are not needed are still read, since their
// lengths determine where the next ones start. Each early return comes before the store at the
// end, so a rejected SPS leaves an earlier one with the same id in place.
void CRawVideoTimer::ParseAvcSps(const uint8_t* nal, size_t size) {
    CBitReader reader(nal + 1, nal + size);
    auto sps = std::make_shared<AvcSps>();
    const uint32_t profile = reader.ReadBits(8);
    reader.ReadBits(16); // constraint flags, level
    const uint32_t id = reader.ReadUE();
    if (id > 31) {
        return;
    }
    if (IsAvcProfileWithChromaInfo(profile)) {
        const uint32_t chroma = reader.ReadUE();
        if (chroma == 3) {
            // When the colour planes are coded separately, slice headers hold two more bits before
            // frame_num, which ReadAvcUnit must skip.
            sps->separateColourPlane = reader.ReadBit() != 0;
        }
        reader.ReadUE(); // bit depths
        reader.ReadUE();
        reader.ReadBit();
        if (reader.ReadBit() != 0) { // seq_scaling_matrix_present_flag
            // Chroma format 3 (4:4:4) has 12 lists instead of 8. The first six have 16 entries,
            // the others 64.
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i) {
                if (reader.ReadBit() != 0) {
                    SkipScalingList(reader, i < 6 ? 16 : 64);
                }
            }
        }
    }
    sps->log2MaxFrameNum = reader.ReadUE() + 4;
    sps->pocType = reader.ReadUE();
    if (sps->pocType == 0) {
        sps->log2MaxPocLsb = reader.ReadUE() + 4;
    } else if (sps->pocType == 1) {
        sps->deltaPicOrderAlwaysZero = reader.ReadBit() != 0;
        sps->offsetForNonRefPic = reader.ReadSE();
        sps->offsetForTopToBottomField = reader.ReadSE();
        const uint32_t cycle = reader.ReadUE();
        // Bounds the loop below and the memory it takes when the count read is nonsense.
        if (cycle > 255) {
            return;
        }
        for (uint32_t i = 0; i < cycle; ++i) {
            sps->offsetForRefFrame.push_back(reader.ReadSE());
        }
    }
    // These widths later serve as bit counts for ReadBits and as shift amounts, so values out of
    // range must not be stored.
    if (sps->log2MaxFrameNum > 16 || sps->log2MaxPocLsb > 16 || sps->pocType > 2) {
        return;
    }
    reader.ReadUE(); // max_num_ref_frames
    reader.ReadBit();
    reader.ReadUE(); // size in macroblocks
    reader.ReadUE();
    sps->frameMbsOnly = reader.ReadBit() != 0;
    if (!sps->frameMbsOnly) {
        reader.ReadBit();
    }
    reader.ReadBit();            // direct_8x8_inference_flag
    if (reader.ReadBit() != 0) { // frame_cropping_flag
        for (int i = 0; i < 4; ++i) {
            reader.ReadUE();
        }
    }
    if (reader.ReadBit() != 0) { // vui_parameters_present_flag
        // An aspect ratio code of 255 means that an explicit width and height of 16 bits each
        // follow.
        if (reader.ReadBit() != 0 && reader.ReadBits(8) == 255) {
            reader.ReadBits(32); // sar
        }
        if (reader.ReadBit() != 0) {
            reader.ReadBit();
        }
        if (reader.ReadBit() != 0) { // video_signal_type_present_flag
            reader.ReadBits(4);
            if (reader.ReadBit() != 0) {
                reader.ReadBits(24);
            }
        }
        if (reader.ReadBit() != 0) {
            reader.ReadUE();
            reader.ReadUE();
        }
        if (reader.ReadBit() != 0) { // timing_info_present_flag
            sps->numUnitsInTick = reader.ReadBits(32);
            sps->timeScale = reader.ReadBits(32);
        }
    }
    if (reader.IsExhausted()) {
        return;
    }
    // The first usable rate in the stream wins and later ones are ignored, since one rate converts
    // the ranks of all pictures. For example, a time scale of 50 with 1 unit per tick gives 50/2,
    // or 25 frames per second.
    if (!m_rateFromStream && sps->numUnitsInTick > 0 && sps->timeScale > 0) {
        // Ticks count fields: a frame lasts two.
        m_rate = Rational{sps->timeScale, 2 * static_cast<int64_t>(sps->numUnitsInTick)};
        m_rateFromStream = true;
    }
    m_avcSps[id] = sps;
}

void CRawVideoTimer::ParseAvcPps(const uint8_t* nal, size_t size) {
    CBitReader reader(nal + 1, nal + size);
    auto pps = std::make_shared<AvcPps>();
    const uint32_t id = reader.ReadUE();
    pps->spsId = reader.ReadUE();
    reader.ReadBit(); // entropy_coding_mode_flag
    pps->bottomFieldPicOrderInFramePresent = reader.ReadBit() != 0;
    // The SPS named here need not have arrived yet; ReadAvcUnit looks it up when a slice uses this
    // PPS.
    if (id > 255 || pps->spsId > 31 || reader.IsExhausted()) {
        return;
    }
    m_avcPps[id] = pps;
}

// Takes parameter sets that are delivered apart from the pictures. Other NAL units are passed
// over, and no picture is added.
void CRawVideoTimer::AddParameterSets(const uint8_t* data, size_t size) {
    ForEachNalUnit(data, size, [&](const uint8_t* nal, size_t length) {
        if (length < 2) {
            return true;
        }
        if (!m_hevc) {
            const int type = nal[0] & 0x1f;
            if (type == 7) {
                ParseAvcSps(nal, length);
            } else if (type == 8) {
                ParseAvcPps(nal, length);
            }
            return true;
        }
        // The HEVC header is two bytes: the type is in the middle six bits of the first, and the
        // layer id runs from its last bit into the second. Only the base layer is used.
        const int type = (nal[0] >> 1) & 0x3f;
        const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
        if (layer == 0 && length >= 3) {
            ParseHevcParameterSet(type, nal, length);
        }
        return true;
    });
}

// Parses with the shared HEVC parser, from which ReadHevcUnit later fetches the current SPS and
// PPS. The rate comes from whichever VPS or SPS first has usable timing. Here a tick stands for a
// whole picture, so the units are not doubled as they are for AVC.
void CRawVideoTimer::ParseHevcParameterSet(int type, const uint8_t* nal, size_t length) {
    if (type == kNalVps) {
        if (SUCCEEDED(m_hevcParser->ParseVps(nal + 2, nal + length))) {
            const CH265Vps& vps = m_hevcParser->GetVps();
            if (!m_rateFromStream && vps.m_vpsTimingInfoPresentFlag &&
                vps.m_vpsNumUnitsInTick > 0 && vps.m_vpsTimeScale > 0) {
                m_rate = Rational{vps.m_vpsTimeScale, vps.m_vpsNumUnitsInTick};
                m_rateFromStream = true;
            }
        }
    } else if (type == kNalSps) {
        if (SUCCEEDED(m_hevcParser->ParseSps(nal + 2, nal + length))) {
            m_hevcHaveSps = true;
            const CH265Sps& sps = m_hevcParser->GetSps();
            if (!m_rateFromStream && sps.m_vuiParametersPresentFlag &&
                sps.m_vui.m_vuiTimingInfoPresentFlag && sps.m_vui.m_vuiNumUnitsInTick > 0 &&
                sps.m_vui.m_vuiTimeScale > 0) {
                m_rate = Rational{sps.m_vui.m_vuiTimeScale, sps.m_vui.m_vuiNumUnitsInTick};
                m_rateFromStream = true;
            }
        }
    } else if (type == kNalPps) {
        // A PPS that fails to parse clears the flag, so slices are skipped until a good one
        // arrives. A failed SPS, by contrast, leaves its flag as it was.
        m_hevcHavePps = SUCCEEDED(m_hevcParser->ParsePps(nal + 2, nal + length));
    }
}

// Fills *picture from the first slice of the unit and carries the POC state on to the next unit.
// If there is no slice, or its PPS or SPS is unknown, *picture and *newPeriod stay as the caller
// set them and the state is untouched.
void CRawVideoTimer::ReadAvcUnit(const uint8_t* data, size_t size, Picture* picture,
                                 bool* newPeriod) {
    ForEachNalStart(data, size, [&](const uint8_t* nal, size_t length) {
        if (length < 2) {
            return true;
        }
        const int type = nal[0] & 0x1f;
        if (type == 7) {
            ParseAvcSps(nal, length);
            return true;
        }
        if (type == 8) {
            ParseAvcPps(nal, length);
            return true;
        }
        if (type != 1 && type != 5) {
            return true;
        }
        const bool idr = type == 5;
        const int refIdc = (nal[0] >> 5) & 3;
        CBitReader reader(nal + 1, nal + length);
        reader.ReadUE(); // first_mb_in_slice
        reader.ReadUE(); // slice_type
        auto ppsIt = m_avcPps.find(reader.ReadUE());
        if (ppsIt == m_avcPps.end()) {
            return false;
        }
        auto spsIt = m_avcSps.find(ppsIt->second->spsId);
        if (spsIt == m_avcSps.end()) {
            return false;
        }
        const AvcSps& sps = *spsIt->second;
        const AvcPps& pps = *ppsIt->second;
        if (sps.separateColourPlane) {
            reader.ReadBits(2);
        }
        // From here on the layout of the header depends on the SPS and PPS, so the reads must keep
        // this order and these conditions for the POC fields to be found.
        const uint32_t frameNum = reader.ReadBits(sps.log2MaxFrameNum);
        bool field = false;
        bool bottom = false;
        if (!sps.frameMbsOnly) {
            field = reader.ReadBit() != 0;
            if (field) {
                bottom = reader.ReadBit() != 0;
            }
        }
        if (idr) {
            reader.ReadUE(); // idr_pic_id
        }
        int64_t pocLsb = 0;
        int64_t deltaBottom = 0;
        int64_t delta0 = 0;
        int64_t delta1 = 0;
        if (sps.pocType == 0) {
            pocLsb = reader.ReadBits(sps.log2MaxPocLsb);
            if (pps.bottomFieldPicOrderInFramePresent && !field) {
                deltaBottom = reader.ReadSE();
            }
        } else if (sps.pocType == 1 && !sps.deltaPicOrderAlwaysZero) {
            delta0 = reader.ReadSE();
            if (pps.bottomFieldPicOrderInFramePresent && !field) {
                delta1 = reader.ReadSE();
            }
        }

        // A new period of picture order counts begins with an IDR picture (the second field
        // of an IDR frame belongs to the first one's).
        *newPeriod = idr && !(m_prevWasIdrField && field);
        // Goes back to false on the second field, so four IDR fields in a row make two frames and
        // open two periods, not one or four.
        m_prevWasIdrField = idr && field && !m_prevWasIdrField;
        picture->key = idr;
        // Weights count half frames: a field lasts one, a frame two.
        picture->weight = field ? 1 : 2;

        const int64_t maxFrameNum = int64_t{1} << sps.log2MaxFrameNum;
        int64_t frameNumOffset = 0;
        if (!idr) {
            // frame_num wraps at maxFrameNum, so a smaller value than the previous one means
            // another lap. With a maximum of 16, going from 15 to 0 raises the offset by 16, and
            // the sum continues at 16. POC types 1 and 2 build on this.
            frameNumOffset = m_prevFrameNum > frameNum ? m_prevFrameNumOffset + maxFrameNum
                                                       : m_prevFrameNumOffset;
        }
        int64_t top = 0;
        int64_t bot = 0;
        if (sps.pocType == 0) {
            if (idr) {
                m_prevPocMsb = 0;
                m_prevPocLsb = 0;
            }
            const int64_t maxLsb = int64_t{1} << sps.log2MaxPocLsb;
            int64_t msb = m_prevPocMsb;
            // Only the low bits of the count are sent; the high part is chosen so that the count
            // lands nearest the previous reference picture. With maxLsb 16, going from 14 to 2 is
            // a drop of 12, at least half, so msb rises by 16 and the count is 18. The other
            // branch handles a step back across the wrap.
            if (pocLsb < m_prevPocLsb && m_prevPocLsb - pocLsb >= maxLsb / 2) {
                msb += maxLsb;
            } else if (pocLsb > m_prevPocLsb && pocLsb - m_prevPocLsb > maxLsb / 2) {
                msb -= maxLsb;
            }
            top = msb + pocLsb;
            bot = field ? top : top + deltaBottom;
            // Non-reference pictures must not move the base that the next picture is measured
            // from.
            if (refIdc != 0) {
                m_prevPocMsb = msb;
                m_prevPocLsb = pocLsb;
            }
        } else if (sps.pocType == 1) {
            const int64_t cycle = static_cast<int64_t>(sps.offsetForRefFrame.size());
            // With no offsets in the cycle this stays 0, which also keeps the divisions by cycle
            // below from being reached.
            int64_t absFrameNum = cycle != 0 ? frameNumOffset + frameNum : 0;
            if (refIdc == 0 && absFrameNum > 0) {
                --absFrameNum;
            }
            int64_t expected = 0;
            if (absFrameNum > 0) {
                int64_t perCycle = 0;
                for (int32_t offset : sps.offsetForRefFrame) {
                    perCycle += offset;
                }
                // The expected count is the sum of the offsets up to this frame, with whole cycles
                // multiplied out. For offsets {2, 4} and absFrameNum 3, that is one full cycle (6)
                // plus the first offset (2), or 8.
                const int64_t cycleCount = (absFrameNum - 1) / cycle;
                const int64_t inCycle = (absFrameNum - 1) % cycle;
                expected = cycleCount * perCycle;
                for (int64_t i = 0; i <= inCycle; ++i) {
                    expected += sps.offsetForRefFrame[static_cast<size_t>(i)];
                }
            }
            if (refIdc == 0) {
                expected += sps.offsetForNonRefPic;
            }
            top = expected + delta0;
            bot = field ? expected + sps.offsetForTopToBottomField + delta0
                        : top + sps.offsetForTopToBottomField + delta1;
        } else {
            // Type 2 means output order equals decode order, so the count follows from frame_num
            // alone: frame number 3 gives 6 for a reference picture and 5 for a non-reference one.
            int64_t temp = 0;
            if (!idr) {
                temp = 2 * (frameNumOffset + frameNum) - (refIdc == 0 ? 1 : 0);
            }
            top = bot = temp;
        }
        // Updated for every picture whose slice was read, reference or not, unlike the POC base
        // above.
        m_prevFrameNum = frameNum;
        m_prevFrameNumOffset = frameNumOffset;
        picture->poc = field ? (bottom ? bot : top) : std::min(top, bot);
        return false;
    });
}

// The HEVC counterpart of ReadAvcUnit, with the same contract: *picture and *newPeriod are set
// only when a first slice segment of the base layer can be read. Parameter sets in the unit take
// effect before the slices that follow them.
void CRawVideoTimer::ReadHevcUnit(const uint8_t* data, size_t size, Picture* picture,
                                  bool* newPeriod) {
    ForEachNalStart(data, size, [&](const uint8_t* nal, size_t length) {
        if (length < 3) {
            return true;
        }
        const int type = (nal[0] >> 1) & 0x3f;
        const int layer = ((nal[0] & 1) << 5) | (nal[1] >> 3);
        // The header stores the temporal id plus one.
        const int temporalId = (nal[1] & 7) - 1;
        if (layer != 0) {
            return true;
        }
        if (type == kNalVps || type == kNalSps || type == kNalPps) {
            ParseHevcParameterSet(type, nal, length);
            return true;
        }
        if (type > 21 || !m_hevcHaveSps || !m_hevcHavePps) {
            return true; // not a slice, or nothing to read it with
        }
        CBitReader reader(nal + 2, nal + length);
        // Besides picking one slice per picture, this keeps the parsing simple: the first segment
        // has no dependent flag or segment address in its header.
        if (reader.ReadBit() == 0) {
            return true; // not the first slice segment of its picture
        }
        const bool irap = type >= 16 && type <= 23;
        const bool idr = type == 19 || type == 20;
        if (irap) {
            reader.ReadBit(); // no_output_of_prior_pics_flag
        }
        reader.ReadUE(); // slice_pic_parameter_set_id
        const CH265Sps& sps = m_hevcParser->GetSps();
        const CH265Pps& pps = m_hevcParser->GetPps();
        reader.ReadBits(pps.m_numExtraSliceHeaderBits);
        reader.ReadUE(); // slice_type
        if (pps.m_outputFlagPresentFlag) {
            reader.ReadBit();
        }
        if (sps.m_separateColourPlaneFlag) {
            reader.ReadBits(2);
        }
        int64_t lsb = 0;
        // IDR slices carry no low bits; their count is 0.
        if (!idr) {
            lsb = reader.ReadBits(sps.m_log2MaxPicOrderCntLsbMinus4 + 4);
        }
        // IDR and BLA pictures, and a CRA picture that starts the stream, begin a new
        // sequence of picture order counts.
        const bool resets = idr || (type >= 16 && type <= 18) || (type == 21 && m_firstPicture);
        // Cleared once a slice has been read, so a CRA picture met later continues the running
        // count instead of starting a new period.
        m_firstPicture = false;
        *newPeriod = resets;
        picture->key = irap;
        picture->weight = 2;
        const int64_t maxLsb = int64_t{1} << (sps.m_log2MaxPicOrderCntLsbMinus4 + 4);
        int64_t msb = 0;
        if (!resets) {
            // The mask also splits negative counts correctly: with maxLsb 16, a previous count of
            // -3 gives prevLsb 13 and prevMsb -16.
            const int64_t prevLsb = m_prevTid0Poc & (maxLsb - 1);
            const int64_t prevMsb = m_prevTid0Poc - prevLsb;
            msb = prevMsb;
            if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
                msb += maxLsb;
            } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
                msb -= maxLsb;
            }
        }
        picture->poc = msb + lsb;
        // RADL, RASL and sub-layer non-reference pictures do not carry the count on.
        const bool subLayerNonRef = type <= 14 && type % 2 == 0;
        if (temporalId == 0 && !(type >= 6 && type <= 9) && !subLayerNonRef) {
            m_prevTid0Poc = picture->poc;
        }
        return false;
    });
}

// Queues exactly one picture per call, even when no slice could be read, so the results of Take
// match the units one for one.
void CRawVideoTimer::Add(const uint8_t* data, size_t size) {
    Picture picture;
    bool newPeriod = false;
    if (m_hevc) {
        ReadHevcUnit(data, size, &picture, &newPeriod);
    } else {
        ReadAvcUnit(data, size, &picture, &newPeriod);
    }
    if (m_periods.empty() || newPeriod) {
        int64_t start = 0;
        if (!m_periods.empty()) {
            Period& last = m_periods.back();
            last.closed = true;
            // The new period starts where the old one ends: its start, plus the weights already
            // folded into below, plus those still listed in pocs.
            start = last.start + last.below;
            for (const auto& entry : last.pocs) {
                start += entry.second;
            }
        } else if (m_periodCount > 0) {
            // Every period has been dropped, which happens only after Finish; the timeline goes on
            // from the end Place saved.
            start = m_nextStart;
        }
        Period period;
        period.start = start;
        m_periods.push_back(std::move(period));
        ++m_periodCount;
    }
    // An index over all periods ever opened. Place subtracts m_firstPeriod to find the entry in
    // the deque.
    picture.period = m_periodCount - 1;
    Period& period = m_periods.back();
    period.pocs.insert({picture.poc, picture.weight});
    ++period.pending;
    m_pictures.push_back(picture);
    Place();
}

// Closing the last period lets Place settle its pictures without waiting for the reorder window to
// fill.
void CRawVideoTimer::Finish() {
    m_finished = true;
    if (!m_periods.empty()) {
        m_periods.back().closed = true;
    }
    Place();
}

// Gives each waiting picture its start in half frames: the period's start plus the weights of the
// pictures with lower counts. Frames decoded with counts 0, 8, 4 in a closed period starting at 0
// get 0, 4 and 2. In an open period a picture waits until kReorderWindow later ones have arrived,
// since any of them might be shown before it.
void CRawVideoTimer::Place() {
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        Picture& picture = m_pictures[i];
        // A negative value marks a picture not yet placed. Placed ones must be skipped before the
        // period lookup, because their period may already have been dropped.
        if (picture.halfUnits >= 0) {
            continue;
        }
        Period& period = m_periods[picture.period - m_firstPeriod];
        size_t later = 0;
        for (size_t j = i + 1; j < m_pictures.size() && m_pictures[j].period == picture.period;
             ++j) {
            ++later;
        }
        if (!period.closed && later < kReorderWindow) {
            break; // decode order: nothing after it can be placed before it is
        }
        int64_t below = period.below;
        for (auto it = period.pocs.begin(); it != period.pocs.end() && it->first < picture.poc;
             ++it) {
            below += it->second;
        }
        picture.halfUnits = period.start + below;
        --period.pending;
        // Counts below every picture still to be placed are final: fold them.
        int64_t lowest = LLONG_MAX;
        for (size_t j = i + 1; j < m_pictures.size(); ++j) {
            if (m_pictures[j].period == picture.period && m_pictures[j].halfUnits < 0) {
                lowest = std::min(lowest, m_pictures[j].poc);
            }
        }
        // Folding moves weights from pocs into below without changing their sum, which keeps the
        // list short. In the example above, placing count 8 leaves 4 waiting, so the entry for 0
        // is folded and below becomes 2. The current picture's own entry stays.
        while (!period.pocs.empty() && period.pocs.begin()->first < lowest &&
               period.pocs.begin()->first < picture.poc) {
            period.below += period.pocs.begin()->second;
            period.pocs.erase(period.pocs.begin());
        }
    }
    // A period can go once it is closed and all its pictures are placed, as these then carry their
    // own halfUnits. Periods leave from the front only, and m_firstPeriod advances with each so
    // that the indexes stay right.
    while (!m_periods.empty() && m_periods.front().closed && m_periods.front().pending == 0) {
        Period& front = m_periods.front();
        int64_t total = front.start + front.below;
        for (const auto& entry : front.pocs) {
            total += entry.second;
        }
        m_nextStart = std::max(m_nextStart, total);
        m_periods.pop_front();
        ++m_firstPeriod;
    }
}

// Pictures leave in decode order, so one that is not placed holds back those behind it.
bool CRawVideoTimer::HasReady() const {
    return !m_pictures.empty() && m_pictures.front().halfUnits >= 0;
}

// Rounds to the nearest unit; halfUnits must not be negative. The product is formed in 128 bits
// because it can exceed 64 on long streams with large rate terms. At 30000/1001, 2 half units give
// 20020000000 / 60000, rounded to 333667.
int64_t CRawVideoTimer::ToTime(int64_t halfUnits) const {
    const __int128 scaled = static_cast<__int128>(halfUnits) * kUnitsPerSecond * m_rate.den;
    const __int128 divisor = static_cast<__int128>(2) * m_rate.num;
    return static_cast<int64_t>((scaled + divisor / 2) / divisor);
}

// Requires HasReady to be true: the queue is not checked here, and a picture not yet placed would
// give a meaningless time.
UnitTime CRawVideoTimer::Take() {
    const Picture picture = m_pictures.front();
    m_pictures.pop_front();
    UnitTime time;
    time.time = ToTime(picture.halfUnits);
    // The difference of two rounded times, not a rounded length, so that rounding errors do not
    // add up. At 30000/1001 the first frame lasts 333667 units and the second 333666, ending at
    // 667333.
    time.duration = ToTime(picture.halfUnits + picture.weight) - time.time;
    time.key = picture.key;
    return time;
}

} // namespace mkvmux
