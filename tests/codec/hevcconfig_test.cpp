/*
 * Checks that BuildHevcConfig turns start-code-delimited H.265 parameter sets into a configuration
 * record, and that CMiniParserH265 reads them within its limits. Most tests follow one path: a
 * shape struct is edited, written out as a unit, joined by AnnexB and passed through Build, and
 * the record is then compared with expected hex or taken apart by ParseRecord. A few tests call
 * the parser directly, to look at parsed fields or feed it raw payloads. The later tests start
 * from RichBlock and cut or damage it, with ExpectSoundOutcome judging the result. CLimitedBuffer
 * depends on the global g_heapLimit, which has to be set before the buffer grows.
 */
#include "codec/hevcconfig.h"
#include "codec/hevcparser.h"

#include "h265writer.h"
#include "hevcrecord.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace {

// Copies the bytes out, so the result outlives the buffer. A buffer of length 0 gives an empty
// vector.
Bytes Content(const CBaseBuffer& buffer) {
    return Bytes(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetLength());
}

// Uses mode 1 and a fresh buffer for each call. The record is overwritten on failure too, so a
// test can reuse one vector across calls without seeing bytes of an earlier success.
HRESULT Build(const Bytes& input, Bytes* record) {
    CBuffer buffer;
    const HRESULT hr = BuildHevcConfig(input.data(), static_cast<LONG>(input.size()), &buffer, 1);
    *record = Content(buffer);
    return hr;
}

// There is no bounds check: from + count must not exceed b.size(), so callers first assert that
// the build succeeded.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + from, b.begin() + from + count);
}

// Main profile, level 4.1, 8-bit 4:2:0, temporal id nesting: the defaults of the shapes.
const char kMain41Header[] = "01 01 60 00 00 00 90 00 00 00 00 00 7B F0 00 FC FD F8 F8 00 00 07";

// Builds the expected record by hand, byte for byte, so that array order, header bytes, counts and
// lengths are all pinned down and not just the parsed view.
TEST(HevcConfig, ArraysOfParameterSetsInOrder) {
    const Bytes vps = VpsNal(VpsShape());
    const Bytes sps = SpsNal(SpsShape());
    const Bytes pps = PpsNal(PpsShape());
    const Bytes sei = PrefixSei();
    auto lengthOf = [](const Bytes& unit) {
        // Unit lengths are 16 bits, high byte first: a unit of 300 bytes gives 01 2C.
        return Bytes{uint8_t(unit.size() >> 8), uint8_t(unit.size())};
    };

    Bytes expected = FromHex(kMain41Header);
    expected.push_back(0x03); // numOfArrays
    // The array header byte is the completeness bit 0x80 plus the NAL unit type: 0xA0 is 0x80 + 32
    // (VPS), 0xA1 is type 33 (SPS) and 0xA2 type 34 (PPS). The two bytes after it are the unit
    // count, high byte first, here 1.
    for (const auto& [header, unit] : {std::pair{0xA0, vps}, {0xA1, sps}, {0xA2, pps}}) {
        expected.insert(expected.end(), {uint8_t(header), 0x00, 0x01});
        expected = Concat(Concat(expected, lengthOf(unit)), unit);
    }
    Bytes record;
    // Four-byte start codes throughout: no unit keeps the next start code's leading zero.
    ASSERT_EQ(Build(AnnexB({vps, sps, pps, IdrSlice()}), &record), S_OK);
    EXPECT_EQ(ToHex(record), ToHex(expected));

    // A prefix SEI adds a fourth array, not marked complete.
    expected[22] = 4;
    // 0x27 is type 39 with the completeness bit clear. Index 22, changed just above, is
    // numOfArrays, because the fixed header before it takes 22 bytes.
    expected.insert(expected.end(), {0x27, 0x00, 0x01});
    expected = Concat(Concat(expected, lengthOf(sei)), sei);
    ASSERT_EQ(Build(AnnexB({vps, sps, pps, sei, IdrSlice()}), &record), S_OK);
    EXPECT_EQ(ToHex(record), ToHex(expected));

    // The arrays keep their order whatever the order of the units, and take every unit of
    // their type.
    const Bytes sei2 = PrefixSei(40);
    // The SEI units stand before the VPS and between the SPS and the PPS, yet both must land in
    // the fourth array, in stream order.
    ASSERT_EQ(Build(AnnexB({sei, vps, sps, sei2, pps, IdrSlice()}), &record), S_OK);
    RecordView view;
    ASSERT_TRUE(ParseRecord(record, &view));
    ASSERT_EQ(view.arrays.size(), 4u);
    EXPECT_EQ(view.arrays[0].headerByte, 0xA0);
    EXPECT_EQ(view.arrays[3].headerByte, 0x27);
    EXPECT_EQ(view.arrays[3].units, (std::vector<Bytes>{sei, sei2}));
}

