/*
 * Builds H.265 parameter sets and a few other units bit by bit from shape structures, as input for
 * tests of a parser. A set is written as a raw payload through CTestBitWriter and closed by
 * Finish; Nal then adds the unit header and emulation prevention, and AnnexB joins units with
 * start codes. The order of the writes is the syntax itself, so a field that a flag announces must
 * follow exactly when that flag is 1. Counts are written in full even where the entries behind
 * them are capped.
 */
#include "h265writer.h"

namespace {

// Loops driven by a count write at most this many entries: a count far beyond what the parser
// holds makes it stop right after the count, and writing billions of entries would only
// exhaust the test's memory.
uint64_t Written(uint64_t count) {
    return count < 4096 ? count : 4096;
}

// Deltas are picture order counts relative to the current picture. The order matters, because the
// next predicted set numbers its flags by position in s0, then s1.
struct TestRps {
    std::vector<int64_t> s0; // negative deltas, closest first
    std::vector<int64_t> s1; // positive deltas, closest first
};

void WriteProfileTierLevel(CTestBitWriter& w, const PtlShape& p, uint32_t maxSubLayersMinus1) {
    w.Bits(2, p.profileSpace);
    w.Flag(p.tier);
    w.Bits(5, p.profileIdc);
    w.Bits(32, p.compatibility);
    w.Flag(p.progressive);
    w.Flag(p.interlaced);
    w.Flag(p.nonPacked);
    w.Flag(p.frameOnly);
    w.Bits(44, p.constraint44);
    w.Bits(8, p.level);
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        w.Flag((p.subLayerProfilePresentMask >> i) & 1);
        w.Flag((p.subLayerLevelPresentMask >> i) & 1);
    }
    // Flag pairs are padded up to 8 as soon as maxSubLayersMinus1 is above 0: with 2, two real
    // pairs and six zero pairs make 16 bits.
    if (maxSubLayersMinus1 > 0) {
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) {
            w.Bits(2, 0);
        }
    }
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if ((p.subLayerProfilePresentMask >> i) & 1) {
            w.Bits(2, p.profileSpace);
            w.Flag(p.tier);
            w.Bits(5, p.profileIdc);
            w.Bits(32, p.compatibility);
            w.Flag(p.progressive);
            w.Flag(p.interlaced);
            w.Flag(p.nonPacked);
            w.Flag(p.frameOnly);
            w.Bits(44, 0);
        }
        if ((p.subLayerLevelPresentMask >> i) & 1) {
            w.Bits(8, p.level - 3 * (i + 1));
        }
    }
}

void WriteSubLayerHrd(CTestBitWriter& w, const HrdShape& h) {
    for (uint32_t i = 0; i <= h.cpbCntMinus1; ++i) {
        w.UE(2000 + 10 * i); // bit_rate_value_minus1, increasing as required
        w.UE(3000 + 10 * i); // cpb_size_value_minus1
        if (h.subPic) {
            w.UE(1000 + 10 * i);
            w.UE(1500 + 10 * i);
        }
        w.Flag(i % 2 == 1);
    }
}

