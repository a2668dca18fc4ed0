// The record and the parsed values against what FFmpeg reports for the same streams: libx265
// streams committed as fixtures (see fixtures/make_hevc_fixtures.sh), streams of chosen shapes read
// by FFmpeg's trace_headers, and a stream encoded at test time when libx265 is there.
#include "codec/hevcconfig.h"
#include "codec/hevcparser.h"

#include "common/minimkv.h"
#include "common/outsidereader.h"
#include "ffmpegfacts.h"
#include "h265writer.h"
#include "hevcrecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Ends in a slash because the tests append the fixture's name and extension directly.
const std::string kFixtures = std::string(ZR_SOURCE_DIR) + "/tests/codec/fixtures/";

using Accessor = std::function<int64_t(const CMiniParserH265&)>;

// Our value of each element the comparisons look at, by its name in the syntax.
const std::map<std::string, std::map<std::string, Accessor>>& OurElements() {
    // Built once, on the first call. The outer key is needed because names such as
    // general_profile_idc occur in both the VPS and the SPS. Each accessor widens its field to
    // int64_t, so flags and numbers compare with the traced values in the same way.
    static const std::map<std::string, std::map<std::string, Accessor>> elements = {
        {"VPS",
         {
             {"general_profile_space",
              [](auto& p) { return p.GetVps().m_profileTierLevel.m_generalProfileSpace; }},
             {"general_tier_flag",
              [](auto& p) { return p.GetVps().m_profileTierLevel.m_generalTierFlag; }},
             {"general_profile_idc",
              [](auto& p) { return p.GetVps().m_profileTierLevel.m_generalProfileIdc; }},
             {"general_level_idc",
              [](auto& p) { return p.GetVps().m_profileTierLevel.m_generalLevelIdc; }},
             {"vps_max_sub_layers_minus1",
              [](auto& p) { return p.GetVps().m_vpsMaxSubLayersMinus1; }},
             {"vps_temporal_id_nesting_flag",
              [](auto& p) { return p.GetVps().m_vpsTemporalIdNestingFlag; }},
             {"vps_num_layer_sets_minus1",
              [](auto& p) { return p.GetVps().m_vpsNumLayerSetsMinus1; }},
             {"vps_num_hrd_parameters", [](auto& p) { return p.GetVps().m_vpsNumHrdParameters; }},
             {"vps_extension_flag", [](auto& p) { return p.GetVps().m_vpsExtensionFlag; }},
         }},
        {"SPS",
         {
             {"sps_max_sub_layers_minus1",
              [](auto& p) { return p.GetSps().m_spsMaxSubLayersMinus1; }},
             {"sps_temporal_id_nesting_flag",
              [](auto& p) { return p.GetSps().m_spsTemporalIdNestingFlag; }},
             {"general_profile_idc",
              [](auto& p) { return p.GetSps().m_profileTierLevel.m_generalProfileIdc; }},
             {"general_level_idc",
              [](auto& p) { return p.GetSps().m_profileTierLevel.m_generalLevelIdc; }},
             {"chroma_format_idc", [](auto& p) { return p.GetSps().m_chromaFormatIdc; }},
             {"bit_depth_luma_minus8", [](auto& p) { return p.GetSps().m_bitDepthLumaMinus8; }},
             {"bit_depth_chroma_minus8", [](auto& p) { return p.GetSps().m_bitDepthChromaMinus8; }},
             {"scaling_list_enabled_flag",
              [](auto& p) { return p.GetSps().m_scalingListEnabledFlag; }},
             {"sps_scaling_list_data_present_flag",
              [](auto& p) { return p.GetSps().m_spsScalingListDataPresentFlag; }},
             {"num_short_term_ref_pic_sets",
              [](auto& p) { return p.GetSps().m_numShortTermRefPicSets; }},
             {"num_long_term_ref_pics_sps",
              [](auto& p) { return p.GetSps().m_numLongTermRefPicsSps; }},
             {"vui_parameters_present_flag",
              [](auto& p) { return p.GetSps().m_vuiParametersPresentFlag; }},
             {"vui_hrd_parameters_present_flag",
              [](auto& p) { return p.GetSps().m_vui.m_vuiHrdParametersPresentFlag; }},
             {"bitstream_restriction_flag",
              [](auto& p) { return p.GetSps().m_vui.m_bitstreamRestrictionFlag; }},
             {"min_spatial_segmentation_idc",
              [](auto& p) { return p.GetSps().m_vui.m_minSpatialSegmentationIdc; }},
             {"log2_max_mv_length_vertical",
              [](auto& p) { return p.GetSps().m_vui.m_log2MaxMvLengthVertical; }},
             {"sps_extension_present_flag",
              [](auto& p) { return p.GetSps().m_spsExtensionPresentFlag; }},
         }},
        {"PPS",
         {
             {"tiles_enabled_flag", [](auto& p) { return p.GetPps().m_tilesEnabledFlag; }},
             {"entropy_coding_sync_enabled_flag",
              [](auto& p) { return p.GetPps().m_entropyCodingSyncEnabledFlag; }},
             {"num_tile_columns_minus1", [](auto& p) { return p.GetPps().m_numTileColumnsMinus1; }},
             {"num_tile_rows_minus1", [](auto& p) { return p.GetPps().m_numTileRowsMinus1; }},
             {"log2_parallel_merge_level_minus2",
              [](auto& p) { return p.GetPps().m_log2ParallelMergeLevelMinus2; }},
             {"slice_segment_header_extension_present_flag",
              [](auto& p) { return p.GetPps().m_sliceSegmentHeaderExtensionPresentFlag; }},
         }},
    };
    return elements;
}