// Each case edits default shapes and names the full header it expects, so a change that leaks into
// a neighbouring field shows up as well. Profile, tier, compatibility, constraint bits and level
// are edited in the VPS alone, and the header must follow them although the SPS keeps its
// defaults. Chroma format, bit depths, nesting and segmentation are edited in the SPS.
TEST(HevcConfig, HeaderFields) {
    struct HeaderCase {
        const char* name;
        std::function<void(VpsShape&, SpsShape&)> shape;
        const char* header; // the 23 header bytes but numOfArrays
    };
    const HeaderCase cases[] = {
        {"main 4.1", [](VpsShape&, SpsShape&) {}, kMain41Header},
        {"no temporal id nesting", [](VpsShape&, SpsShape& s) { s.nesting = false; },
         "01 01 60 00 00 00 90 00 00 00 00 00 7B F0 00 FC FD F8 F8 00 00 03"},
        {"no VUI", [](VpsShape&, SpsShape& s) { s.vui = false; }, kMain41Header},
        {"bitstream restriction",
         [](VpsShape&, SpsShape& s) {
             // The 12-bit value sits below four reserved one bits, so 0x123 is stored as F1 23,
             // and the default 0 as F0 00.
             s.vuiShape.bitstreamRestriction = true;
             s.vuiShape.minSpatialSegmentation = 0x123;
         },
         "01 01 60 00 00 00 90 00 00 00 00 00 7B F1 23 FC FD F8 F8 00 00 07"},
        {"restriction without VUI is not read",
         [](VpsShape&, SpsShape& s) {
             s.vui = false;
             s.vuiShape.bitstreamRestriction = true;
             s.vuiShape.minSpatialSegmentation = 0x123;
         },
         kMain41Header},
        {"main 10, high tier 5.1, 4:2:2",
         [](VpsShape& v, SpsShape& s) {
             // The second header byte packs profile space (2 bits), tier (1) and profile (5): tier
             // 1 with profile 2 gives 0x22. Chroma format 2 is stored as FC | 2 = FE, and a depth
             // of 8 + 2 bits as F8 | 2 = FA.
             v.ptl.profileIdc = 2;
             v.ptl.tier = true;
             v.ptl.compatibility = 0x20000000;
             v.ptl.level = 153;
             s.chromaFormat = 2;
             s.bitDepthLumaMinus8 = 2;
             s.bitDepthChromaMinus8 = 2;
         },
         "01 22 20 00 00 00 90 00 00 00 00 00 99 F0 00 FC FE FA FA 00 00 07"},
        {"range extensions constraint bits, 4:4:4 12-bit",
         [](VpsShape& v, SpsShape& s) {
             v.ptl.profileIdc = 4;
             v.ptl.compatibility = 0x08000000;
             v.ptl.interlaced = true;
             v.ptl.nonPacked = true;
             // The 44 bits follow the four source flags directly. With all four flags set, the
             // first nibble is F and the top nibble of the value is 8, so the bytes read F8 08 00
             // 00 00 01.
             v.ptl.constraint44 = 0x80800000001; // max_12bit ... lower_bit_rate, inbld
             s.chromaFormat = 3;
             s.bitDepthLumaMinus8 = 4;
             s.bitDepthChromaMinus8 = 4;
         },
         "01 04 08 00 00 00 F8 08 00 00 00 01 7B F0 00 FC FF FC FC 00 00 07"},
        {"profile space 1", [](VpsShape& v, SpsShape&) { v.ptl.profileSpace = 1; },
         "01 41 60 00 00 00 90 00 00 00 00 00 7B F0 00 FC FD F8 F8 00 00 07"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        VpsShape vps;
        SpsShape sps;
        c.shape(vps, sps);
        Bytes record;
        ASSERT_EQ(
            Build(AnnexB({VpsNal(vps), SpsNal(sps), PpsNal(PpsShape()), IdrSlice()}), &record),
            S_OK);
        // Stops before index 22, numOfArrays, which the case strings leave out.
        EXPECT_EQ(ToHex(Slice(record, 0, 22)), c.header);
    }
}

// Covers which unit layouts are accepted as input. A PPS may be the last unit, while a VPS or SPS
// in that place makes the build fail, so order matters even when all three sets are present.
TEST(HevcConfig, SequenceHeaderForms) {
    const Bytes vps = VpsNal(VpsShape());
    const Bytes sps = SpsNal(SpsShape());
    const Bytes pps = PpsNal(PpsShape());
    Bytes record;
    RecordView view;

    // A sequence header: the PPS runs to the end of the input.
    ASSERT_EQ(Build(AnnexB({vps, sps, pps}), &record), S_OK);
    ASSERT_TRUE(ParseRecord(record, &view));
    EXPECT_EQ(UnitsOfType(view, 34), std::vector<Bytes>{pps});

    // Three-byte start codes work the same.
    Bytes threeByte;
    // Here the byte before each start code belongs to the previous unit, so comparing the SPS
    // shows that its end is cut in the right place.
    for (const Bytes& unit : {vps, sps, pps}) {
        threeByte = Concat(Concat(threeByte, FromHex("00 00 01")), unit);
    }
    ASSERT_EQ(Build(threeByte, &record), S_OK);
    ASSERT_TRUE(ParseRecord(record, &view));
    EXPECT_EQ(UnitsOfType(view, 33), std::vector<Bytes>{sps});

    struct FailCase {
        const char* name;
        Bytes input;
    };
    // Each input must give E_INVALIDARG. In the case of the PPS near the end, the last unit takes
    // seven bytes with its start code: three for the code, two for the NAL header and two of
    // payload.
    const FailCase failures[] = {
        // An SPS that is the last unit is never parsed.
        {"SPS last", AnnexB({vps, pps, sps})},
        {"VPS last", AnnexB({sps, pps, vps})},
        {"no VPS", AnnexB({sps, pps, IdrSlice()})},
        {"no SPS", AnnexB({vps, pps, IdrSlice()})},
        {"no PPS", AnnexB({vps, sps, IdrSlice()})},
        {"PPS within 8 bytes of the end",
         Concat(AnnexB({vps, sps}), FromHex("00 00 01 44 01 C1 72"))},
        {"only a slice", AnnexB({IdrSlice()})},
        {"no start code", Concat(vps, Concat(sps, pps))},
    };
    for (const FailCase& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Build(c.input, &record), E_INVALIDARG);
    }
}