// Without common, the shared fields are left out and a reader takes them from the HRD before,
// while the loop still follows h.nal and h.vcl. So h must then agree with the shape written before
// it, as in VpsRbsp, which passes the same one.
void WriteHrd(CTestBitWriter& w, const HrdShape& h, bool common, uint32_t maxSubLayersMinus1) {
    if (common) {
        w.Flag(h.nal);
        w.Flag(h.vcl);
        if (h.nal || h.vcl) {
            w.Flag(h.subPic);
            if (h.subPic) {
                w.Bits(8, 23);
                w.Bits(5, 4);
                w.Flag(true);
                w.Bits(5, 6);
            }
            w.Bits(4, 1);
            w.Bits(4, 2);
            if (h.subPic) {
                w.Bits(4, 3);
            }
            w.Bits(5, 23);
            w.Bits(5, 15);
            w.Bits(5, 5);
        }
    }
    for (uint32_t i = 0; i <= maxSubLayersMinus1; ++i) {
        w.Flag(h.fixedRateGeneral);
        // A fixed general rate implies a fixed rate within the sequence, so the second flag is
        // sent just when the first is 0.
        const bool withinCvs = h.fixedRateGeneral || h.fixedRateWithinCvs;
        if (!h.fixedRateGeneral) {
            w.Flag(h.fixedRateWithinCvs);
        }
        bool lowDelay = false;
        if (withinCvs) {
            w.UE(i);
        } else {
            lowDelay = h.lowDelay;
            w.Flag(lowDelay);
        }
        if (!lowDelay) {
            w.UE(h.cpbCntMinus1);
        }
        if (h.nal) {
            WriteSubLayerHrd(w, h);
        }
        if (h.vcl) {
            WriteSubLayerHrd(w, h);
        }
    }
}

void WriteScalingListData(CTestBitWriter& w) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            const bool explicitList = matrixId % 2 == 0;
            w.Flag(explicitList);
            if (!explicitList) {
                w.UE(1); // predicted from the list before
                continue;
            }
            if (sizeId > 1) {
                w.SE(3); // scaling_list_dc_coef_minus8
            }
            const uint32_t coefNum = sizeId == 0 ? 16 : 64;
            // Coefficients are coded as differences. From a start of 8, +1 and -1 in turn give 9,
            // 8, 9, 8; from the DC value 3 + 8 they give 12, 11. The values stay in range however
            // long the list is.
            for (uint32_t i = 0; i < coefNum; ++i) {
                w.SE(i % 2 == 0 ? 1 : -1);
            }
        }
    }
}