// The last element each parse reads; the bits it consumed must end right after it (the trace
// counts the two header bytes, the parser does not).
const std::map<std::string, std::string> kLastElement = {
    {"VPS", "vps_extension_flag"},
    {"SPS", "sps_extension_present_flag"},
    {"PPS", "slice_segment_header_extension_present_flag"},
};

// Any section other than VPS and SPS falls through to the PPS, so callers must pass one of the
// three keys of kLastElement.
uint64_t BitsParsed(const CMiniParserH265& p, const std::string& section) {
    return section == "VPS"   ? p.GetVps().m_bitsParsed
           : section == "SPS" ? p.GetSps().m_bitsParsed
                              : p.GetPps().m_bitsParsed;
}

// Parses the input once, then takes each section in turn: first where the parse ended, then the
// values it read. The bit count catches a field of the wrong length even when the compared values
// happen to match. A failed ASSERT leaves only this function; the calling test goes on.
void ExpectParserAgrees(const Bytes& input, const TraceFacts& trace) {
    auto parser = std::make_unique<CMiniParserH265>();
    // The fields read below mean nothing unless the parse succeeded, so a failure ends the
    // comparison here.
    ASSERT_EQ(parser->ParseParameterSets(input.data(), static_cast<LONG>(input.size())), S_OK);
    for (const auto& [section, last] : kLastElement) {
        SCOPED_TRACE(section);
        const auto traced = trace.find(section);
        ASSERT_NE(traced, trace.end());
        const auto end = traced->second.find(last);
        ASSERT_NE(end, traced->second.end());
        // The last element is a one-bit flag and positions count from zero. A flag at traced bit
        // 100 closes 101 bits, and without the 16 header bits the parser must have consumed 85.
        EXPECT_EQ(BitsParsed(*parser, section), end->second.position + 1 - 16);
        // The trace drives the loop, so an element that the stream does not code is not compared.
        for (const auto& [name, value] : traced->second) {
            const auto& ours = OurElements().at(section);
            const auto accessor = ours.find(name);
            // Traced elements without an accessor are skipped, so a new one is compared only once
            // it is added to OurElements.
            if (accessor != ours.end()) {
                EXPECT_EQ(accessor->second(*parser), value.value) << name;
            }
        }
    }
}

// Profile names as ffprobe prints them.
int ProfileIdcOf(const std::string& name) {
    const std::map<std::string, int> ids = {
        {"Main", 1}, {"Main 10", 2}, {"Main Still Picture", 3}, {"Rext", 4}};
    // An unknown name gives -1, which cannot equal the five-bit profile in the record, so the
    // comparison fails instead of passing by accident.
    const auto id = ids.find(name);
    return id == ids.end() ? -1 : id->second;
}

