// Parsing of H.265 video, sequence and picture parameter sets, as far as the HEVC decoder
// configuration record needs: every syntax element up to the last one the record uses is
// read, so that the ones after the variable-length parts come out right.
#pragma once

#include "codec/bitreader.h"
#include "platform/platform.h"

#include <cstdint>

// Capacities of the parsed structures. A count in the stream beyond one of them makes the
// parse of that parameter set fail instead of overrunning the structure.
constexpr uint32_t kH265MaxSubLayers = 7;
// The SPS may carry 64 short-term sets; a slice header may add one more.
constexpr uint32_t kH265MaxShortTermRefPicSets = 65;
// Pictures before (or after) the current one in one short-term set; a decoded picture buffer
// holds at most 16 pictures.
constexpr uint32_t kH265MaxDeltaPocs = 16;
constexpr uint32_t kH265MaxLongTermRefPicsSps = 32;
constexpr uint32_t kH265MaxCpbCount = 32;
constexpr uint32_t kH265MaxLayerIds = 32;
// Layer sets after the first, which has no layer_id_included_flag row.
constexpr uint32_t kH265MaxLayerSets = 31;
constexpr uint32_t kH265MaxVpsHrdParameters = 255;
// Far above the 20 columns and 22 rows the highest level allows.
constexpr uint32_t kH265MaxTileColumns = 1024;
constexpr uint32_t kH265MaxTileRows = 1024;

// ParseParameterSets result when the data ended before a VPS, an SPS and a PPS were parsed.
constexpr HRESULT kParseIncomplete = 2;

struct CH265ProfileTierLevel {
    uint8_t m_generalProfileSpace;
    bool m_generalTierFlag;
    uint8_t m_generalProfileIdc;
    // general_profile_compatibility_flag[0..31], flag 0 in the most significant bit.
    uint32_t m_generalProfileCompatibilityFlags;
    bool m_generalProgressiveSourceFlag;
    bool m_generalInterlacedSourceFlag;
    bool m_generalNonPackedConstraintFlag;
    bool m_generalFrameOnlyConstraintFlag;
    // All 48 constraint indicator bits, the four flags above in bits 47 to 44.
    uint64_t m_generalConstraintIndicatorFlags;
    uint8_t m_generalLevelIdc;
    bool m_subLayerProfilePresentFlag[kH265MaxSubLayers];
    bool m_subLayerLevelPresentFlag[kH265MaxSubLayers];
    uint8_t m_subLayerProfileSpace[kH265MaxSubLayers];
    bool m_subLayerTierFlag[kH265MaxSubLayers];
    uint8_t m_subLayerProfileIdc[kH265MaxSubLayers];
    uint32_t m_subLayerProfileCompatibilityFlags[kH265MaxSubLayers];
    uint8_t m_subLayerLevelIdc[kH265MaxSubLayers];
};

struct CH265SubLayerHrd {
    uint32_t m_bitRateValueMinus1[kH265MaxCpbCount];
    uint32_t m_cpbSizeValueMinus1[kH265MaxCpbCount];
    uint32_t m_cpbSizeDuValueMinus1[kH265MaxCpbCount];
    uint32_t m_bitRateDuValueMinus1[kH265MaxCpbCount];
    bool m_cbrFlag[kH265MaxCpbCount];
};

struct CH265HrdParameters {
    bool m_nalHrdParametersPresentFlag;
    bool m_vclHrdParametersPresentFlag;
    bool m_subPicHrdParamsPresentFlag;
    uint8_t m_tickDivisorMinus2;
    uint8_t m_duCpbRemovalDelayIncrementLengthMinus1;
    bool m_subPicCpbParamsInPicTimingSeiFlag;
    uint8_t m_dpbOutputDelayDuLengthMinus1;
    uint8_t m_bitRateScale;
    uint8_t m_cpbSizeScale;
    uint8_t m_cpbSizeDuScale;
    uint8_t m_initialCpbRemovalDelayLengthMinus1;
    uint8_t m_auCpbRemovalDelayLengthMinus1;
    uint8_t m_dpbOutputDelayLengthMinus1;
    bool m_fixedPicRateGeneralFlag[kH265MaxSubLayers];
    bool m_fixedPicRateWithinCvsFlag[kH265MaxSubLayers];
    uint32_t m_elementalDurationInTcMinus1[kH265MaxSubLayers];
    bool m_lowDelayHrdFlag[kH265MaxSubLayers];
    uint32_t m_cpbCntMinus1[kH265MaxSubLayers];
    CH265SubLayerHrd m_nalSubLayer[kH265MaxSubLayers];
    CH265SubLayerHrd m_vclSubLayer[kH265MaxSubLayers];
};