// Writes set idx of the SPS and derives its pictures the way a decoder does.
void WriteShortTermRps(CTestBitWriter& w, const SpsShape& s, uint64_t idx,
                       std::vector<TestRps>& sets) {
    TestRps set;
    // The first set has nothing to predict from, so its flag is not even written.
    const bool predicted = idx > 0 && s.interRps;
    if (idx > 0) {
        w.Flag(predicted);
    }
    if (!predicted) {
        w.UE(s.firstSetNegative);
        w.UE(s.firstSetPositive);
        // For three pictures the coded gaps are 1, 2 and 1, which gives -1, -3, -4. A picture
        // whose used flag is 0 stays in the set too.
        for (uint64_t i = 0; i < Written(s.firstSetNegative); ++i) {
            w.UE(i % 2); // delta_poc_s0_minus1
            w.Flag(i % 3 != 2);
            set.s0.push_back((set.s0.empty() ? 0 : set.s0.back()) - int64_t(i % 2 + 1));
        }
        for (uint64_t i = 0; i < Written(s.firstSetPositive); ++i) {
            w.UE(0);
            w.Flag(true);
            set.s1.push_back((set.s1.empty() ? 0 : set.s1.back()) + 1);
        }
        sets.push_back(set);
        return;
    }
    // A predicted set refers to the one just before it. The reference points into sets, so it must
    // not be used after the push_back that ends this method.
    const TestRps& ref = sets.back();
    // Alternate between one picture later and one earlier.
    const int64_t deltaRps = s.interDeltaRps != 0 ? s.interDeltaRps : idx % 2 == 1 ? -1 : 1;
    w.Flag(deltaRps < 0);
    // The magnitude is sent less one, so deltaRps must not be 0; the choice above takes a 0 in the
    // shape as automatic.
    w.UE(uint64_t(deltaRps < 0 ? -deltaRps : deltaRps) - 1);
    const size_t numDeltaPocs = ref.s0.size() + ref.s1.size();
    std::vector<bool> use(numDeltaPocs + 1);
    const size_t n0 = ref.s0.size();
    // The extra last round is for the reference set's own picture, whose delta becomes deltaRps
    // itself.
    for (size_t j = 0; j <= numDeltaPocs; ++j) {
        const int64_t dPoc = deltaRps + (j < n0             ? ref.s0[j]
                                         : j < numDeltaPocs ? ref.s1[j - n0]
                                                            : 0);
        // A picture that would land on the current one is never referred to: FFmpeg's decoder
        // would count it where the standard's derivation drops it.
        const bool used = dPoc != 0 && (s.interAllUsed || (j + idx) % 3 != 0);
        w.Flag(used);
        use[j] = used;
        // A picture that is not used may still be kept in the set. The second flag says so, and
        // use[j] ends up recording kept rather than used.
        if (!used) {
            use[j] = dPoc != 0 && (j + idx) % 2 == 0;
            w.Flag(use[j]);
        }
    }
    // Taking s1 backwards, then the reference set's own picture, then s0 forwards yields the
    // negative deltas closest first. Take s0 {-1, -3, -4}, s1 {1}, idx 1, deltaRps -1 and
    // interAllUsed off: 1 moves to 0 and drops out, the own picture gives -1, then -1 and -3 give
    // -2 and -4, and the flags drop the last one, leaving {-1, -2, -4}.
    for (size_t k = ref.s1.size(); k-- > 0;) {
        if (ref.s1[k] + deltaRps < 0 && use[n0 + k]) {
            set.s0.push_back(ref.s1[k] + deltaRps);
        }
    }
    if (deltaRps < 0 && use[numDeltaPocs]) {
        set.s0.push_back(deltaRps);
    }
    for (size_t k = 0; k < n0; ++k) {
        if (ref.s0[k] + deltaRps < 0 && use[k]) {
            set.s0.push_back(ref.s0[k] + deltaRps);
        }
    }
    // The positive side is the mirror image: with deltaRps 4, s0 {-1, -3} taken backwards gives 1,
    // then 3, before the own picture's 4.
    for (size_t k = n0; k-- > 0;) {
        if (ref.s0[k] + deltaRps > 0 && use[k]) {
            set.s1.push_back(ref.s0[k] + deltaRps);
        }
    }
    if (deltaRps > 0 && use[numDeltaPocs]) {
        set.s1.push_back(deltaRps);
    }
    for (size_t k = 0; k < ref.s1.size(); ++k) {
        if (ref.s1[k] + deltaRps > 0 && use[n0 + k]) {
            set.s1.push_back(ref.s1[k] + deltaRps);
        }
    }
    sets.push_back(set);
}

void WriteVui(CTestBitWriter& w, const VuiShape& v, uint32_t maxSubLayersMinus1) {
    w.Flag(v.aspectRatioIdc != 0);
    if (v.aspectRatioIdc != 0) {
        w.Bits(8, v.aspectRatioIdc);
        if (v.aspectRatioIdc == 255) {
            w.Bits(16, 64);
            w.Bits(16, 45);
        }
    }
    w.Flag(v.overscan);
    if (v.overscan) {
        w.Flag(true);
    }
    w.Flag(v.videoSignal);
    if (v.videoSignal) {
        w.Bits(3, 5);
        w.Flag(false);
        w.Flag(v.colourDescription);
        if (v.colourDescription) {
            w.Bits(8, 9);
            w.Bits(8, 16);
            w.Bits(8, 9);
        }
    }
    w.Flag(v.chromaLoc);
    if (v.chromaLoc) {
        w.UE(2);
        w.UE(2);
    }
    w.Flag(false); // neutral_chroma_indication_flag
    w.Flag(v.fieldSeq);
    w.Flag(v.frameFieldInfo);
    w.Flag(v.defaultDisplayWindow);
    if (v.defaultDisplayWindow) {
        w.UE(8);
        w.UE(8);
        w.UE(0);
        w.UE(4);
    }
    w.Flag(v.timing);
    if (v.timing) {
        w.Bits(32, 1001);
        w.Bits(32, 60000);
        w.Flag(v.pocProportional);
        if (v.pocProportional) {
            w.UE(1);
        }
        // HRD data sits inside the timing part, so v.hrd has no effect without v.timing. No HRD
        // comes before it in the SPS, so the shared fields must be sent.
        w.Flag(v.hrd);
        if (v.hrd) {
            WriteHrd(w, v.hrdShape, true, maxSubLayersMinus1);
        }
    }
    w.Flag(v.bitstreamRestriction);
    if (v.bitstreamRestriction) {
        w.Flag(false);
        w.Flag(true);
        w.Flag(true);
        w.UE(v.minSpatialSegmentation);
        w.UE(2);  // max_bytes_per_pic_denom
        w.UE(1);  // max_bits_per_min_cu_denom
        w.UE(15); // log2_max_mv_length_horizontal
        w.UE(14); // log2_max_mv_length_vertical
    }
}

} // namespace