// The two SPS units differ in bit depth and nesting, so the header shows which one was used. Bytes
// 17 and 18 hold the depths (F8 | 2 = FA). Byte 21 drops from 07 to 03 because the nesting bit,
// 0x04, is clear.
TEST(HevcConfig, LaterSpsGivesTheHeaderAndBothAreCopied) {
    SpsShape tenBit;
    tenBit.bitDepthLumaMinus8 = 2;
    tenBit.bitDepthChromaMinus8 = 2;
    tenBit.nesting = false;
    const Bytes first = SpsNal(SpsShape());
    const Bytes second = SpsNal(tenBit);
    Bytes record;
    ASSERT_EQ(
        Build(AnnexB({VpsNal(VpsShape()), first, second, PpsNal(PpsShape()), IdrSlice()}), &record),
        S_OK);
    RecordView view;
    ASSERT_TRUE(ParseRecord(record, &view));
    EXPECT_EQ(ToHex(Slice(record, 17, 2)), "FA FA");
    EXPECT_EQ(record[21], 0x03);
    EXPECT_EQ(UnitsOfType(view, 33), (std::vector<Bytes>{first, second}));
}

// A multi-layer stream: the parameter sets of layer 1 (nuh_layer_id 1) follow the base
// layer's. The layer-1 SPS uses the multi-layer form (sps_ext_or_max_sub_layers_minus1 7),
// which the base syntax would read as eight sub-layers; the record describes the base layer.
TEST(HevcConfig, ParameterSetsOfOtherLayersArePassedOver) {
    // In the header 42 09, the first byte gives type (0x42 >> 1) & 0x3F = 33 and the second gives
    // layer 0x09 >> 3 = 1. The PPS header 44 09 is type 34 in the same layer.
    const Bytes layerSps = FromHex("42 09 0E 85 A4 91 80");
    const Bytes layerPps = FromHex("44 09 C1 72 B4 62 40");
    Bytes record;
    ASSERT_EQ(Build(AnnexB({VpsNal(VpsShape()), SpsNal(SpsShape()), layerSps, PpsNal(PpsShape()),
                            layerPps, IdrSlice()}),
                    &record),
              S_OK);
    // Only the header is compared. It must be the same as if the base layer stood alone.
    EXPECT_EQ(ToHex(Slice(record, 0, 22)), kMain41Header);
}