// "yuv420p10le" -> chroma_format_idc 1, bit depth 10.
void FormatOf(const std::string& pixFmt, int* chroma, int* depth) {
    *chroma = pixFmt.rfind("gray", 0) == 0              ? 0
              : pixFmt.find("420") != std::string::npos ? 1
              : pixFmt.find("422") != std::string::npos ? 2
                                                        : 3;
    // For a name such as "yuv420p10le" the search starts at index 5 and finds the p at index 6.
    const size_t p = pixFmt.find('p', pixFmt.rfind("gray", 0) == 0 ? 0 : 5);
    *depth = 8;
    // In "yuv420p10le" a digit follows the p, and stoi reads 10 and stops at the l. "yuv420p" ends
    // at its p, so the depth stays 8.
    if (p != std::string::npos && p + 1 < pixFmt.size() && isdigit(pixFmt[p + 1])) {
        *depth = std::stoi(pixFmt.substr(p + 1));
    }
}

// Compares with FFmpeg's own record and, when given, with ffprobe's values.
// `trace`, when given, is the authority for min_spatial_segmentation_idc instead of FFmpeg's
// record, whose writer loses its way in VUIs with sub-layer HRD parameters.
void ExpectRecordAgrees(const Bytes& record, const Bytes& ffmpegRecord,
                        const std::map<std::string, std::string>* probe,
                        TraceFacts* trace = nullptr) {
    // Works in three stages: the fixed header fields, the parameter set arrays, then ffprobe's
    // values if there are any. Bytes 15, 19 and 20 of the header are not compared in any of them.
    RecordView ours;
    RecordView theirs;
    // Both records must parse before anything else is looked at. Success also proves that each has
    // at least 23 bytes, which the fixed offsets below depend on.
    ASSERT_TRUE(ParseRecord(record, &ours));
    ASSERT_TRUE(ParseRecord(ffmpegRecord, &theirs));
    // Profile space, tier, profile, compatibility flags, constraint flags, level.
    EXPECT_EQ(ToHex(Bytes(record.begin() + 1, record.begin() + 13)),
              ToHex(Bytes(ffmpegRecord.begin() + 1, ffmpegRecord.begin() + 13)));
    // min_spatial_segmentation_idc, chroma format, bit depths.
    if (trace == nullptr) {
        // Both bytes are compared whole, so the four reserved bits above the 12-bit segmentation
        // value are covered too.
        EXPECT_EQ(ToHex(Bytes(record.begin() + 13, record.begin() + 15)),
                  ToHex(Bytes(ffmpegRecord.begin() + 13, ffmpegRecord.begin() + 15)));
    } else {
        // operator[] can insert a missing key, which is why the trace comes in as a pointer to a
        // map that may change.
        std::map<std::string, TraceValue>& sps = (*trace)["SPS"];
        // The count comes first so that a stream without VUI restrictions does not gain an empty
        // entry from the lookup.
        const bool restricted =
            sps.count("bitstream_restriction_flag") != 0 && sps["bitstream_restriction_flag"].value;
        // The syntax codes this element only when the restriction flag is 1. Without it the record
        // must hold the inferred value, 0.
        const int64_t segmentation = restricted ? sps["min_spatial_segmentation_idc"].value : 0;
        // The low four bits of byte 13 are the high bits of the value: F1 2C gives 0x12C, which is
        // 300.
        EXPECT_EQ(((record[13] & 0x0F) << 8) | record[14], segmentation);
        // The upper four bits are reserved and must all be ones. The other branch gets this from
        // comparing whole bytes.
        EXPECT_EQ(record[13] & 0xF0, 0xF0);
    }
    // These three bytes carry the chroma format, the luma depth and the chroma depth, again with
    // their reserved bits.
    EXPECT_EQ(ToHex(Bytes(record.begin() + 16, record.begin() + 19)),
              ToHex(Bytes(ffmpegRecord.begin() + 16, ffmpegRecord.begin() + 19)));
    // Only this bit of byte 21 is compared with FFmpeg's record. The frame rate and layer count
    // bits above it are left alone.
    EXPECT_EQ(record[21] & 0x04, ffmpegRecord[21] & 0x04) << "temporalIdNested";
    // lengthSizeMinusOne: 3 means that the samples carry four-byte NAL unit lengths.
    EXPECT_EQ(record[21] & 0x03, 3);
    // VPS, SPS and PPS. SEI units, type 39, are checked against the input in the fixture test
    // instead.
    for (int type : {32, 33, 34}) {
        // FFmpeg keeps the leading zero of a four-byte start code that follows the last
        // parameter set of its extradata; as trailing_zero_8bits it is no part of the unit.
        std::vector<Bytes> theirUnits = UnitsOfType(theirs, type);
        for (Bytes& unit : theirUnits) {
            // A NAL unit cannot end in a zero byte, so this strips padding and no payload. The
            // size limit keeps the two header bytes.
            while (unit.size() > 2 && unit.back() == 0) {
                unit.pop_back();
            }
        }
        // Compares the number of units, their order and their bytes. A type that is absent from
        // both records gives two empty lists, which count as equal.
        EXPECT_EQ(UnitsOfType(ours, type), theirUnits) << "type " << type;
    }

    // The written shapes have no ffprobe values, so for them the check ends here.
    if (probe == nullptr) {
        return;
    }
    // The top three bits of this byte are the profile space and the tier, so they are masked off.
    EXPECT_EQ(record[1] & 0x1F, ProfileIdcOf(probe->at("profile")));
    // Both sides use general_level_idc, which is 30 times the level: 93 stands for level 3.1.
    EXPECT_EQ(record[12], std::stoi(probe->at("level")));
    int chroma = 0;
    int depth = 0;
    FormatOf(probe->at("pix_fmt"), &chroma, &depth);
    EXPECT_EQ(record[16] & 3, chroma);
    // The record stores the depth minus 8, so a stored 2 means 10 bits. The pixel format names a
    // single depth, which luma and chroma must both match.
    EXPECT_EQ((record[17] & 7) + 8, depth);
    EXPECT_EQ((record[18] & 7) + 8, depth);
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed build the test
// therefore goes on with whatever the buffer holds. The bytes are copied out because the buffer
// dies with this call.
Bytes Record(const Bytes& input) {
    CBuffer buffer;
    EXPECT_EQ(BuildHevcConfig(input.data(), static_cast<LONG>(input.size()), &buffer, 1), S_OK);
    return Bytes(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetLength());
}

// The name serves both as the stem of the fixture's three files and as the suffix of the test's
// name, so it may hold only letters, digits and underscores.
struct FixtureCase {
    const char* name;
    // An element the fixture is there for, and its value.
    const char* section;
    const char* element;
    int64_t value;
};

// GoogleTest finds this by argument lookup and prints the name in its messages. Without it a case
// would appear as a dump of the struct's raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.name;
}