// Appends the low count bits of value, highest first, opening a zeroed byte when the last one is
// full. Count 0 writes nothing, which UE relies on for value 0; count must not exceed 64.
void CTestBitWriter::Bits(uint32_t count, uint64_t value) {
    for (uint32_t i = count; i-- > 0;) {
        if (m_bits % 8 == 0) {
            m_bytes.push_back(0);
        }
        if ((value >> i) & 1) {
            m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
        }
        ++m_bits;
    }
}

// Exp-Golomb code: as many zeros as value + 1 has bits after its first, then value + 1 itself. For
// 3 that is 4, binary 100, sent as 00100. The largest uint64_t would wrap to 0 and cannot be
// coded.
void CTestBitWriter::UE(uint64_t value) {
    const uint64_t code = value + 1;
    uint32_t length = 0;
    while ((code >> length) > 1) {
        ++length;
    }
    Bits(length, 0);
    Bits(length + 1, code);
}

// Positive values take the odd codes and the rest the even ones: 1, -1, 2, -2 become 1, 2, 3, 4,
// and 0 stays 0.
void CTestBitWriter::SE(int64_t value) {
    UE(value > 0 ? uint64_t(2 * value - 1) : uint64_t(-2 * value));
}

// Adds the stop bit and zeros up to a whole byte; an already aligned payload gains 0x80. Call it
// once, after the last field, since a second call would add another such byte.
Bytes CTestBitWriter::Finish() {
    Bits(1, 1);
    while (m_bits % 8 != 0) {
        Bits(1, 0);
    }
    return m_bytes;
}

