/*
 * Decodes the bit fields of one H.265 VPS, SPS and PPS into m_vps, m_sps and m_pps, from which the
 * configuration record takes its header values. ParseParameterSets walks the start codes and hands
 * each base-layer set to its own parse method, and these share helpers for profile, HRD and
 * scaling list data. The reads follow the bitstream syntax in order: a field whose value is
 * dropped must still be read, or all fields behind it shift. Each set is cleared before it is
 * parsed, so a field absent from the stream stays zero unless the code stores an inferred value.
 */
#include "codec/hevcparser.h"

#include "codec/nalunit.h"

#include <cstring>
#include <new>
#include <type_traits>

// A member with its own constructor or destructor, such as a vector, would stop the build here.
// That is why the variable-length arrays of the VPS and PPS are raw pointers, freed by ResetVps
// and ResetPps.
static_assert(std::is_trivially_copyable<CH265Vps>::value &&
                  std::is_trivially_copyable<CH265Sps>::value &&
                  std::is_trivially_copyable<CH265Pps>::value,
              "the parsed sets are reset by clearing their bytes");

namespace {

// No VPS carries this id (it has four bits), so it marks "no VPS yet".
constexpr uint8_t kNoVpsId = 16;
// The aspect_ratio_idc value that says an explicit width and height follow.
constexpr uint32_t kExtendedSar = 255;

bool Flag(CBitReader& reader) {
    return reader.ReadBit() != 0;
}

// The count must not exceed 8, since the cast drops higher bits.
uint8_t Bits8(CBitReader& reader, uint32_t count) {
    return static_cast<uint8_t>(reader.ReadBits(count));
}

// The HRD parameters common to all sub-layers, which a VPS entry without cprms_present_flag
// takes over from the entry before it.
void CopyCommonHrdInfo(const CH265HrdParameters& from, CH265HrdParameters& to) {
    // These are the fields that ParseHrdParameters reads under commonInfPresentFlag; a field added
    // there belongs here too. The NAL and VCL flags decide which sub-layer tables the next entry
    // reads, so leaving them out would misplace every later read.
    to.m_nalHrdParametersPresentFlag = from.m_nalHrdParametersPresentFlag;
    to.m_vclHrdParametersPresentFlag = from.m_vclHrdParametersPresentFlag;
    to.m_subPicHrdParamsPresentFlag = from.m_subPicHrdParamsPresentFlag;
    to.m_tickDivisorMinus2 = from.m_tickDivisorMinus2;
    to.m_duCpbRemovalDelayIncrementLengthMinus1 = from.m_duCpbRemovalDelayIncrementLengthMinus1;
    to.m_subPicCpbParamsInPicTimingSeiFlag = from.m_subPicCpbParamsInPicTimingSeiFlag;
    to.m_dpbOutputDelayDuLengthMinus1 = from.m_dpbOutputDelayDuLengthMinus1;
    to.m_bitRateScale = from.m_bitRateScale;
    to.m_cpbSizeScale = from.m_cpbSizeScale;
    to.m_cpbSizeDuScale = from.m_cpbSizeDuScale;
    to.m_initialCpbRemovalDelayLengthMinus1 = from.m_initialCpbRemovalDelayLengthMinus1;
    to.m_auCpbRemovalDelayLengthMinus1 = from.m_auCpbRemovalDelayLengthMinus1;
    to.m_dpbOutputDelayLengthMinus1 = from.m_dpbOutputDelayLengthMinus1;
}

} // namespace

// Clearing the bytes also makes the array pointers null, so the first ResetVps or ResetPps has
// nothing to free.
CMiniParserH265::CMiniParserH265() {
    std::memset(&m_vps, 0, sizeof(m_vps));
    std::memset(&m_sps, 0, sizeof(m_sps));
    std::memset(&m_pps, 0, sizeof(m_pps));
    m_vps.m_vpsVideoParameterSetId = kNoVpsId;
}

// The SPS keeps its tables inside the structure and needs no release.
CMiniParserH265::~CMiniParserH265() {
    ResetVps();
    ResetPps();
}

// The arrays must be freed before the bytes are cleared, as clearing loses the pointers. It also
// cleans up after a ParseVps that failed halfway and left some arrays allocated.
void CMiniParserH265::ResetVps() {
    delete[] m_vps.m_hrdLayerSetIdx;
    delete[] m_vps.m_cprmsPresentFlag;
    delete[] m_vps.m_hrdParameters;
    std::memset(&m_vps, 0, sizeof(m_vps));
    m_vps.m_vpsVideoParameterSetId = kNoVpsId;
}

// Same order as in ResetVps: free first, then clear. The tile arrays may be null, which delete[]
// accepts.
void CMiniParserH265::ResetPps() {
    delete[] m_pps.m_columnWidthMinus1;
    delete[] m_pps.m_rowHeightMinus1;
    std::memset(&m_pps, 0, sizeof(m_pps));
}

