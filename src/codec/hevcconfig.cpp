/*
 * Builds the record in two passes over the raw bytes. CMiniParserH265 first supplies the values
 * for the fixed header; then ForEachNal walks the units of each planned type once to add up sizes
 * in CNalArrayPlan and once more to copy them. Both passes must accept the same units, because the
 * counts and the reserved size come from the first and the bytes from the second. The output
 * buffer is left alone until sizing has succeeded.
 */
#include "codec/hevcconfig.h"

#include "codec/hevcparser.h"
#include "codec/nalunit.h"

#include <cstdint>
#include <memory>
#include <new>

namespace {

constexpr LONG kRecordHeaderSize = 23;
constexpr uint32_t kMaxField16 = 0xFFFF;

// One array of the record. BuildHevcConfig fills m_count and m_bytes in the sizing pass; a type
// with a count of 0 gets no array and adds nothing to the total.
struct CNalArrayPlan {
    int m_type;
    bool m_complete;  // array_completeness: every unit of the type is in the array
    uint32_t m_count; // units that go in
    LONG m_bytes;     // the array's size in the record
};

// Walks the units of one type in [data, end), calling take(unit, size) for each that can be
// described by the record (a 16-bit length, at most 65535 units). A parameter set that cannot
// makes the whole record impossible; an SEI unit that cannot is left out.
template <typename Take>
HRESULT ForEachNal(const BYTE* data, const BYTE* end, int type, bool required, Take take) {
    // Counts accepted units, so an SEI unit that is left out for its length does not use up one of
    // the 65535 places.
    uint32_t count = 0;
    const BYTE* unit = FindNalOfType(data, static_cast<LONG>(end - data), type);
    while (unit != nullptr) {
        const BYTE* unitEnd = FindNalUnitEnd(unit, end);
        const uint64_t size = static_cast<uint64_t>(unitEnd - unit);
        if (size > kMaxField16 || count == kMaxField16) {
            if (required) {
                return E_INVALIDARG;
            }
        } else {
            ++count;
            const HRESULT hr = take(unit, static_cast<LONG>(size));
            if (FAILED(hr)) {
                return hr;
            }
        }
        unit = FindNalOfType(unitEnd, static_cast<LONG>(end - unitEnd), type);
    }
    return S_OK;
}

// Multi-byte values go out most significant byte first. Profile, tier and level come from the VPS;
// chroma format, bit depths and nesting come from the SPS, so both must have been parsed.
void WriteRecordHeader(const CMiniParserH265& parser, BYTE* header) {
    const CH265ProfileTierLevel& ptl = parser.GetVps().m_profileTierLevel;
    const CH265Sps& sps = parser.GetSps();
    header[0] = 1; // configurationVersion
    header[1] = static_cast<BYTE>(((ptl.m_generalProfileSpace & 3) << 6) |
                                  ((ptl.m_generalTierFlag ? 1 : 0) << 5) |
                                  (ptl.m_generalProfileIdc & 0x1F));
    const uint32_t compatibility = ptl.m_generalProfileCompatibilityFlags;
    for (int i = 0; i < 4; ++i) {
        header[2 + i] = static_cast<BYTE>(compatibility >> (24 - 8 * i));
    }
    const uint64_t constraints = ptl.m_generalConstraintIndicatorFlags;
    for (int i = 0; i < 6; ++i) {
        header[6 + i] = static_cast<BYTE>(constraints >> (40 - 8 * i));
    }
    header[12] = ptl.m_generalLevelIdc;
    uint32_t minSpatialSegmentation = 0;
    if (sps.m_vuiParametersPresentFlag && sps.m_vui.m_bitstreamRestrictionFlag) {
        minSpatialSegmentation = sps.m_vui.m_minSpatialSegmentationIdc & 0x0FFF;
    }
    // The 12-bit value shares its first byte with four set bits: 0x123 gives 0xF1 0x23.
    header[13] = static_cast<BYTE>(0xF0 | (minSpatialSegmentation >> 8));
    header[14] = static_cast<BYTE>(minSpatialSegmentation);
    header[15] = 0xFC; // parallelismType 0: unknown
    header[16] = static_cast<BYTE>(0xFC | (sps.m_chromaFormatIdc & 3));
    header[17] = static_cast<BYTE>(0xF8 | (sps.m_bitDepthLumaMinus8 & 7));
    header[18] = static_cast<BYTE>(0xF8 | (sps.m_bitDepthChromaMinus8 & 7));
    header[19] = 0; // avgFrameRate 0: unspecified
    header[20] = 0;
    // constantFrameRate 0, numTemporalLayers 0 (unknown), temporalIdNested, and
    // lengthSizeMinusOne 3: samples carry 4-byte NAL unit lengths.
    header[21] = static_cast<BYTE>((sps.m_spsTemporalIdNestingFlag ? 1 : 0) << 2 | 3);
    header[22] = 0; // numOfArrays, counted below
}

} // namespace