// One st_ref_pic_set, with the picture lists it derives (explicit or predicted from the
// set before it).
struct CH265ShortTermRefPicSet {
    bool m_interRefPicSetPredictionFlag;
    uint32_t m_deltaIdxMinus1;
    bool m_deltaRpsSign;
    uint32_t m_absDeltaRpsMinus1;
    uint32_t m_numNegativePics;
    uint32_t m_numPositivePics;
    int64_t m_deltaPocS0[kH265MaxDeltaPocs];
    int64_t m_deltaPocS1[kH265MaxDeltaPocs];
    bool m_usedByCurrPicS0[kH265MaxDeltaPocs];
    bool m_usedByCurrPicS1[kH265MaxDeltaPocs];
};

struct CH265Vui {
    bool m_aspectRatioInfoPresentFlag;
    uint8_t m_aspectRatioIdc;
    uint16_t m_sarWidth;
    uint16_t m_sarHeight;
    bool m_overscanInfoPresentFlag;
    bool m_overscanAppropriateFlag;
    bool m_videoSignalTypePresentFlag;
    uint8_t m_videoFormat;
    bool m_videoFullRangeFlag;
    bool m_colourDescriptionPresentFlag;
    uint8_t m_colourPrimaries;
    uint8_t m_transferCharacteristics;
    uint8_t m_matrixCoeffs;
    bool m_chromaLocInfoPresentFlag;
    uint32_t m_chromaSampleLocTypeTopField;
    uint32_t m_chromaSampleLocTypeBottomField;
    bool m_neutralChromaIndicationFlag;
    bool m_fieldSeqFlag;
    bool m_frameFieldInfoPresentFlag;
    bool m_defaultDisplayWindowFlag;
    uint32_t m_defDispWinLeftOffset;
    uint32_t m_defDispWinRightOffset;
    uint32_t m_defDispWinTopOffset;
    uint32_t m_defDispWinBottomOffset;
    bool m_vuiTimingInfoPresentFlag;
    uint32_t m_vuiNumUnitsInTick;
    uint32_t m_vuiTimeScale;
    bool m_vuiPocProportionalToTimingFlag;
    uint32_t m_vuiNumTicksPocDiffOneMinus1;
    bool m_vuiHrdParametersPresentFlag;
    CH265HrdParameters m_hrdParameters;
    bool m_bitstreamRestrictionFlag;
    bool m_tilesFixedStructureFlag;
    bool m_motionVectorsOverPicBoundariesFlag;
    bool m_restrictedRefPicListsFlag;
    uint32_t m_minSpatialSegmentationIdc;
    uint32_t m_maxBytesPerPicDenom;
    uint32_t m_maxBitsPerMinCuDenom;
    uint32_t m_log2MaxMvLengthHorizontal;
    uint32_t m_log2MaxMvLengthVertical;
};

struct CH265Vps {
    uint8_t m_vpsVideoParameterSetId; // 16 until a VPS has been parsed
    bool m_vpsBaseLayerInternalFlag;
    bool m_vpsBaseLayerAvailableFlag;
    uint8_t m_vpsMaxLayersMinus1;
    uint8_t m_vpsMaxSubLayersMinus1;
    bool m_vpsTemporalIdNestingFlag;
    CH265ProfileTierLevel m_profileTierLevel;
    bool m_vpsSubLayerOrderingInfoPresentFlag;
    uint32_t m_vpsMaxDecPicBufferingMinus1[kH265MaxSubLayers];
    uint32_t m_vpsMaxNumReorderPics[kH265MaxSubLayers];
    uint32_t m_vpsMaxLatencyIncreasePlus1[kH265MaxSubLayers];
    uint8_t m_vpsMaxLayerId;
    uint32_t m_vpsNumLayerSetsMinus1;
    // Row i - 1 holds layer set i.
    bool m_layerIdIncludedFlag[kH265MaxLayerSets][kH265MaxLayerIds];
    bool m_vpsTimingInfoPresentFlag;
    uint32_t m_vpsNumUnitsInTick;
    uint32_t m_vpsTimeScale;
    bool m_vpsPocProportionalToTimingFlag;
    uint32_t m_vpsNumTicksPocDiffOneMinus1;
    uint32_t m_vpsNumHrdParameters;
    // vps_num_hrd_parameters entries of each, allocated per VPS (null when there are none).
    uint32_t* m_hrdLayerSetIdx;
    bool* m_cprmsPresentFlag;
    CH265HrdParameters* m_hrdParameters;
    bool m_vpsExtensionFlag;
    uint64_t m_bitsParsed; // payload bits read, up to and including vps_extension_flag
};