// Returns S_OK as soon as one set of each kind has been parsed, in whatever order they come; later
// units are not looked at. Until then a second set of a kind replaces the first. A set that fails
// to parse ends the walk with its error, and running out of units gives kParseIncomplete.
HRESULT CMiniParserH265::ParseParameterSets(const BYTE* data, LONG length) {
    if (data == nullptr || length <= 0) {
        return kParseIncomplete;
    }
    const BYTE* const end = data + length;
    const BYTE* p = data;
    unsigned seen = 0;
    for (;;) {
        // The result points just behind the three start code bytes, at the unit's header, which is
        // why 3 is subtracted below to get back to the start code.
        const BYTE* header = FindStartCode(p, static_cast<LONG>(end - p));
        // At least 9 bytes must remain: 3 of start code, 2 of unit header and 4 of payload. This
        // also makes header[1] readable.
        if (header == nullptr || end - (header - 3) <= 8) {
            break;
        }
        // No mask: a unit with forbidden_zero_bit set has a "type" above 63 and matches none.
        const unsigned type = header[0] >> 1;
        // The record describes the base layer. Parameter sets of other layers (nuh_layer_id
        // above 0, as in multi-layer streams) follow another syntax and are passed over.
        const unsigned layerId = ((header[0] & 1u) << 5) | (header[1] >> 3);
        const BYTE* payload = header + 2;
        // Skipping goes on from the payload, and the next search finds the start code that ends
        // this unit.
        if ((type != kNalVps && type != kNalSps && type != kNalPps) || layerId != 0) {
            p = payload;
            continue;
        }
        const BYTE* next = FindStartCode(payload, static_cast<LONG>(end - payload));
        if (next == nullptr && type != kNalPps) {
            break; // a VPS or SPS must be followed by another unit to be taken
        }
        // For a four-byte start code the leading zero byte stays at the end of this payload. The
        // last PPS runs to the end of the data.
        const BYTE* payloadEnd = next != nullptr ? next - 3 : end;
        HRESULT hr;
        if (type == kNalVps) {
            hr = ParseVps(payload, payloadEnd);
        } else if (type == kNalSps) {
            hr = ParseSps(payload, payloadEnd);
        } else {
            hr = ParsePps(payload, payloadEnd);
        }
        if (FAILED(hr)) {
            return hr;
        }
        // VPS, SPS and PPS have consecutive types, so they set bits 0, 1 and 2, and 7 means that
        // all three were seen.
        seen |= 1u << (type - kNalVps);
        if (seen == 7) {
            return S_OK;
        }
        if (next == nullptr) {
            break;
        }
        // Steps back onto the start code so that the search at the top of the loop finds the same
        // unit again.
        p = next - 3;
    }
    return kParseIncomplete;
}

// Fills only what the stream carries, so the caller must pass a cleared structure. It has no error
// result: the caller must have checked maxNumSubLayersMinus1 against kH265MaxSubLayers, because it
// indexes the sub-layer arrays here.
void CMiniParserH265::ParseProfileTierLevel(CBitReader& reader, bool profilePresentFlag,
                                            uint32_t maxNumSubLayersMinus1,
                                            CH265ProfileTierLevel& ptl) {
    if (profilePresentFlag) {
        ptl.m_generalProfileSpace = Bits8(reader, 2);
        ptl.m_generalTierFlag = Flag(reader);
        ptl.m_generalProfileIdc = Bits8(reader, 5);
        ptl.m_generalProfileCompatibilityFlags = reader.ReadBits(32);
        ptl.m_generalProgressiveSourceFlag = Flag(reader);
        ptl.m_generalInterlacedSourceFlag = Flag(reader);
        ptl.m_generalNonPackedConstraintFlag = Flag(reader);
        ptl.m_generalFrameOnlyConstraintFlag = Flag(reader);
        // The 43 profile-specific constraint bits and general_inbld_flag (or its reserved bit).
        const uint64_t high = reader.ReadBits(12);
        const uint64_t low = reader.ReadBits(32);
        // Packs the 48 bits in stream order, first flag in bit 47, so that WriteRecordHeader can
        // cut them into six bytes from the top. A progressive, frame-only stream with the other
        // bits clear gives 0x900000000000, whose first byte is 0x90.
        ptl.m_generalConstraintIndicatorFlags =
            (uint64_t{ptl.m_generalProgressiveSourceFlag} << 47) |
            (uint64_t{ptl.m_generalInterlacedSourceFlag} << 46) |
            (uint64_t{ptl.m_generalNonPackedConstraintFlag} << 45) |
            (uint64_t{ptl.m_generalFrameOnlyConstraintFlag} << 44) | (high << 32) | low;
    }
    ptl.m_generalLevelIdc = Bits8(reader, 8);
    // The flags of all sub-layers come before the data of the first one, hence two loops over the
    // same range.
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        ptl.m_subLayerProfilePresentFlag[i] = Flag(reader);
        ptl.m_subLayerLevelPresentFlag[i] = Flag(reader);
    }
    // The flag pairs are padded to eight: with 2 sub-layers below the highest, 4 flag bits and 12
    // reserved bits make 16. Without such sub-layers there is no padding at all.
    if (maxNumSubLayersMinus1 > 0) {
        reader.ReadBits(2 * (8 - maxNumSubLayersMinus1)); // reserved_zero_2bits
    }
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        if (ptl.m_subLayerProfilePresentFlag[i]) {
            ptl.m_subLayerProfileSpace[i] = Bits8(reader, 2);
            ptl.m_subLayerTierFlag[i] = Flag(reader);
            ptl.m_subLayerProfileIdc[i] = Bits8(reader, 5);
            ptl.m_subLayerProfileCompatibilityFlags[i] = reader.ReadBits(32);
            // These 48 bits are not stored; reading them brings the reader to the sub-layer's
            // level.
            reader.ReadBits(4 + 43 + 1); // source and constraint flags
        }
        if (ptl.m_subLayerLevelPresentFlag[i]) {
            ptl.m_subLayerLevelIdc[i] = Bits8(reader, 8);
        }
    }
}

// Reads one table of CPB entries, for NAL or for VCL. ParseHrdParameters passes the count on as it
// was read, so the check here is what bounds the writes. The count is stored minus one: 0 means
// one entry.
HRESULT CMiniParserH265::ParseSubLayerHrdParameters(CBitReader& reader, uint32_t cpbCntMinus1,
                                                    bool subPicHrdParamsPresentFlag,
                                                    CH265SubLayerHrd& subLayer) {
    if (cpbCntMinus1 >= kH265MaxCpbCount) {
        return E_INVALIDARG;
    }
    for (uint32_t i = 0; i <= cpbCntMinus1; ++i) {
        subLayer.m_bitRateValueMinus1[i] = reader.ReadUE();
        subLayer.m_cpbSizeValueMinus1[i] = reader.ReadUE();
        if (subPicHrdParamsPresentFlag) {
            subLayer.m_cpbSizeDuValueMinus1[i] = reader.ReadUE();
            subLayer.m_bitRateDuValueMinus1[i] = reader.ReadUE();
        }
        subLayer.m_cbrFlag[i] = Flag(reader);
    }
    return S_OK;
}

