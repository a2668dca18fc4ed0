// Writes H.265 parameter sets of a chosen shape, for the parser tests: every branch the parser
// takes can be reached on purpose, including counts beyond what it holds. FFmpeg's
// trace_headers reads the well-formed shapes too, so the writer is checked by a reader no one
// here wrote.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

class CTestBitWriter {
public:
    // count (up to 64) low bits of value, most significant first.
    void Bits(uint32_t count, uint64_t value);
    void Flag(bool value) { Bits(1, value ? 1 : 0); }
    void UE(uint64_t value);
    void SE(int64_t value);
    uint64_t BitCount() const { return m_bits; }
    // The bytes with rbsp_trailing_bits appended.
    Bytes Finish();

private:
    Bytes m_bytes;
    uint64_t m_bits = 0;
};

// A NAL unit: two-byte header (layer 0, temporal id 0) and the payload with emulation
// prevention bytes inserted.
Bytes Nal(int type, const Bytes& rbsp);
// Each unit behind a four-byte start code.
Bytes AnnexB(std::initializer_list<Bytes> units);
// An IDR slice unit (its data is filler: only the parameter sets matter here).
Bytes IdrSlice();
// A prefix SEI unit holding one user-data-unregistered message of `size` payload bytes.
Bytes PrefixSei(uint32_t size = 20);

struct PtlShape {
    uint32_t profileSpace = 0;
    bool tier = false;
    uint32_t profileIdc = 1;
    uint32_t compatibility = 0x60000000;
    bool progressive = true;
    bool interlaced = false;
    bool nonPacked = false;
    bool frameOnly = true;
    uint64_t constraint44 = 0; // the 44 bits after general_frame_only_constraint_flag
    uint32_t level = 123;
    uint32_t subLayerProfilePresentMask = 0; // bit i: sub-layer i
    uint32_t subLayerLevelPresentMask = 0;
};

struct HrdShape {
    bool nal = true;
    bool vcl = false;
    bool subPic = false;
    bool fixedRateGeneral = true;
    bool fixedRateWithinCvs = true; // written when the general flag is 0
    bool lowDelay = false;          // written when the rate is not fixed within the CVS
    uint32_t cpbCntMinus1 = 0;
};

struct VpsShape {
    uint32_t maxSubLayersMinus1 = 0;
    bool nesting = true;
    PtlShape ptl;
    bool orderingForAll = true;
    uint32_t maxLayerId = 0;
    uint64_t numLayerSetsMinus1 = 0;
    bool timing = false;
    bool pocProportional = false;
    uint64_t numHrd = 0;
    HrdShape hrd;
    bool alternateCprms = false; // cprms_present_flag 0 for every odd entry
};

struct VuiShape {
    uint32_t aspectRatioIdc = 1; // 0: no aspect ratio; 255: with sar_width and sar_height
    bool overscan = false;
    bool videoSignal = true;
    bool colourDescription = false;
    bool chromaLoc = false;
    bool fieldSeq = false;
    bool frameFieldInfo = false;
    bool defaultDisplayWindow = false;
    bool timing = true;
    bool pocProportional = false;
    bool hrd = false;
    HrdShape hrdShape;
    bool bitstreamRestriction = false;
    uint32_t minSpatialSegmentation = 0;
};

struct SpsShape {
    uint32_t maxSubLayersMinus1 = 0;
    bool nesting = true;
    PtlShape ptl;
    uint32_t chromaFormat = 1;
    bool separateColourPlane = false;
    uint32_t width = 1920;
    uint32_t height = 1080;
    bool conformanceWindow = true;
    uint32_t bitDepthLumaMinus8 = 0;
    uint32_t bitDepthChromaMinus8 = 0;
    uint64_t log2MaxPocLsbMinus4 = 4;
    bool orderingForAll = true;
    uint32_t maxDecPicBufferingMinus1 = 4;
    bool scalingListData = false; // scaling_list_enabled_flag with explicit lists
    bool pcm = false;
    uint64_t numShortTermRps = 0;
    uint64_t firstSetNegative = 2; // pictures of the explicit set 0
    uint64_t firstSetPositive = 1;
    bool interRps = false;     // sets after the first predicted from the one before
    bool interAllUsed = false; // keep every picture of the reference set and add one
    int64_t interDeltaRps = 0; // 0: one picture later and earlier by turns
    int64_t longTermPics = -1; // -1: long_term_ref_pics_present_flag 0
    bool vui = true;
    VuiShape vuiShape;
};

struct PpsShape {
    bool tiles = false;
    uint64_t tileColumnsMinus1 = 0;
    uint64_t tileRowsMinus1 = 0;
    bool uniformSpacing = true;
    bool deblockingControl = false;
    bool scalingListData = false;
};

// The payloads. *parsedBits (when given) receives the number of payload bits up to and
// including the last element the parser reads.
Bytes VpsRbsp(const VpsShape& shape, uint64_t* parsedBits = nullptr);
Bytes SpsRbsp(const SpsShape& shape, uint64_t* parsedBits = nullptr);
Bytes PpsRbsp(const PpsShape& shape, uint64_t* parsedBits = nullptr);

inline Bytes VpsNal(const VpsShape& shape) {
    return Nal(32, VpsRbsp(shape));
}
inline Bytes SpsNal(const SpsShape& shape) {
    return Nal(33, SpsRbsp(shape));
}
inline Bytes PpsNal(const PpsShape& shape) {
    return Nal(34, PpsRbsp(shape));
}