class HevcFixture : public testing::TestWithParam<FixtureCase> {};

// Takes the stream, FFmpeg's record and the stored facts from files, so it runs without the FFmpeg
// tools. It checks the parser against the trace, the record against FFmpeg's, and last the arrays
// against the input itself.
TEST_P(HevcFixture, AgreesWithFfmpeg) {
    const FixtureCase& c = GetParam();
    const Bytes input = ReadFileBytes(kFixtures + c.name + ".annexb");
    const Bytes ffmpegRecord = ReadFileBytes(kFixtures + c.name + ".hvcc");
    StreamFacts facts;
    ASSERT_TRUE(ReadFactsFile(kFixtures + c.name + ".facts", &facts));
    ASSERT_FALSE(input.empty());
    ASSERT_FALSE(ffmpegRecord.empty());
    // The element must be there before operator[] reads it below, since a missing one would be
    // created with a default value.
    ASSERT_TRUE(facts.trace[c.section].count(c.element));
    // Guards the fixture itself: if it is made again without the feature it stands for, the test
    // fails here instead of quietly covering less.
    EXPECT_EQ(facts.trace[c.section][c.element].value, c.value);

    ExpectParserAgrees(input, facts.trace);
    const Bytes record = Record(input);
    ExpectRecordAgrees(record, ffmpegRecord, &facts.probe);

    // Each array holds exactly the units of its type in the input.
    RecordView view;
    ASSERT_TRUE(ParseRecord(record, &view));
    // Type 39 is the prefix SEI. For a type the input lacks, the expected list stays empty and the
    // record must give no units either.
    for (int type : {32, 33, 34, 39}) {
        std::vector<Bytes> expected;
        for (const NalFact& nal : facts.nals) {
            if (nal.type == type) {
                // The offsets index the .annexb file, so the facts must have been made from
                // exactly that stream. Units are collected in stream order, which the record has
                // to keep.
                expected.emplace_back(input.begin() + nal.offset,
                                      input.begin() + nal.offset + nal.size);
            }
        }
        EXPECT_EQ(UnitsOfType(view, type), expected) << "type " << type;
    }
}