// Used for the entries of the VPS and for the VUI. With commonInfPresentFlag false, the common
// fields must already be in `hrd`, since the present flags in it steer the sub-layer loop.
HRESULT CMiniParserH265::ParseHrdParameters(CBitReader& reader, bool commonInfPresentFlag,
                                            uint32_t maxNumSubLayersMinus1,
                                            CH265HrdParameters& hrd) {
    if (commonInfPresentFlag) {
        hrd.m_nalHrdParametersPresentFlag = Flag(reader);
        hrd.m_vclHrdParametersPresentFlag = Flag(reader);
        // With both flags clear the stream carries no further common fields, and no sub-layer
        // tables are read below.
        if (hrd.m_nalHrdParametersPresentFlag || hrd.m_vclHrdParametersPresentFlag) {
            hrd.m_subPicHrdParamsPresentFlag = Flag(reader);
            if (hrd.m_subPicHrdParamsPresentFlag) {
                hrd.m_tickDivisorMinus2 = Bits8(reader, 8);
                hrd.m_duCpbRemovalDelayIncrementLengthMinus1 = Bits8(reader, 5);
                hrd.m_subPicCpbParamsInPicTimingSeiFlag = Flag(reader);
                hrd.m_dpbOutputDelayDuLengthMinus1 = Bits8(reader, 5);
            }
            hrd.m_bitRateScale = Bits8(reader, 4);
            hrd.m_cpbSizeScale = Bits8(reader, 4);
            if (hrd.m_subPicHrdParamsPresentFlag) {
                hrd.m_cpbSizeDuScale = Bits8(reader, 4);
            }
            hrd.m_initialCpbRemovalDelayLengthMinus1 = Bits8(reader, 5);
            hrd.m_auCpbRemovalDelayLengthMinus1 = Bits8(reader, 5);
            hrd.m_dpbOutputDelayLengthMinus1 = Bits8(reader, 5);
        }
    }
    // Inclusive bound, as the argument is the number of sub-layers minus one.
    for (uint32_t i = 0; i <= maxNumSubLayersMinus1; ++i) {
        hrd.m_fixedPicRateGeneralFlag[i] = Flag(reader);
        // Inferred 1 when the rate is fixed in general; low_delay_hrd_flag inferred 0.
        hrd.m_fixedPicRateWithinCvsFlag[i] = true;
        if (!hrd.m_fixedPicRateGeneralFlag[i]) {
            hrd.m_fixedPicRateWithinCvsFlag[i] = Flag(reader);
        }
        hrd.m_lowDelayHrdFlag[i] = false;
        if (hrd.m_fixedPicRateWithinCvsFlag[i]) {
            hrd.m_elementalDurationInTcMinus1[i] = reader.ReadUE();
        } else {
            hrd.m_lowDelayHrdFlag[i] = Flag(reader);
        }
        // Without a coded count there is one CPB entry per table.
        hrd.m_cpbCntMinus1[i] = 0;
        if (!hrd.m_lowDelayHrdFlag[i]) {
            hrd.m_cpbCntMinus1[i] = reader.ReadUE();
        }
        // The NAL table comes before the VCL table, and both use the same entry count.
        if (hrd.m_nalHrdParametersPresentFlag) {
            const HRESULT hr =
                ParseSubLayerHrdParameters(reader, hrd.m_cpbCntMinus1[i],
                                           hrd.m_subPicHrdParamsPresentFlag, hrd.m_nalSubLayer[i]);
            if (FAILED(hr)) {
                return hr;
            }
        }
        if (hrd.m_vclHrdParametersPresentFlag) {
            const HRESULT hr =
                ParseSubLayerHrdParameters(reader, hrd.m_cpbCntMinus1[i],
                                           hrd.m_subPicHrdParamsPresentFlag, hrd.m_vclSubLayer[i]);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    return S_OK;
}

// An error leaves m_vps half filled, with its arrays still owned; the next ResetVps or the
// destructor frees them.
HRESULT CMiniParserH265::ParseVps(const BYTE* begin, const BYTE* end) {
    ResetVps();
    CH265Vps& vps = m_vps;
    CBitReader reader(begin, end);
    vps.m_vpsVideoParameterSetId = Bits8(reader, 4);
    vps.m_vpsBaseLayerInternalFlag = Flag(reader);
    vps.m_vpsBaseLayerAvailableFlag = Flag(reader);
    vps.m_vpsMaxLayersMinus1 = Bits8(reader, 6);
    vps.m_vpsMaxSubLayersMinus1 = Bits8(reader, 3);
    // The value indexes the sub-layer arrays here, in the profile data and in the HRD parameters,
    // so it is checked before the first of these uses.
    if (vps.m_vpsMaxSubLayersMinus1 >= kH265MaxSubLayers) {
        return E_INVALIDARG;
    }
    vps.m_vpsTemporalIdNestingFlag = Flag(reader);
    reader.ReadBits(16); // vps_reserved_0xffff_16bits
    ParseProfileTierLevel(reader, true, vps.m_vpsMaxSubLayersMinus1, vps.m_profileTierLevel);
    vps.m_vpsSubLayerOrderingInfoPresentFlag = Flag(reader);
    // With the flag clear, just the highest sub-layer's values are coded. For a maximum of 2 that
    // reads i = 2 alone, and entries 0 and 1 stay zero; with the flag set it reads 0, 1 and 2.
    for (uint32_t i = vps.m_vpsSubLayerOrderingInfoPresentFlag ? 0 : vps.m_vpsMaxSubLayersMinus1;
         i <= vps.m_vpsMaxSubLayersMinus1; ++i) {
        vps.m_vpsMaxDecPicBufferingMinus1[i] = reader.ReadUE();
        vps.m_vpsMaxNumReorderPics[i] = reader.ReadUE();
        vps.m_vpsMaxLatencyIncreasePlus1[i] = reader.ReadUE();
    }
    vps.m_vpsMaxLayerId = Bits8(reader, 6);
    vps.m_vpsNumLayerSetsMinus1 = reader.ReadUE();
    // The loop below writes rows 0 to count - 1, so a count equal to the limit still fits.
    if (vps.m_vpsNumLayerSetsMinus1 > kH265MaxLayerSets) {
        return E_INVALIDARG;
    }
    // The highest layer id matters just when the table below is filled, so a large id without
    // extra layer sets is accepted.
    if (vps.m_vpsNumLayerSetsMinus1 > 0 && vps.m_vpsMaxLayerId >= kH265MaxLayerIds) {
        return E_INVALIDARG;
    }
    // Layer set 0 is implied and not coded, so set i is stored in row i - 1.
    for (uint32_t i = 1; i <= vps.m_vpsNumLayerSetsMinus1; ++i) {
        for (uint32_t j = 0; j <= vps.m_vpsMaxLayerId; ++j) {
            vps.m_layerIdIncludedFlag[i - 1][j] = Flag(reader);
        }
    }
    vps.m_vpsTimingInfoPresentFlag = Flag(reader);
    if (vps.m_vpsTimingInfoPresentFlag) {
        vps.m_vpsNumUnitsInTick = reader.ReadBits(32);
        vps.m_vpsTimeScale = reader.ReadBits(32);
        vps.m_vpsPocProportionalToTimingFlag = Flag(reader);
        if (vps.m_vpsPocProportionalToTimingFlag) {
            vps.m_vpsNumTicksPocDiffOneMinus1 = reader.ReadUE();
        }
        vps.m_vpsNumHrdParameters = reader.ReadUE();
        // Checked before the count sizes the three allocations.
        if (vps.m_vpsNumHrdParameters > kH265MaxVpsHrdParameters) {
            return E_INVALIDARG;
        }
        const uint32_t count = vps.m_vpsNumHrdParameters;
        if (count > 0) {
            // The trailing parentheses zero the elements, which the HRD parser relies on for
            // absent fields. If one allocation fails, the others stay in m_vps and are freed by
            // ResetVps.
            vps.m_hrdLayerSetIdx = new (std::nothrow) uint32_t[count]();
            vps.m_cprmsPresentFlag = new (std::nothrow) bool[count]();
            vps.m_hrdParameters = new (std::nothrow) CH265HrdParameters[count]();
            if (vps.m_hrdLayerSetIdx == nullptr || vps.m_cprmsPresentFlag == nullptr ||
                vps.m_hrdParameters == nullptr) {
                return E_OUTOFMEMORY;
            }
        }
        for (uint32_t i = 0; i < count; ++i) {
            vps.m_hrdLayerSetIdx[i] = reader.ReadUE();
            // Entry 0 has no flag in the stream and counts as present. The short circuit keeps the
            // reader from consuming a bit for it and ensures that entry i - 1 exists when common
            // fields are copied.
            vps.m_cprmsPresentFlag[i] = i == 0 || Flag(reader);
            if (!vps.m_cprmsPresentFlag[i]) {
                // Must come before ParseHrdParameters, which reads the copied flags.
                CopyCommonHrdInfo(vps.m_hrdParameters[i - 1], vps.m_hrdParameters[i]);
            }
            const HRESULT hr =
                ParseHrdParameters(reader, vps.m_cprmsPresentFlag[i], vps.m_vpsMaxSubLayersMinus1,
                                   vps.m_hrdParameters[i]);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    // Parsing ends at this flag; extension data behind it is not read.
    vps.m_vpsExtensionFlag = Flag(reader);
    vps.m_bitsParsed = reader.GetBitsRead();
    return S_OK;
}

// Moves the reader past the lists of an SPS or PPS without storing any value. The loop bounds are
// fixed: six matrices for each of the first three sizes and, for the largest, matrices 0 and 3,
// which makes 20 lists.
void CMiniParserH265::ParseScalingListData(CBitReader& reader) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += sizeId == 3 ? 3 : 1) {
            const bool predModeFlag = Flag(reader);
            // A cleared flag means that the list is copied from another one, so a single code
            // stands in for its coefficients.
            if (!predModeFlag) {
                reader.ReadUE(); // scaling_list_pred_matrix_id_delta
                continue;
            }
            // A 4x4 list has 16 coefficients; larger sizes code 64 as well as, from 16x16 on, a
            // separate DC value.
            const uint32_t coefNum = sizeId == 0 ? 16 : 64;
            if (sizeId > 1) {
                reader.ReadSE(); // scaling_list_dc_coef_minus8
            }
            for (uint32_t i = 0; i < coefNum; ++i) {
                reader.ReadSE(); // scaling_list_delta_coef
            }
        }
    }
}

// Fills set stRpsIdx of the SPS, either from explicit distances or by shifting an earlier set. The
// index must lie inside the table, the earlier sets must have been parsed, and the set itself must
// still be zero. Both ways keep each list at kH265MaxDeltaPocs entries or fewer, which later
// predictions from this set depend on.
HRESULT CMiniParserH265::ParseShortTermRefPicSet(CBitReader& reader, uint32_t stRpsIdx,
                                                 uint32_t numShortTermRefPicSets) {
    CH265ShortTermRefPicSet& rps = m_sps.m_stRefPicSet[stRpsIdx];
    // Set 0 has no earlier set to be predicted from, so the stream has no flag for it.
    rps.m_interRefPicSetPredictionFlag = stRpsIdx != 0 && Flag(reader);
    if (!rps.m_interRefPicSetPredictionFlag) {
        rps.m_numNegativePics = reader.ReadUE();
        rps.m_numPositivePics = reader.ReadUE();
        if (rps.m_numNegativePics > kH265MaxDeltaPocs ||
            rps.m_numPositivePics > kH265MaxDeltaPocs) {
            return E_INVALIDARG;
        }
        // Each code is the gap to the previous picture minus one: codes 0 and 1 give -1 and then
        // -3. The sum is kept in 64 bits so that large codes do not wrap.
        int64_t poc = 0;
        for (uint32_t i = 0; i < rps.m_numNegativePics; ++i) {
            poc -= int64_t{reader.ReadUE()} + 1;
            rps.m_deltaPocS0[i] = poc;
            rps.m_usedByCurrPicS0[i] = Flag(reader);
        }
        poc = 0;
        for (uint32_t i = 0; i < rps.m_numPositivePics; ++i) {
            poc += int64_t{reader.ReadUE()} + 1;
            rps.m_deltaPocS1[i] = poc;
            rps.m_usedByCurrPicS1[i] = Flag(reader);
        }
        return S_OK;
    }

    // Predicted from an earlier set: in the SPS always the one just before.
    rps.m_deltaIdxMinus1 = 0;
    if (stRpsIdx == numShortTermRefPicSets) {
        rps.m_deltaIdxMinus1 = reader.ReadUE();
    }
    // The reference must be set 0 or later. The addition is done in 64 bits, since the largest
    // 32-bit delta plus one would wrap to 0 and pass.
    if (rps.m_deltaIdxMinus1 + uint64_t{1} > stRpsIdx) {
        return E_INVALIDARG;
    }
    const CH265ShortTermRefPicSet& ref = m_sps.m_stRefPicSet[stRpsIdx - (rps.m_deltaIdxMinus1 + 1)];
    rps.m_deltaRpsSign = Flag(reader);
    rps.m_absDeltaRpsMinus1 = reader.ReadUE();
    const int64_t deltaRps = (rps.m_deltaRpsSign ? -1 : 1) * (int64_t{rps.m_absDeltaRpsMinus1} + 1);
    // Flags 0 to numDeltaPocs - 1 belong to the reference set's pictures, negative ones first, and
    // flag numDeltaPocs to the reference picture itself. This is why the arrays have one element
    // more and the loop bound is inclusive.
    const uint32_t numDeltaPocs = ref.m_numNegativePics + ref.m_numPositivePics;
    bool usedByCurrPicFlag[2 * kH265MaxDeltaPocs + 1];
    bool useDeltaFlag[2 * kH265MaxDeltaPocs + 1];
    for (uint32_t j = 0; j <= numDeltaPocs; ++j) {
        usedByCurrPicFlag[j] = Flag(reader);
        useDeltaFlag[j] = true;
        // The second flag is coded just for a picture that the current one does not use, to say
        // whether it stays in the set.
        if (!usedByCurrPicFlag[j]) {
            useDeltaFlag[j] = Flag(reader);
        }
    }

    // The derived lists: the reference set's pictures shifted by deltaRps, plus the
    // reference picture itself, each kept where its flag says so.
    uint32_t i = 0;
    // Refuses an entry beyond the table; the callers turn that into E_INVALIDARG. `i` is shared
    // with addS1 and is reset between the two lists.
    auto addS0 = [&](int64_t dPoc, uint32_t flagIndex) {
        if (i >= kH265MaxDeltaPocs) {
            return false;
        }
        rps.m_deltaPocS0[i] = dPoc;
        rps.m_usedByCurrPicS0[i++] = usedByCurrPicFlag[flagIndex];
        return true;
    };
    // Walks the positive pictures from far to near, so that those which become negative are stored
    // nearest first. With positives 1 and 3 and deltaRps -4 this adds -1 and -3; the reference
    // picture then adds -4, and the negative pictures follow further out.
    for (uint32_t k = ref.m_numPositivePics; k-- > 0;) {
        const int64_t dPoc = ref.m_deltaPocS1[k] + deltaRps;
        if (dPoc < 0 && useDeltaFlag[ref.m_numNegativePics + k] &&
            !addS0(dPoc, ref.m_numNegativePics + k)) {
            return E_INVALIDARG;
        }
    }
    if (deltaRps < 0 && useDeltaFlag[numDeltaPocs] && !addS0(deltaRps, numDeltaPocs)) {
        return E_INVALIDARG;
    }
    for (uint32_t k = 0; k < ref.m_numNegativePics; ++k) {
        const int64_t dPoc = ref.m_deltaPocS0[k] + deltaRps;
        if (dPoc < 0 && useDeltaFlag[k] && !addS0(dPoc, k)) {
            return E_INVALIDARG;
        }
    }
    // Stored after the last read of the reference set for this list. `ref` is an earlier set than
    // `rps`, so writing here does not disturb it.
    rps.m_numNegativePics = i;

    i = 0;
    auto addS1 = [&](int64_t dPoc, uint32_t flagIndex) {
        if (i >= kH265MaxDeltaPocs) {
            return false;
        }
        rps.m_deltaPocS1[i] = dPoc;
        rps.m_usedByCurrPicS1[i++] = usedByCurrPicFlag[flagIndex];
        return true;
    };
    // Mirror of the negative list. With negatives -1 and -3, positive 2 and deltaRps 2, the sums
    // are -1 (dropped), 1, then 2 for the reference picture and 4, so the list is 1, 2, 4. A sum
    // of 0 enters neither list, as both tests are strict.
    for (uint32_t k = ref.m_numNegativePics; k-- > 0;) {
        const int64_t dPoc = ref.m_deltaPocS0[k] + deltaRps;
        if (dPoc > 0 && useDeltaFlag[k] && !addS1(dPoc, k)) {
            return E_INVALIDARG;
        }
    }
    if (deltaRps > 0 && useDeltaFlag[numDeltaPocs] && !addS1(deltaRps, numDeltaPocs)) {
        return E_INVALIDARG;
    }
    for (uint32_t k = 0; k < ref.m_numPositivePics; ++k) {
        const int64_t dPoc = ref.m_deltaPocS1[k] + deltaRps;
        if (dPoc > 0 && useDeltaFlag[ref.m_numNegativePics + k] &&
            !addS1(dPoc, ref.m_numNegativePics + k)) {
            return E_INVALIDARG;
        }
    }
    rps.m_numPositivePics = i;
    return S_OK;
}

// Writes into m_sps.m_vui, which ParseSps has cleared. It needs m_spsMaxSubLayersMinus1 to be read
// and checked already, because the HRD parameters are read for that many sub-layers.
HRESULT CMiniParserH265::ParseVui(CBitReader& reader) {
    CH265Vui& vui = m_sps.m_vui;
    vui.m_aspectRatioInfoPresentFlag = Flag(reader);
    if (vui.m_aspectRatioInfoPresentFlag) {
        vui.m_aspectRatioIdc = Bits8(reader, 8);
        // For other values the stream has no explicit size, and m_sarWidth and m_sarHeight stay
        // zero.
        if (vui.m_aspectRatioIdc == kExtendedSar) {
            vui.m_sarWidth = static_cast<uint16_t>(reader.ReadBits(16));
            vui.m_sarHeight = static_cast<uint16_t>(reader.ReadBits(16));
        }
    }
    vui.m_overscanInfoPresentFlag = Flag(reader);
    if (vui.m_overscanInfoPresentFlag) {
        vui.m_overscanAppropriateFlag = Flag(reader);
    }
    vui.m_videoSignalTypePresentFlag = Flag(reader);
    if (vui.m_videoSignalTypePresentFlag) {
        vui.m_videoFormat = Bits8(reader, 3);
        vui.m_videoFullRangeFlag = Flag(reader);
        vui.m_colourDescriptionPresentFlag = Flag(reader);
        if (vui.m_colourDescriptionPresentFlag) {
            vui.m_colourPrimaries = Bits8(reader, 8);
            vui.m_transferCharacteristics = Bits8(reader, 8);
            vui.m_matrixCoeffs = Bits8(reader, 8);
        }
    }
    vui.m_chromaLocInfoPresentFlag = Flag(reader);
    if (vui.m_chromaLocInfoPresentFlag) {
        vui.m_chromaSampleLocTypeTopField = reader.ReadUE();
        vui.m_chromaSampleLocTypeBottomField = reader.ReadUE();
    }
    vui.m_neutralChromaIndicationFlag = Flag(reader);
    vui.m_fieldSeqFlag = Flag(reader);
    vui.m_frameFieldInfoPresentFlag = Flag(reader);
    vui.m_defaultDisplayWindowFlag = Flag(reader);
    if (vui.m_defaultDisplayWindowFlag) {
        vui.m_defDispWinLeftOffset = reader.ReadUE();
        vui.m_defDispWinRightOffset = reader.ReadUE();
        vui.m_defDispWinTopOffset = reader.ReadUE();
        vui.m_defDispWinBottomOffset = reader.ReadUE();
    }
    vui.m_vuiTimingInfoPresentFlag = Flag(reader);
    if (vui.m_vuiTimingInfoPresentFlag) {
        vui.m_vuiNumUnitsInTick = reader.ReadBits(32);
        vui.m_vuiTimeScale = reader.ReadBits(32);
        vui.m_vuiPocProportionalToTimingFlag = Flag(reader);
        if (vui.m_vuiPocProportionalToTimingFlag) {
            vui.m_vuiNumTicksPocDiffOneMinus1 = reader.ReadUE();
        }
        vui.m_vuiHrdParametersPresentFlag = Flag(reader);
        // HRD parameters can occur just inside the timing information. The VUI has a single entry
        // with nothing to inherit from, so the common part is requested.
        if (vui.m_vuiHrdParametersPresentFlag) {
            const HRESULT hr = ParseHrdParameters(reader, true, m_sps.m_spsMaxSubLayersMinus1,
                                                  vui.m_hrdParameters);
            if (FAILED(hr)) {
                return hr;
            }
        }
    }
    vui.m_bitstreamRestrictionFlag = Flag(reader);
    // WriteRecordHeader takes m_minSpatialSegmentationIdc from here and writes 0 when this block
    // is absent. As it lies near the end of the SPS, a misread earlier field would change it.
    if (vui.m_bitstreamRestrictionFlag) {
        vui.m_tilesFixedStructureFlag = Flag(reader);
        vui.m_motionVectorsOverPicBoundariesFlag = Flag(reader);
        vui.m_restrictedRefPicListsFlag = Flag(reader);
        vui.m_minSpatialSegmentationIdc = reader.ReadUE();
        vui.m_maxBytesPerPicDenom = reader.ReadUE();
        vui.m_maxBitsPerMinCuDenom = reader.ReadUE();
        vui.m_log2MaxMvLengthHorizontal = reader.ReadUE();
        vui.m_log2MaxMvLengthVertical = reader.ReadUE();
    }
    return S_OK;
}

// Everything up to the VUI has to be decoded, although the record uses few of the values, because
// the fields have variable lengths. An error leaves m_sps partly filled.
HRESULT CMiniParserH265::ParseSps(const BYTE* begin, const BYTE* end) {
    std::memset(&m_sps, 0, sizeof(m_sps));
    CH265Sps& sps = m_sps;
    CBitReader reader(begin, end);
    sps.m_spsVideoParameterSetId = Bits8(reader, 4);
    sps.m_spsMaxSubLayersMinus1 = Bits8(reader, 3);
    // Guards the sub-layer arrays, as in ParseVps.
    if (sps.m_spsMaxSubLayersMinus1 >= kH265MaxSubLayers) {
        return E_INVALIDARG;
    }
    sps.m_spsTemporalIdNestingFlag = Flag(reader);
    ParseProfileTierLevel(reader, true, sps.m_spsMaxSubLayersMinus1, sps.m_profileTierLevel);
    sps.m_spsSeqParameterSetId = reader.ReadUE();
    sps.m_chromaFormatIdc = reader.ReadUE();
    // The flag is coded for 4:4:4 alone; reading it for other formats would shift the picture
    // size.
    if (sps.m_chromaFormatIdc == 3) {
        sps.m_separateColourPlaneFlag = Flag(reader);
    }
    sps.m_picWidthInLumaSamples = reader.ReadUE();
    sps.m_picHeightInLumaSamples = reader.ReadUE();
    sps.m_conformanceWindowFlag = Flag(reader);
    if (sps.m_conformanceWindowFlag) {
        sps.m_confWinLeftOffset = reader.ReadUE();
        sps.m_confWinRightOffset = reader.ReadUE();
        sps.m_confWinTopOffset = reader.ReadUE();
        sps.m_confWinBottomOffset = reader.ReadUE();
    }
    sps.m_bitDepthLumaMinus8 = reader.ReadUE();
    sps.m_bitDepthChromaMinus8 = reader.ReadUE();
    sps.m_log2MaxPicOrderCntLsbMinus4 = reader.ReadUE();
    sps.m_spsSubLayerOrderingInfoPresentFlag = Flag(reader);
    // Same rule as in the VPS: with the flag clear, only the entry of the highest sub-layer is
    // filled.
    for (uint32_t i = sps.m_spsSubLayerOrderingInfoPresentFlag ? 0 : sps.m_spsMaxSubLayersMinus1;
         i <= sps.m_spsMaxSubLayersMinus1; ++i) {
        sps.m_spsMaxDecPicBufferingMinus1[i] = reader.ReadUE();
        sps.m_spsMaxNumReorderPics[i] = reader.ReadUE();
        sps.m_spsMaxLatencyIncreasePlus1[i] = reader.ReadUE();
    }
    sps.m_log2MinLumaCodingBlockSizeMinus3 = reader.ReadUE();
    sps.m_log2DiffMaxMinLumaCodingBlockSize = reader.ReadUE();
    sps.m_log2MinLumaTransformBlockSizeMinus2 = reader.ReadUE();
    sps.m_log2DiffMaxMinLumaTransformBlockSize = reader.ReadUE();
    sps.m_maxTransformHierarchyDepthInter = reader.ReadUE();
    sps.m_maxTransformHierarchyDepthIntra = reader.ReadUE();
    sps.m_scalingListEnabledFlag = Flag(reader);
    if (sps.m_scalingListEnabledFlag) {
        // Scaling lists can be enabled without being coded here, in which case there is nothing to
        // skip.
        sps.m_spsScalingListDataPresentFlag = Flag(reader);
        if (sps.m_spsScalingListDataPresentFlag) {
            ParseScalingListData(reader);
        }
    }
    sps.m_ampEnabledFlag = Flag(reader);
    sps.m_sampleAdaptiveOffsetEnabledFlag = Flag(reader);
    sps.m_pcmEnabledFlag = Flag(reader);
    if (sps.m_pcmEnabledFlag) {
        sps.m_pcmSampleBitDepthLumaMinus1 = Bits8(reader, 4);
        sps.m_pcmSampleBitDepthChromaMinus1 = Bits8(reader, 4);
        sps.m_log2MinPcmLumaCodingBlockSizeMinus3 = reader.ReadUE();
        sps.m_log2DiffMaxMinPcmLumaCodingBlockSize = reader.ReadUE();
        sps.m_pcmLoopFilterDisabledFlag = Flag(reader);
    }
    sps.m_numShortTermRefPicSets = reader.ReadUE();
    // Checked before the loop, since the count bounds the index into m_stRefPicSet.
    if (sps.m_numShortTermRefPicSets >= kH265MaxShortTermRefPicSets) {
        return E_INVALIDARG;
    }
    // The sets must be parsed in ascending order, because a set may be predicted from the one
    // before it.
    for (uint32_t i = 0; i < sps.m_numShortTermRefPicSets; ++i) {
        const HRESULT hr = ParseShortTermRefPicSet(reader, i, sps.m_numShortTermRefPicSets);
        if (FAILED(hr)) {
            return hr;
        }
    }
    sps.m_longTermRefPicsPresentFlag = Flag(reader);
    if (sps.m_longTermRefPicsPresentFlag) {
        sps.m_numLongTermRefPicsSps = reader.ReadUE();
        // Bounds the two long-term arrays that the loop fills.
        if (sps.m_numLongTermRefPicsSps > kH265MaxLongTermRefPicsSps) {
            return E_INVALIDARG;
        }
        // u(v) of log2_max_pic_order_cnt_lsb_minus4 + 4 bits, kept from wrapping around.
        const uint64_t lsbBits = uint64_t{sps.m_log2MaxPicOrderCntLsbMinus4} + 4;
        for (uint32_t i = 0; i < sps.m_numLongTermRefPicsSps; ++i) {
            sps.m_ltRefPicPocLsbSps[i] = reader.ReadBits(lsbBits);
            sps.m_usedByCurrPicLtSpsFlag[i] = Flag(reader);
        }
    }
    sps.m_spsTemporalMvpEnabledFlag = Flag(reader);
    sps.m_strongIntraSmoothingEnabledFlag = Flag(reader);
    sps.m_vuiParametersPresentFlag = Flag(reader);
    if (sps.m_vuiParametersPresentFlag) {
        const HRESULT hr = ParseVui(reader);
        if (FAILED(hr)) {
            return hr;
        }
    }
    // The flag is stored, but extension data behind it is not read, and m_bitsParsed does not
    // include it.
    sps.m_spsExtensionPresentFlag = Flag(reader);
    sps.m_bitsParsed = reader.GetBitsRead();
    return S_OK;
}

// ResetPps first frees the tile arrays of a PPS parsed earlier, which happens when two PPS units
// come before all three kinds have been seen. An allocation failure leaves the other array in
// m_pps for the next reset.
HRESULT CMiniParserH265::ParsePps(const BYTE* begin, const BYTE* end) {
    ResetPps();
    CH265Pps& pps = m_pps;
    CBitReader reader(begin, end);
    pps.m_ppsPicParameterSetId = reader.ReadUE();
    pps.m_ppsSeqParameterSetId = reader.ReadUE();
    pps.m_dependentSliceSegmentsEnabledFlag = Flag(reader);
    pps.m_outputFlagPresentFlag = Flag(reader);
    pps.m_numExtraSliceHeaderBits = Bits8(reader, 3);
    pps.m_signDataHidingEnabledFlag = Flag(reader);
    pps.m_cabacInitPresentFlag = Flag(reader);
    pps.m_numRefIdxL0DefaultActiveMinus1 = reader.ReadUE();
    pps.m_numRefIdxL1DefaultActiveMinus1 = reader.ReadUE();
    pps.m_initQpMinus26 = reader.ReadSE();
    pps.m_constrainedIntraPredFlag = Flag(reader);
    pps.m_transformSkipEnabledFlag = Flag(reader);
    pps.m_cuQpDeltaEnabledFlag = Flag(reader);
    // The depth is coded just when QP deltas are enabled; otherwise it stays 0.
    if (pps.m_cuQpDeltaEnabledFlag) {
        pps.m_diffCuQpDeltaDepth = reader.ReadUE();
    }
    pps.m_ppsCbQpOffset = reader.ReadSE();
    pps.m_ppsCrQpOffset = reader.ReadSE();
    pps.m_ppsSliceChromaQpOffsetsPresentFlag = Flag(reader);
    pps.m_weightedPredFlag = Flag(reader);
    pps.m_weightedBipredFlag = Flag(reader);
    pps.m_transquantBypassEnabledFlag = Flag(reader);
    pps.m_tilesEnabledFlag = Flag(reader);
    pps.m_entropyCodingSyncEnabledFlag = Flag(reader);
    if (pps.m_tilesEnabledFlag) {
        pps.m_numTileColumnsMinus1 = reader.ReadUE();
        pps.m_numTileRowsMinus1 = reader.ReadUE();
        // The counts size the allocations below, so they are limited first. Both are stored minus
        // one.
        if (pps.m_numTileColumnsMinus1 >= kH265MaxTileColumns ||
            pps.m_numTileRowsMinus1 >= kH265MaxTileRows) {
            return E_INVALIDARG;
        }
        pps.m_uniformSpacingFlag = Flag(reader);
        // With uniform spacing no sizes are coded and both pointers stay null. Otherwise the last
        // column and row are left out, as they take what remains of the picture: 4 columns have a
        // stored count of 3 and 3 coded widths.
        if (!pps.m_uniformSpacingFlag) {
            const uint32_t columns = pps.m_numTileColumnsMinus1;
            const uint32_t rows = pps.m_numTileRowsMinus1;
            // A single column or row has no coded size, so its pointer stays null without being an
            // error; the failure test below therefore looks at the count as well.
            if (columns > 0) {
                pps.m_columnWidthMinus1 = new (std::nothrow) uint32_t[columns]();
            }
            if (rows > 0) {
                pps.m_rowHeightMinus1 = new (std::nothrow) uint32_t[rows]();
            }
            if ((columns > 0 && pps.m_columnWidthMinus1 == nullptr) ||
                (rows > 0 && pps.m_rowHeightMinus1 == nullptr)) {
                return E_OUTOFMEMORY;
            }
            for (uint32_t i = 0; i < columns; ++i) {
                pps.m_columnWidthMinus1[i] = reader.ReadUE();
            }
            for (uint32_t i = 0; i < rows; ++i) {
                pps.m_rowHeightMinus1[i] = reader.ReadUE();
            }
        }
        pps.m_loopFilterAcrossTilesEnabledFlag = Flag(reader);
    }
    pps.m_ppsLoopFilterAcrossSlicesEnabledFlag = Flag(reader);
    pps.m_deblockingFilterControlPresentFlag = Flag(reader);
    if (pps.m_deblockingFilterControlPresentFlag) {
        pps.m_deblockingFilterOverrideEnabledFlag = Flag(reader);
        pps.m_ppsDeblockingFilterDisabledFlag = Flag(reader);
        // The offsets are coded just while the deblocking filter is on.
        if (!pps.m_ppsDeblockingFilterDisabledFlag) {
            pps.m_ppsBetaOffsetDiv2 = reader.ReadSE();
            pps.m_ppsTcOffsetDiv2 = reader.ReadSE();
        }
    }
    pps.m_ppsScalingListDataPresentFlag = Flag(reader);
    // The lists are skipped to reach the last fields; their values are not kept.
    if (pps.m_ppsScalingListDataPresentFlag) {
        ParseScalingListData(reader);
    }
    pps.m_listsModificationPresentFlag = Flag(reader);
    pps.m_log2ParallelMergeLevelMinus2 = reader.ReadUE();
    pps.m_sliceSegmentHeaderExtensionPresentFlag = Flag(reader);
    // The count ends at the slice header extension flag; what follows in the PPS is not read.
    pps.m_bitsParsed = reader.GetBitsRead();
    return S_OK;
}