// Null pointers give E_POINTER. A mode other than 1, or a length that is zero or negative, gives
// E_INVALIDARG.
TEST(HevcConfig, Arguments) {
    const Bytes input = AnnexB({VpsNal(VpsShape()), SpsNal(SpsShape()), PpsNal(PpsShape())});
    const LONG n = static_cast<LONG>(input.size());
    CBuffer buffer;
    EXPECT_EQ(BuildHevcConfig(nullptr, n, &buffer, 1), E_POINTER);
    EXPECT_EQ(BuildHevcConfig(input.data(), n, nullptr, 1), E_POINTER);
    EXPECT_EQ(BuildHevcConfig(input.data(), n, &buffer, 0), E_INVALIDARG);
    EXPECT_EQ(BuildHevcConfig(input.data(), n, &buffer, 2), E_INVALIDARG);
    EXPECT_EQ(BuildHevcConfig(input.data(), 0, &buffer, 1), E_INVALIDARG);
    EXPECT_EQ(BuildHevcConfig(input.data(), -1, &buffer, 1), E_INVALIDARG);
    // None of the rejected calls may have written to the buffer.
    EXPECT_EQ(buffer.GetLength(), 0);

    // The record replaces what the buffer held; the mode defaults to 1.
    const BYTE old[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // These 24 bytes of 9 come before the next build, so a first byte of 1 afterwards proves that
    // the record was not appended behind them.
    ASSERT_EQ(buffer.Append(old, sizeof(old)), S_OK);
    ASSERT_EQ(BuildHevcConfig(input.data(), n, &buffer), S_OK);
    EXPECT_EQ(buffer.GetBuffer()[0], 1);
    RecordView view;
    EXPECT_TRUE(ParseRecord(Content(buffer), &view));
}

TEST(HevcParser, VpsHrdWithoutCommonPartTakesThePreviousOne) {
    // FFmpeg reads such an entry as if it had neither NAL nor VCL parameters; the standard
    // says its common part is the one of the entry before it, and that is what is read here.
    VpsShape shape;
    // Two sub-layers and three HRD entries. With alternateCprms, entry 1 is written without its
    // common part, while entries 0 and 2 carry their own.
    shape.maxSubLayersMinus1 = 1;
    shape.numLayerSetsMinus1 = 3;
    shape.timing = true;
    shape.numHrd = 3;
    shape.alternateCprms = true;
    shape.hrd.vcl = true;
    shape.hrd.subPic = true;
    shape.hrd.cpbCntMinus1 = 1;
    uint64_t bits = 0;
    const Bytes rbsp = VpsRbsp(shape, &bits);
    auto parser = std::make_unique<CMiniParserH265>();
    ASSERT_EQ(parser->ParseVps(rbsp.data(), rbsp.data() + rbsp.size()), S_OK);
    const CH265Vps& vps = parser->GetVps();
    // Equal bit counts show that the parser stopped exactly where the writer noted the last
    // element. Had it taken entry 1 for one without NAL and VCL parameters, it would have skipped
    // that entry's sub-layer data and lost its place.
    EXPECT_EQ(vps.m_bitsParsed, bits);
    ASSERT_EQ(vps.m_vpsNumHrdParameters, 3u);
    EXPECT_FALSE(vps.m_cprmsPresentFlag[1]);
    EXPECT_TRUE(vps.m_cprmsPresentFlag[2]);
    // Entry 1 must show the flags and scale taken over from entry 0, together with sub-layer
    // values of its own. Sub-layer 1, CPB 1 is the last VCL slot, since both counts are two.
    const CH265HrdParameters& second = vps.m_hrdParameters[1];
    EXPECT_TRUE(second.m_nalHrdParametersPresentFlag);
    EXPECT_TRUE(second.m_vclHrdParametersPresentFlag);
    EXPECT_EQ(second.m_cpbSizeDuScale, 3);
    EXPECT_EQ(second.m_vclSubLayer[1].m_cpbSizeValueMinus1[1], 3010u);
    EXPECT_EQ(vps.m_hrdLayerSetIdx[2], 2u);
}

// A buffer whose heap refuses to grow beyond a limit.
size_t g_heapLimit = 0;
// The limit is read at each allocation and not when the buffer is constructed. A refused request
// returns null without touching the old block, just as a failing realloc would, so the owner still
// has to free it.
class CLimitedBuffer : public CBaseBuffer {
public:
    // The release function must be free, because the blocks come from realloc.
    CLimitedBuffer()
        : CBaseBuffer([](void* block) { std::free(block); },
                      [](void* block, size_t size) -> void* {
                          return size > g_heapLimit ? nullptr : std::realloc(block, size);
                      }) {}
};

TEST(HevcConfig, BufferThatCannotGrow) {
    const Bytes input = AnnexB({VpsNal(VpsShape()), SpsNal(SpsShape()), PpsNal(PpsShape())});
    // A limit of 0 refuses any growth, 23 leaves room for just the fixed header with numOfArrays,
    // and 60 is still too small for the whole record. In each case the buffer must end up empty,
    // not partly filled.
    for (size_t limit : {size_t{0}, size_t{23}, size_t{60}}) {
        SCOPED_TRACE(limit);
        g_heapLimit = limit;
        CLimitedBuffer buffer;
        EXPECT_EQ(BuildHevcConfig(input.data(), static_cast<LONG>(input.size()), &buffer, 1),
                  E_OUTOFMEMORY);
        EXPECT_EQ(buffer.GetLength(), 0);
    }
    g_heapLimit = 1 << 20;
    CLimitedBuffer buffer;
    EXPECT_EQ(BuildHevcConfig(input.data(), static_cast<LONG>(input.size()), &buffer, 1), S_OK);
    // One allocation of exactly the record's size.
    EXPECT_EQ(buffer.GetCapacity(), buffer.GetLength());
}

// Tests both sides of the largest 16-bit length, 65535, and the different treatment of optional
// and required units.
TEST(HevcConfig, UnitsTooLongForTheRecord) {
    const Bytes vps = VpsNal(VpsShape());
    const Bytes sps = SpsNal(SpsShape());
    const Bytes pps = PpsNal(PpsShape());
    Bytes record;
    // A 16-bit length cannot describe it: an SEI is left out, a parameter set fails.
    const Bytes bigSei = PrefixSei(70000);
    ASSERT_EQ(Build(AnnexB({vps, sps, pps, bigSei, PrefixSei(), IdrSlice()}), &record), S_OK);
    RecordView view;
    ASSERT_TRUE(ParseRecord(record, &view));
    // The small SEI after the oversized one must survive, so leaving one unit out does not end the
    // copying.
    EXPECT_EQ(UnitsOfType(view, 39), std::vector<Bytes>{PrefixSei()});

    // The filler follows a complete SPS, so the elements the parser needs stay intact. Having no
    // zero bytes, 0xAA cannot form a start code that would split the unit.
    const Bytes bigSps = Concat(sps, Bytes(70000, 0xAA));
    EXPECT_EQ(Build(AnnexB({vps, bigSps, pps, IdrSlice()}), &record), E_INVALIDARG);
    // 65535 bytes still fit.
    const Bytes fullSps = Concat(sps, Bytes(65535 - sps.size(), 0xAA));
    ASSERT_EQ(Build(AnnexB({vps, fullSps, pps, IdrSlice()}), &record), S_OK);
    ASSERT_TRUE(ParseRecord(record, &view));
    EXPECT_EQ(UnitsOfType(view, 33), std::vector<Bytes>{fullSps});
}

// Counts beyond what the parsed structures hold fail the parse; the largest that fit pass.
TEST(HevcConfig, CountsBeyondCapacity) {
    // shape receives the count n and writes it into the structures. It is called once with the
    // largest count that must pass and once with a count that must fail.
    struct CapacityCase {
        const char* name;
        std::function<void(VpsShape&, SpsShape&, PpsShape&, uint64_t)> shape;
        uint64_t fits;
        uint64_t beyond;
    };
    const CapacityCase cases[] = {
        {"VPS sub-layers",
         [](VpsShape& v, SpsShape&, PpsShape&, uint64_t n) {
             // The count is of sub-layers while the field holds the count minus 1, so 7 is written
             // as 6. The masks have a bit for every sub-layer, which makes the per-sub-layer
             // profile and level data as long as it can be.
             v.maxSubLayersMinus1 = uint32_t(n - 1);
             v.ptl.subLayerProfilePresentMask = 0x7F;
             v.ptl.subLayerLevelPresentMask = 0x7F;
         },
         7, 8},
        {"SPS sub-layers",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) {
             s.maxSubLayersMinus1 = uint32_t(n - 1);
             s.ptl.subLayerLevelPresentMask = 0x7F;
             s.vuiShape.hrd = true; // per sub-layer HRD entries too
         },
         7, 8},
        {"short-term sets",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) { s.numShortTermRps = n; }, 64, 65},
        {"short-term sets, huge count",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) { s.numShortTermRps = n; }, 1,
         0xFFFFFFFE},
        {"pictures before",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) {
             s.numShortTermRps = 1;
             s.firstSetNegative = n;
         },
         16, 17},
        {"pictures after",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) {
             // The limit of 16 applies to each direction separately: the default two negative
             // pictures stay in place, so a set of 18 pictures in total must still pass.
             s.numShortTermRps = 2;
             s.firstSetPositive = n;
         },
         16, 17},
        {"predicted sets that grow",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) {
             // No single count written here is too large; the overflow arises from prediction. Set
             // 0 has 14 pictures, set 1 has 15 and set 2 has 16, so three sets fit. A fourth would
             // need 17.
             s.numShortTermRps = n;
             s.firstSetNegative = 14;
             s.firstSetPositive = 0;
             s.interRps = true;
             s.interAllUsed = true;
             s.interDeltaRps = -1; // each set one picture more than the one before
         },
         3, 4},
        {"long-term pictures",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) { s.longTermPics = int64_t(n); }, 32,
         33},
        {"CPB entries",
         [](VpsShape&, SpsShape& s, PpsShape&, uint64_t n) {
             s.vuiShape.hrd = true;
             s.vuiShape.hrdShape.vcl = true;
             s.vuiShape.hrdShape.subPic = true;
             s.vuiShape.hrdShape.cpbCntMinus1 = uint32_t(n - 1);
         },
         32, 33},
        {"layer sets",
         [](VpsShape& v, SpsShape&, PpsShape&, uint64_t n) { v.numLayerSetsMinus1 = n; }, 31, 32},
        {"layer ids",
         [](VpsShape& v, SpsShape&, PpsShape&, uint64_t n) {
             // Uses the largest number of layer sets that passes, 32, so that the layer id is the
             // only limit under test.
             v.numLayerSetsMinus1 = 31;
             v.maxLayerId = uint32_t(n - 1);
         },
         32, 33},
        {"VPS HRD parameter sets",
         [](VpsShape& v, SpsShape&, PpsShape&, uint64_t n) {
             v.timing = true;
             v.numHrd = n;
             v.alternateCprms = true;
         },
         255, 256},
        {"VPS HRD parameter sets, huge count",
         [](VpsShape& v, SpsShape&, PpsShape&, uint64_t n) {
             v.timing = true;
             v.numHrd = n;
         },
         1, 0xFFFFFFFE},
        {"tile columns",
         [](VpsShape&, SpsShape&, PpsShape& p, uint64_t n) {
             p.tiles = true;
             p.uniformSpacing = false;
             p.tileColumnsMinus1 = n - 1;
         },
         1024, 1025},
        {"tile rows",
         [](VpsShape&, SpsShape&, PpsShape& p, uint64_t n) {
             p.tiles = true;
             p.uniformSpacing = false;
             p.tileRowsMinus1 = n - 1;
         },
         1024, 1025},
        {"tile columns, huge count",
         [](VpsShape&, SpsShape&, PpsShape& p, uint64_t n) {
             // The field gets n - 1 = 0xFFFFFFFE, the largest value a ue(v) element may have.
             // Adding 1 to it still fits in 32 bits, but adding 2 would wrap to 0.
             p.tiles = true;
             p.uniformSpacing = false;
             p.tileColumnsMinus1 = n - 1;
         },
         2, 0xFFFFFFFF},
    };
    for (const CapacityCase& c : cases) {
        for (const uint64_t n : {c.fits, c.beyond}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(n));
            VpsShape vps;
            SpsShape sps;
            PpsShape pps;
            c.shape(vps, sps, pps, n);
            // The shapes a case leaves alone keep their defaults, so a failure can be traced to
            // the one count that was changed. The slice at the end keeps the PPS from being the
            // last unit.
            const Bytes input = AnnexB({VpsNal(vps), SpsNal(sps), PpsNal(pps), IdrSlice()});
            auto parser = std::make_unique<CMiniParserH265>();
            // The parser and the complete build are checked separately, since a count refused by
            // the first must also make the second fail.
            const HRESULT parsed =
                parser->ParseParameterSets(input.data(), static_cast<LONG>(input.size()));
            Bytes record;
            if (n == c.fits) {
                EXPECT_EQ(parsed, S_OK);
                EXPECT_EQ(Build(input, &record), S_OK);
            } else {
                EXPECT_EQ(parsed, E_INVALIDARG);
                EXPECT_EQ(Build(input, &record), E_INVALIDARG);
            }
        }
    }
}