Bytes Nal(int type, const Bytes& rbsp) {
    Bytes unit = {static_cast<uint8_t>(type << 1), 0x01};
    int zeros = 0;
    for (uint8_t b : rbsp) {
        // Two zeros and then a byte up to 3 could be taken for a start code, so a 3 goes between:
        // 00 00 01 becomes 00 00 03 01, and four zeros become 00 00 03 00 00.
        if (zeros == 2 && b <= 3) {
            unit.push_back(3);
            zeros = 0;
        }
        unit.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return unit;
}

Bytes AnnexB(std::initializer_list<Bytes> units) {
    Bytes out;
    for (const Bytes& unit : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

Bytes IdrSlice() {
    return Nal(19, FromHex("AF 0C 38 41 27 93 55 10 7E 2A 91 4C"));
}

Bytes PrefixSei(uint32_t size) {
    CTestBitWriter w;
    w.Bits(8, 5); // user_data_unregistered
    uint32_t rest = size;
    // The size is a run of 255s plus a last byte below 255: 600 gives 255, 255, 90, and 255 gives
    // 255, 0.
    while (rest >= 255) {
        w.Bits(8, 255);
        rest -= 255;
    }
    w.Bits(8, rest);
    for (uint32_t i = 0; i < size; ++i) {
        w.Bits(8, 0x41 + i % 26);
    }
    return Nal(39, w.Finish());
}

Bytes VpsRbsp(const VpsShape& s, uint64_t* parsedBits) {
    CTestBitWriter w;
    w.Bits(4, 0);
    w.Bits(2, 3);
    w.Bits(6, 0);
    w.Bits(3, s.maxSubLayersMinus1);
    w.Flag(s.nesting);
    w.Bits(16, 0xFFFF);
    WriteProfileTierLevel(w, s.ptl, s.maxSubLayersMinus1);
    w.Flag(s.orderingForAll);
    for (uint32_t i = s.orderingForAll ? 0 : s.maxSubLayersMinus1; i <= s.maxSubLayersMinus1; ++i) {
        w.UE(4);
        w.UE(2);
        w.UE(0);
    }
    w.Bits(6, s.maxLayerId);
    w.UE(s.numLayerSetsMinus1);
    // Layer set 0 is implied, so the entries start at 1, with maxLayerId + 1 flags in each.
    for (uint64_t i = 1; i <= Written(s.numLayerSetsMinus1); ++i) {
        for (uint32_t j = 0; j <= s.maxLayerId; ++j) {
            w.Flag(j == 0 || (i + j) % 2 == 0);
        }
    }
    w.Flag(s.timing);
    if (s.timing) {
        w.Bits(32, 1001);
        w.Bits(32, 60000);
        w.Flag(s.pocProportional);
        if (s.pocProportional) {
            w.UE(0);
        }
        w.UE(s.numHrd);
        for (uint64_t i = 0; i < Written(s.numHrd); ++i) {
            w.UE(i); // hrd_layer_set_idx
            // The first HRD has none before it to copy from, so it is common without a flag being
            // sent; with alternateCprms the odd ones leave the shared fields out.
            const bool common = i == 0 || !(s.alternateCprms && i % 2 == 1);
            if (i > 0) {
                w.Flag(common);
            }
            WriteHrd(w, s.hrd, common, s.maxSubLayersMinus1);
        }
    }
    w.Flag(false); // vps_extension_flag
    // Counted before Finish and Nal, so the stop bit, the unit header and emulation bytes are not
    // in it.
    if (parsedBits != nullptr) {
        *parsedBits = w.BitCount();
    }
    return w.Finish();
}

Bytes SpsRbsp(const SpsShape& s, uint64_t* parsedBits) {
    CTestBitWriter w;
    w.Bits(4, 0);
    w.Bits(3, s.maxSubLayersMinus1);
    w.Flag(s.nesting);
    WriteProfileTierLevel(w, s.ptl, s.maxSubLayersMinus1);
    w.UE(0); // sps_seq_parameter_set_id
    w.UE(s.chromaFormat);
    if (s.chromaFormat == 3) {
        w.Flag(s.separateColourPlane);
    }
    w.UE(s.width);
    w.UE(s.height);
    w.Flag(s.conformanceWindow);
    // With 4:2:0 chroma the bottom offset counts pairs of luma rows, so 4 crops 8, as from 1088 to
    // 1080.
    if (s.conformanceWindow) {
        w.UE(0);
        w.UE(0);
        w.UE(0);
        w.UE(4);
    }
    w.UE(s.bitDepthLumaMinus8);
    w.UE(s.bitDepthChromaMinus8);
    w.UE(s.log2MaxPocLsbMinus4);
    w.Flag(s.orderingForAll);
    for (uint32_t i = s.orderingForAll ? 0 : s.maxSubLayersMinus1; i <= s.maxSubLayersMinus1; ++i) {
        w.UE(s.maxDecPicBufferingMinus1);
        w.UE(2);
        w.UE(0);
    }
    w.UE(0); // log2_min_luma_coding_block_size_minus3: 8
    w.UE(2); // up to 32
    w.UE(0);
    w.UE(3);
    w.UE(1);
    w.UE(1);
    w.Flag(s.scalingListData);
    if (s.scalingListData) {
        w.Flag(true);
        WriteScalingListData(w);
    }
    w.Flag(true); // amp_enabled_flag
    w.Flag(true); // sample_adaptive_offset_enabled_flag
    w.Flag(s.pcm);
    if (s.pcm) {
        w.Bits(4, 7);
        w.Bits(4, 7);
        w.UE(0);
        w.UE(1);
        w.Flag(true);
    }
    w.UE(s.numShortTermRps);
    std::vector<TestRps> sets;
    for (uint64_t i = 0; i < Written(s.numShortTermRps); ++i) {
        WriteShortTermRps(w, s, i, sets);
    }
    // A negative longTermPics clears the flag, while 0 sets it and sends an empty list.
    w.Flag(s.longTermPics >= 0);
    if (s.longTermPics >= 0) {
        w.UE(uint64_t(s.longTermPics));
        for (uint64_t i = 0; i < Written(uint64_t(s.longTermPics)); ++i) {
            // The width must equal the POC LSB length announced above. Bits drops higher bits, so
            // with 4 bits the sixth value, 16, is sent as 0.
            w.Bits(uint32_t(s.log2MaxPocLsbMinus4 + 4), uint64_t(i * 3 + 1));
            w.Flag(i % 2 == 0);
        }
    }
    w.Flag(true); // sps_temporal_mvp_enabled_flag
    w.Flag(true); // strong_intra_smoothing_enabled_flag
    w.Flag(s.vui);
    if (s.vui) {
        WriteVui(w, s.vuiShape, s.maxSubLayersMinus1);
    }
    w.Flag(false); // sps_extension_present_flag
    if (parsedBits != nullptr) {
        *parsedBits = w.BitCount();
    }
    return w.Finish();
}

Bytes PpsRbsp(const PpsShape& s, uint64_t* parsedBits) {
    CTestBitWriter w;
    w.UE(0);
    w.UE(0);
    w.Flag(false);
    w.Flag(false);
    w.Bits(3, 0);
    w.Flag(true); // sign_data_hiding_enabled_flag
    w.Flag(false);
    w.UE(0);
    w.UE(0);
    w.SE(-3); // init_qp_minus26
    w.Flag(false);
    w.Flag(false);
    w.Flag(true); // cu_qp_delta_enabled_flag
    w.UE(1);
    w.SE(2);
    w.SE(-2);
    w.Flag(false);
    w.Flag(false);
    w.Flag(false);
    w.Flag(false);
    w.Flag(s.tiles);
    w.Flag(false); // entropy_coding_sync_enabled_flag
    if (s.tiles) {
        w.UE(s.tileColumnsMinus1);
        w.UE(s.tileRowsMinus1);
        w.Flag(s.uniformSpacing);
        if (!s.uniformSpacing) {
            // The last column and row take what is left, so their sizes are not sent.
            for (uint64_t i = 0; i < Written(s.tileColumnsMinus1); ++i) {
                w.UE(i % 3);
            }
            for (uint64_t i = 0; i < Written(s.tileRowsMinus1); ++i) {
                w.UE(i % 2);
            }
        }
        w.Flag(true);
    }
    w.Flag(true); // pps_loop_filter_across_slices_enabled_flag
    w.Flag(s.deblockingControl);
    // Override is allowed and the filter is not disabled, which is why the two offsets follow.
    if (s.deblockingControl) {
        w.Flag(true);
        w.Flag(false);
        w.SE(-1);
        w.SE(2);
    }
    w.Flag(s.scalingListData);
    if (s.scalingListData) {
        WriteScalingListData(w);
    }
    w.Flag(false);
    w.UE(2); // log2_parallel_merge_level_minus2
    w.Flag(false);
    // Unlike in the VPS and SPS, the count stops before the extension flag.
    if (parsedBits != nullptr) {
        *parsedBits = w.BitCount();
    }
    w.Flag(false); // pps_extension_present_flag
    return w.Finish();
}