// The lambda replaces GoogleTest's running numbers with the fixture names, so a test is called
// Libx265/HevcFixture.AgreesWithFfmpeg/main8. Names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(
    Libx265, HevcFixture,
    testing::Values(FixtureCase{"main8", "SPS", "chroma_format_idc", 1},
                    FixtureCase{"main10", "SPS", "bit_depth_luma_minus8", 2},
                    FixtureCase{"sublayers", "VPS", "vps_max_sub_layers_minus1", 1},
                    FixtureCase{"hrd", "SPS", "vui_hrd_parameters_present_flag", 1},
                    FixtureCase{"scaling", "SPS", "sps_scaling_list_data_present_flag", 1},
                    FixtureCase{"rext444", "SPS", "chroma_format_idc", 3}),
    [](const testing::TestParamInfo<FixtureCase>& info) { return std::string(info.param.name); });

// One stream to write: a shape for each of its three parameter sets. The name also goes into the
// names of the output files, so it has to be unique among the shapes.
struct ShapeCase {
    const char* name;
    VpsShape vps;
    SpsShape sps;
    PpsShape pps;
};

// Each block starts from the writer's defaults and sets only the fields its case is about. A
// change to those defaults therefore changes every stream here.
std::vector<ShapeCase> Shapes() {
    std::vector<ShapeCase> shapes;
    {
        ShapeCase c{"sub_layers", {}, {}, {}};
        c.vps.maxSubLayersMinus1 = 3;
        c.vps.nesting = false;
        c.vps.orderingForAll = false;
        // The masks are binary 101 and 110, so they differ: bit 0 is set for the profile only, bit
        // 1 for the level only and bit 2 for both.
        c.vps.ptl.subLayerProfilePresentMask = 0x5;
        c.vps.ptl.subLayerLevelPresentMask = 0x6;
        c.sps.maxSubLayersMinus1 = 3;
        c.sps.nesting = false;
        // Copied after the masks are set, so that VPS and SPS carry the same profile, tier and
        // level data.
        c.sps.ptl = c.vps.ptl;
        c.sps.vuiShape.hrd = true;
        // FFmpeg 5.1's own record writer does not infer fixed_pic_rate_within_cvs_flag from
        // the general flag and loses its way in the VUI; keep it out of that case.
        c.sps.vuiShape.hrdShape.fixedRateGeneral = false;
        shapes.push_back(c);
    }
    {
        ShapeCase c{"reference_picture_sets", {}, {}, {}};
        c.sps.maxDecPicBufferingMinus1 = 15;
        c.sps.numShortTermRps = 9;
        // Four negative and two positive pictures make six, well within the limit of 15 set above.
        c.sps.firstSetNegative = 4;
        c.sps.firstSetPositive = 2;
        c.sps.interRps = true;
        c.sps.longTermPics = 5;
        c.sps.log2MaxPocLsbMinus4 = 3;
        shapes.push_back(c);
    }
    {
        ShapeCase c{"vui_with_hrd_and_restriction", {}, {}, {}};
        VuiShape& v = c.sps.vuiShape;
        // 255 is the extended value, after which the syntax codes an explicit sample aspect width
        // and height.
        v.aspectRatioIdc = 255;
        v.overscan = true;
        v.colourDescription = true;
        v.chromaLoc = true;
        v.frameFieldInfo = true;
        v.defaultDisplayWindow = true;
        v.pocProportional = true;
        v.hrd = true;
        v.hrdShape.vcl = true;
        v.hrdShape.subPic = true;
        // With both fixed-rate flags off, the syntax codes low_delay_hrd_flag in place of the
        // elemental duration.
        v.hrdShape.fixedRateGeneral = false;
        v.hrdShape.fixedRateWithinCvs = false;
        v.hrdShape.cpbCntMinus1 = 2;
        v.bitstreamRestriction = true;
        // Not zero, so that the segmentation bytes of the record are compared on a value that was
        // really read.
        v.minSpatialSegmentation = 100;
        shapes.push_back(c);
    }
    {
        ShapeCase c{"vps_timing_and_hrd_sets", {}, {}, {}};
        c.vps.maxSubLayersMinus1 = 1;
        c.vps.ptl.subLayerLevelPresentMask = 1;
        c.sps.maxSubLayersMinus1 = 1;
        c.sps.ptl.subLayerLevelPresentMask = 1;
        c.vps.maxLayerId = 2;
        // Four layer sets, which leaves room for the three HRD structures below.
        c.vps.numLayerSetsMinus1 = 3;
        c.vps.timing = true;
        c.vps.pocProportional = true;
        c.vps.numHrd = 3;
        c.vps.hrd.vcl = true;
        c.vps.hrd.fixedRateGeneral = false;
        c.vps.hrd.fixedRateWithinCvs = false;
        // With low delay on, the syntax leaves out cpb_cnt_minus1, and a reader has to infer 0 for
        // it.
        c.vps.hrd.lowDelay = true;
        shapes.push_back(c);
    }
    {
        ShapeCase c{"scaling_lists_pcm_tiles_444", {}, {}, {}};
        c.vps.ptl.profileIdc = 4;
        // Counted from the top bit, this is compatibility flag 4, which matches the profile of 4
        // above.
        c.vps.ptl.compatibility = 0x08000000;
        c.sps.ptl = c.vps.ptl;
        c.sps.chromaFormat = 3;
        c.sps.scalingListData = true;
        c.sps.pcm = true;
        c.pps.tiles = true;
        // Without uniform spacing the sizes are coded one by one. Four columns and three rows need
        // three widths and two heights, as the last of each is implied.
        c.pps.uniformSpacing = false;
        c.pps.tileColumnsMinus1 = 3;
        c.pps.tileRowsMinus1 = 2;
        c.pps.deblockingControl = true;
        c.pps.scalingListData = true;
        shapes.push_back(c);
    }
    return shapes;
}