struct CH265Sps {
    uint8_t m_spsVideoParameterSetId;
    uint8_t m_spsMaxSubLayersMinus1;
    bool m_spsTemporalIdNestingFlag;
    CH265ProfileTierLevel m_profileTierLevel;
    uint32_t m_spsSeqParameterSetId;
    uint32_t m_chromaFormatIdc;
    bool m_separateColourPlaneFlag;
    uint32_t m_picWidthInLumaSamples;
    uint32_t m_picHeightInLumaSamples;
    bool m_conformanceWindowFlag;
    uint32_t m_confWinLeftOffset;
    uint32_t m_confWinRightOffset;
    uint32_t m_confWinTopOffset;
    uint32_t m_confWinBottomOffset;
    uint32_t m_bitDepthLumaMinus8;
    uint32_t m_bitDepthChromaMinus8;
    uint32_t m_log2MaxPicOrderCntLsbMinus4;
    bool m_spsSubLayerOrderingInfoPresentFlag;
    uint32_t m_spsMaxDecPicBufferingMinus1[kH265MaxSubLayers];
    uint32_t m_spsMaxNumReorderPics[kH265MaxSubLayers];
    uint32_t m_spsMaxLatencyIncreasePlus1[kH265MaxSubLayers];
    uint32_t m_log2MinLumaCodingBlockSizeMinus3;
    uint32_t m_log2DiffMaxMinLumaCodingBlockSize;
    uint32_t m_log2MinLumaTransformBlockSizeMinus2;
    uint32_t m_log2DiffMaxMinLumaTransformBlockSize;
    uint32_t m_maxTransformHierarchyDepthInter;
    uint32_t m_maxTransformHierarchyDepthIntra;
    bool m_scalingListEnabledFlag;
    bool m_spsScalingListDataPresentFlag;
    bool m_ampEnabledFlag;
    bool m_sampleAdaptiveOffsetEnabledFlag;
    bool m_pcmEnabledFlag;
    uint8_t m_pcmSampleBitDepthLumaMinus1;
    uint8_t m_pcmSampleBitDepthChromaMinus1;
    uint32_t m_log2MinPcmLumaCodingBlockSizeMinus3;
    uint32_t m_log2DiffMaxMinPcmLumaCodingBlockSize;
    bool m_pcmLoopFilterDisabledFlag;
    uint32_t m_numShortTermRefPicSets;
    CH265ShortTermRefPicSet m_stRefPicSet[kH265MaxShortTermRefPicSets];
    bool m_longTermRefPicsPresentFlag;
    uint32_t m_numLongTermRefPicsSps;
    uint32_t m_ltRefPicPocLsbSps[kH265MaxLongTermRefPicsSps];
    bool m_usedByCurrPicLtSpsFlag[kH265MaxLongTermRefPicsSps];
    bool m_spsTemporalMvpEnabledFlag;
    bool m_strongIntraSmoothingEnabledFlag;
    bool m_vuiParametersPresentFlag;
    CH265Vui m_vui;
    bool m_spsExtensionPresentFlag;
    uint64_t m_bitsParsed; // payload bits read, up to and including sps_extension_present_flag
};