// Whatever the input, the build either fails cleanly or yields a well-formed record whose
// units are pieces of the input of the array's type.
void ExpectSoundOutcome(const Bytes& input) {
    Bytes record;
    const HRESULT hr = Build(input, &record);
    // A failed ASSERT returns from this helper only, not from the test that called it. A caller
    // that should stop has to check HasFatalFailure.
    ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
    if (hr != S_OK) {
        return;
    }
    RecordView view;
    ASSERT_TRUE(ParseRecord(record, &view));
    for (const RecordArray& array : view.arrays) {
        for (const Bytes& unit : array.units) {
            // A unit needs its two-byte header before its first byte can be read. The check also
            // keeps an empty unit from passing the search below, which would find it anywhere.
            ASSERT_GE(unit.size(), 2u);
            // Both sides reduce to the NAL unit type: a unit starting with 0x42 gives 33, and so
            // does the array header 0xA1 & 0x3F.
            EXPECT_EQ((unit[0] >> 1) & 0x3F, array.headerByte & 0x3F);
            EXPECT_NE(std::search(input.begin(), input.end(), unit.begin(), unit.end()),
                      input.end());
        }
    }
}

// Gives the truncation and mutation tests a block with many optional parts switched on, so that
// cuts and edits land in HRD data, scaling lists, predicted sets and tile sizes. It must remain a
// valid input: both tests need it, or many variants of it, to build.
Bytes RichBlock() {
    VpsShape vps;
    vps.maxSubLayersMinus1 = 2;
    // The masks differ on purpose of coverage: sub-layer 0 carries profile and level, sub-layer 1
    // only a level.
    vps.ptl.subLayerProfilePresentMask = 1;
    vps.ptl.subLayerLevelPresentMask = 3;
    vps.numLayerSetsMinus1 = 2;
    vps.maxLayerId = 3;
    vps.timing = true;
    vps.numHrd = 2;
    vps.alternateCprms = true;
    SpsShape sps;
    sps.maxSubLayersMinus1 = 2;
    sps.scalingListData = true;
    sps.pcm = true;
    sps.numShortTermRps = 5;
    sps.interRps = true;
    sps.longTermPics = 3;
    sps.vuiShape.hrd = true;
    sps.vuiShape.hrdShape.vcl = true;
    sps.vuiShape.bitstreamRestriction = true;
    PpsShape pps;
    pps.tiles = true;
    pps.uniformSpacing = false;
    pps.tileColumnsMinus1 = 3;
    pps.tileRowsMinus1 = 2;
    pps.deblockingControl = true;
    return AnnexB({VpsNal(vps), SpsNal(sps), PpsNal(pps), PrefixSei(), IdrSlice()});
}