HRESULT BuildHevcConfig(const BYTE* bytes, LONG length, CBaseBuffer* output, int mode) {
    if (bytes == nullptr || output == nullptr) {
        return E_POINTER;
    }
    if (mode != 1 || length <= 0) {
        return E_INVALIDARG;
    }
    std::unique_ptr<CMiniParserH265> parser(new (std::nothrow) CMiniParserH265());
    if (!parser) {
        return E_OUTOFMEMORY;
    }
    // Compared with S_OK and not tested by FAILED, so that kParseIncomplete is refused as well.
    if (parser->ParseParameterSets(bytes, length) != S_OK) {
        return E_INVALIDARG;
    }
    BYTE header[kRecordHeaderSize];
    WriteRecordHeader(*parser, header);
    parser.reset();

    // Size everything first so that the record takes a single allocation.
    const BYTE* const end = bytes + length;
    CNalArrayPlan plans[] = {
        {kNalVps, true, 0, 0},
        {kNalSps, true, 0, 0},
        {kNalPps, true, 0, 0},
        {kNalPrefixSei, false, 0, 0},
    };
    // A set of n bytes costs 2 + n, and its array 3 more. One VPS of 24 bytes, one SPS of 40 and
    // one PPS of 8 give 23 + 29 + 45 + 13 = 110.
    int64_t total = kRecordHeaderSize;
    for (CNalArrayPlan& plan : plans) {
        const HRESULT hr =
            ForEachNal(bytes, end, plan.m_type, plan.m_complete, [&](const BYTE*, LONG size) {
                ++plan.m_count;
                plan.m_bytes += 2 + size;
                return S_OK;
            });
        if (FAILED(hr)) {
            return hr;
        }
        if (plan.m_count > 0) {
            plan.m_bytes += 3;
            total += plan.m_bytes;
        }
    }
    if (total > INT32_MAX) {
        return E_OUTOFMEMORY;
    }

    // The input is read again after this point, so it must not lie inside the output buffer.
    output->Clear();
    if (!output->Reserve(static_cast<LONG>(total))) {
        return E_OUTOFMEMORY;
    }
    // The array count has to be in the header before the header is appended.
    for (const CNalArrayPlan& plan : plans) {
        header[22] = static_cast<BYTE>(header[22] + (plan.m_count > 0 ? 1 : 0));
    }
    HRESULT hr = output->Append(header, kRecordHeaderSize);
    for (const CNalArrayPlan& plan : plans) {
        if (FAILED(hr) || plan.m_count == 0) {
            continue;
        }
        const BYTE arrayHeader[3] = {
            static_cast<BYTE>((plan.m_complete ? 0x80 : 0x00) | plan.m_type),
            static_cast<BYTE>(plan.m_count >> 8),
            static_cast<BYTE>(plan.m_count),
        };
        hr = output->Append(arrayHeader, sizeof(arrayHeader));
        if (SUCCEEDED(hr)) {
            // Passes the same type and required flag as the sizing pass, which keeps the units
            // written equal to m_count.
            hr = ForEachNal(bytes, end, plan.m_type, plan.m_complete,
                            [&](const BYTE* unit, LONG size) {
                                // Big-endian length: 300 bytes become 0x01 0x2C.
                                const BYTE unitLength[2] = {static_cast<BYTE>(size >> 8),
                                                            static_cast<BYTE>(size)};
                                HRESULT appended = output->Append(unitLength, 2);
                                if (SUCCEEDED(appended)) {
                                    appended = output->Append(unit, size);
                                }
                                return appended;
                            });
        }
    }
    // A record cut short would promise arrays that are not there, so a failed append empties the
    // buffer.
    if (FAILED(hr)) {
        output->Clear();
        return hr;
    }
    return S_OK;
}