// Writes each shape as a stream, has FFmpeg trace it, and checks first the writer and then the
// parser against that trace. FFmpeg then copies the stream into an MP4, whose record is compared
// with ours.
TEST(HevcShapes, AgreeWithTraceHeaders) {
    if (!ToolAvailable("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    for (const ShapeCase& c : Shapes()) {
        SCOPED_TRACE(c.name);
        uint64_t vpsBits = 0;
        uint64_t spsBits = 0;
        uint64_t ppsBits = 0;
        // The calls to the writers also fill the three bit counts, which are compared with the
        // trace below.
        const Bytes input =
            AnnexB({Nal(32, VpsRbsp(c.vps, &vpsBits)), Nal(33, SpsRbsp(c.sps, &spsBits)),
                    Nal(34, PpsRbsp(c.pps, &ppsBits)), IdrSlice()});
        const std::string path = TestOutputPath(std::string("hevc_shape_") + c.name + ".hevc");
        ASSERT_TRUE(WriteFileBytes(path, input));
        TraceFacts trace;
        ASSERT_TRUE(TraceHeaders(path, &trace));
        // The writer wrote what it meant to, as FFmpeg reads it...
        EXPECT_EQ(trace["VPS"]["vps_extension_flag"].position + 1 - 16, vpsBits);
        // Checking the writer first tells a badly written stream apart from a parser that misreads
        // a good one.
        EXPECT_EQ(trace["SPS"]["sps_extension_present_flag"].position + 1 - 16, spsBits);
        EXPECT_EQ(trace["PPS"]["slice_segment_header_extension_present_flag"].position + 1 - 16,
                  ppsBits);
        // ...and the parser reads it the same way.
        ExpectParserAgrees(input, trace);

        const std::string mp4 = TestOutputPath(std::string("hevc_shape_") + c.name + ".mp4");
        // Copying does not encode again, so the parameter sets stay as written and FFmpeg builds
        // its record from them.
        ASSERT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-f", "hevc", "-i", path, "-c",
                           "copy", "-y", mp4})
                      .exitCode,
                  0);
        const Bytes ffmpegRecord = HvccOfMp4(ReadFileBytes(mp4));
        ASSERT_FALSE(ffmpegRecord.empty());
        // No trace is passed, so the segmentation bytes are held against FFmpeg's own record.
        ExpectRecordAgrees(Record(input), ffmpegRecord, nullptr);
    }
}