struct CH265Pps {
    uint32_t m_ppsPicParameterSetId;
    uint32_t m_ppsSeqParameterSetId;
    bool m_dependentSliceSegmentsEnabledFlag;
    bool m_outputFlagPresentFlag;
    uint8_t m_numExtraSliceHeaderBits;
    bool m_signDataHidingEnabledFlag;
    bool m_cabacInitPresentFlag;
    uint32_t m_numRefIdxL0DefaultActiveMinus1;
    uint32_t m_numRefIdxL1DefaultActiveMinus1;
    int32_t m_initQpMinus26;
    bool m_constrainedIntraPredFlag;
    bool m_transformSkipEnabledFlag;
    bool m_cuQpDeltaEnabledFlag;
    uint32_t m_diffCuQpDeltaDepth;
    int32_t m_ppsCbQpOffset;
    int32_t m_ppsCrQpOffset;
    bool m_ppsSliceChromaQpOffsetsPresentFlag;
    bool m_weightedPredFlag;
    bool m_weightedBipredFlag;
    bool m_transquantBypassEnabledFlag;
    bool m_tilesEnabledFlag;
    bool m_entropyCodingSyncEnabledFlag;
    uint32_t m_numTileColumnsMinus1;
    uint32_t m_numTileRowsMinus1;
    bool m_uniformSpacingFlag;
    // num_tile_columns_minus1 and num_tile_rows_minus1 entries, allocated when the spacing
    // is explicit (null otherwise).
    uint32_t* m_columnWidthMinus1;
    uint32_t* m_rowHeightMinus1;
    bool m_loopFilterAcrossTilesEnabledFlag;
    bool m_ppsLoopFilterAcrossSlicesEnabledFlag;
    bool m_deblockingFilterControlPresentFlag;
    bool m_deblockingFilterOverrideEnabledFlag;
    bool m_ppsDeblockingFilterDisabledFlag;
    int32_t m_ppsBetaOffsetDiv2;
    int32_t m_ppsTcOffsetDiv2;
    bool m_ppsScalingListDataPresentFlag;
    bool m_listsModificationPresentFlag;
    uint32_t m_log2ParallelMergeLevelMinus2;
    bool m_sliceSegmentHeaderExtensionPresentFlag;
    uint64_t m_bitsParsed; // payload bits read, up to slice_segment_header_extension_present_flag
};

// A parser of the parameter sets of one codec.
class CMiniParser {
public:
    virtual ~CMiniParser() = default;

    // Scans Annex B bytes for the parameter sets the codec needs and parses them. Returns 0
    // once all of them have been parsed, kParseIncomplete when the data ended first, or a
    // failure code: E_OUTOFMEMORY when a parse needs memory that cannot be had,
    // E_INVALIDARG when a count in a parameter set exceeds what the parser can hold.
    virtual HRESULT ParseParameterSets(const BYTE* data, LONG length) = 0;
};

// Holds one VPS, one SPS and one PPS; a later unit of a kind replaces the earlier one. It is
// large (most of it the SPS's reference picture sets and HRD parameters): create it on the
// heap.
class CMiniParserH265 : public CMiniParser {
public:
    CMiniParserH265();
    ~CMiniParserH265() override;

    CMiniParserH265(const CMiniParserH265&) = delete;
    CMiniParserH265& operator=(const CMiniParserH265&) = delete;

    HRESULT ParseParameterSets(const BYTE* data, LONG length) override;

    // Each parses the payload of one unit (after its two-byte header) into the held set.
    HRESULT ParseVps(const BYTE* begin, const BYTE* end);
    HRESULT ParseSps(const BYTE* begin, const BYTE* end);
    HRESULT ParsePps(const BYTE* begin, const BYTE* end);

    const CH265Vps& GetVps() const { return m_vps; }
    const CH265Sps& GetSps() const { return m_sps; }
    const CH265Pps& GetPps() const { return m_pps; }

private:
    void ResetVps();
    void ResetPps();

    static void ParseProfileTierLevel(CBitReader& reader, bool profilePresentFlag,
                                      uint32_t maxNumSubLayersMinus1, CH265ProfileTierLevel& ptl);
    static HRESULT ParseHrdParameters(CBitReader& reader, bool commonInfPresentFlag,
                                      uint32_t maxNumSubLayersMinus1, CH265HrdParameters& hrd);
    static HRESULT ParseSubLayerHrdParameters(CBitReader& reader, uint32_t cpbCntMinus1,
                                              bool subPicHrdParamsPresentFlag,
                                              CH265SubLayerHrd& subLayer);
    static void ParseScalingListData(CBitReader& reader);
    HRESULT ParseShortTermRefPicSet(CBitReader& reader, uint32_t stRpsIdx,
                                    uint32_t numShortTermRefPicSets);
    HRESULT ParseVui(CBitReader& reader);

    CH265Vps m_vps;
    CH265Sps m_sps;
    CH265Pps m_pps;
};