TEST(HevcConfig, TruncatedInputs) {
    const Bytes block = RichBlock();
    ExpectSoundOutcome(block);
    Bytes record;
    // ExpectSoundOutcome also accepts E_INVALIDARG, so success of the uncut block has to be
    // asserted separately.
    ASSERT_EQ(Build(block, &record), S_OK);
    // Every prefix, each in a buffer of exactly its size so that a read past it is caught.
    for (size_t n = 1; n < block.size(); ++n) {
        SCOPED_TRACE(n);
        ExpectSoundOutcome(Bytes(block.begin(), block.begin() + n));
    }
}

TEST(HevcConfig, MutatedInputs) {
    const Bytes block = RichBlock();
    std::mt19937 random(20240505);
    // Returns an index from 0 to n - 1. n must not be 0, as n - 1 would wrap around; the loop
    // below therefore stops once the input is empty.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    int built = 0;
    for (int round = 0; round < 6000; ++round) {
        Bytes input = block;
        const int edits = 1 + int(pick(4));
        for (int e = 0; e < edits && !input.empty(); ++e) {
            const size_t at = pick(input.size());
            switch (pick(6)) {
            case 0:
                input[at] = uint8_t(pick(256));
                break;
            case 1:
                input[at] ^= uint8_t(1 << pick(8));
                break;
            case 2:
                // Adds the pattern of an emulation prevention byte, which shifts the payload bits
                // behind it if the 3 is dropped.
                input.insert(input.begin() + at, {0, 0, 3});
                break;
            case 3:
                // Splits the block with a new start code and unit header. The first byte is 0x40,
                // 0x42, 0x44 or 0x46, which are types 32 to 35, so three of the four choices begin
                // another parameter set.
                input.insert(input.begin() + at, {0, 0, 1, uint8_t(0x40 + 2 * pick(4)), 1});
                break;
            case 4:
                input.erase(input.begin() + at);
                break;
            default:
                // Overwrites up to eight bytes, clamped to the end of the input. Runs of zeros or
                // ones push variable-length counts to extremes.
                std::fill(input.begin() + at, input.begin() + std::min(input.size(), at + 8),
                          uint8_t(pick(2) ? 0x00 : 0xFF));
                break;
            }
        }
        SCOPED_TRACE(ToHex(input));
        ExpectSoundOutcome(input);
        Bytes record;
        // Builds once more because the helper does not report whether the input was accepted.
        built += Build(input, &record) == S_OK;
        if (HasFatalFailure()) {
            return;
        }
    }
    // The mutations must leave many inputs parseable, or the loop would test only the scan.
    EXPECT_GT(built, 1000);
}