// Follows the path of the shapes test, but with a real encoder as the source and with ffprobe's
// values as a further check.
TEST(HevcLive, FreshLibx265Stream) {
    // The conditions run in order, so ffmpeg is asked for its encoders only once both tools are
    // known to be there.
    if (!ToolAvailable("ffmpeg") || !ToolAvailable("ffprobe") ||
        RunTool({"ffmpeg", "-hide_banner", "-encoders"}).output.find("libx265") ==
            std::string::npos) {
        GTEST_SKIP() << "ffmpeg with libx265 is not installed";
    }
    // A combination the fixtures do not have: 4:2:2 10-bit, two temporal sub-layers, HRD.
    const std::string hevc = TestOutputPath("hevc_live422.hevc");
    const std::string mp4 = TestOutputPath("hevc_live422.mp4");
    // The picture comes from a generated test source, so no input file is needed. The two vbv
    // settings belong to hrd=1, as x265 writes HRD data only with a VBV size and rate.
    ASSERT_EQ(RunTool({"ffmpeg",
                       "-nostdin",
                       "-v",
                       "error",
                       "-f",
                       "lavfi",
                       "-i",
                       "testsrc2=size=160x96:rate=25",
                       "-frames:v",
                       "8",
                       "-pix_fmt",
                       "yuv422p10le",
                       "-c:v",
                       "libx265",
                       "-preset",
                       "ultrafast",
                       "-x265-params",
                       "pools=1:frame-threads=1:log-level=error:temporal-layers=1:bframes=2:"
                       "hrd=1:vbv-bufsize=800:vbv-maxrate=400",
                       "-flags",
                       "+bitexact",
                       "-fflags",
                       "+bitexact",
                       "-y",
                       hevc})
                  .exitCode,
              0);
    ASSERT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", hevc, "-c", "copy", "-y", mp4})
                  .exitCode,
              0);
    TraceFacts trace;
    ASSERT_TRUE(TraceHeaders(hevc, &trace));
    std::map<std::string, std::string> probe;
    ASSERT_TRUE(ProbeStream(hevc, &probe));
    const Bytes ffmpegRecord = HvccOfMp4(ReadFileBytes(mp4));
    ASSERT_FALSE(ffmpegRecord.empty());

    // The whole stream, as a first sample would bring it.
    const Bytes input = ReadFileBytes(hevc);
    // The input still holds the slices and any other units, so the parser has to pick out the
    // parameter sets itself.
    ExpectParserAgrees(input, trace);
    // The trace is passed because this stream combines sub-layers with HRD, where FFmpeg's record
    // is no authority on the segmentation value.
    ExpectRecordAgrees(Record(input), ffmpegRecord, &probe, &trace);
    // Shows that the encoder really made two sub-layers. If it ignored the option, the checks
    // above could pass without covering the combination.
    EXPECT_EQ(trace["VPS"]["vps_max_sub_layers_minus1"].value, 1);
}

} // namespace