TEST(HevcConfig, RandomPayloads) {
    // Random bytes straight into each parse, so that every branch sees garbage counts.
    std::mt19937 random(7);
    // One parser serves all rounds, so each parse also runs over whatever the earlier ones left in
    // it.
    auto parser = std::make_unique<CMiniParserH265>();
    for (int round = 0; round < 20000; ++round) {
        // The length may be 0, which makes begin equal to end: an empty payload must be handled as
        // well.
        Bytes payload(std::uniform_int_distribution<size_t>(0, 96)(random));
        for (uint8_t& b : payload) {
            // Mostly small values, so that counts are often plausible.
            b = uint8_t(random() % 4 == 0 ? random() : random() % 4);
        }
        const BYTE* begin = payload.data();
        const BYTE* end = begin + payload.size();
        // The rounds take turns between the three parse functions. They receive the payload
        // without a NAL header, as the functions expect.
        HRESULT hr = round % 3 == 0   ? parser->ParseVps(begin, end)
                     : round % 3 == 1 ? parser->ParseSps(begin, end)
                                      : parser->ParsePps(begin, end);
        // Garbage may parse or be refused, but no other result code is allowed. The parsed values
        // are not looked at.
        ASSERT_TRUE(hr == S_OK || hr == E_INVALIDARG) << std::hex << hr;
    }
}

} // namespace
