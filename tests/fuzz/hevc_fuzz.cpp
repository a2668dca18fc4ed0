// The H.265 parameter-set parser and the HEVC configuration record builder on arbitrary
// Annex B bytes, and the NAL unit scan they both stand on.
#include "fuzztarget.h"

#include "codec/hevcconfig.h"
#include "codec/hevcparser.h"
#include "codec/nalunit.h"
#include "support/buffer.h"

#include <memory>

namespace {

// Every unit the scan finds lies inside the input, and each one ends after it begins.
void WalkUnits(const BYTE* data, LONG length) {
    const BYTE* const end = data + length;
    for (int type : {kNalVps, kNalSps, kNalPps, kNalPrefixSei}) {
        const BYTE* unit = FindNalOfType(data, length, type);
        while (unit != nullptr) {
            ZR_FUZZ_CHECK(unit >= data && unit + 2 <= end);
            ZR_FUZZ_CHECK(((unit[0] >> 1) & 0x3F) == type);
            const BYTE* unitEnd = FindNalUnitEnd(unit, end);
            ZR_FUZZ_CHECK(unitEnd > unit && unitEnd <= end);
            unit = FindNalOfType(unitEnd, static_cast<LONG>(end - unitEnd), type);
        }
    }
}

} // namespace

ZR_FUZZ_TARGET(hevc) {
    if (size > 1 << 20) {
        return 0;
    }
    const BYTE* bytes = data;
    const LONG length = static_cast<LONG>(size);
    WalkUnits(bytes, length);

    auto parser = std::make_unique<CMiniParserH265>();
    const HRESULT parsed = parser->ParseParameterSets(bytes, length);
    ZR_FUZZ_CHECK(parsed == S_OK || parsed == kParseIncomplete || parsed == E_INVALIDARG ||
                  parsed == E_OUTOFMEMORY);

    CBuffer record;
    const HRESULT built = BuildHevcConfig(bytes, length, &record);
    ZR_FUZZ_CHECK(built == S_OK || built == E_INVALIDARG || built == E_OUTOFMEMORY);
    if (built == S_OK) {
        // The fixed header, then numOfArrays arrays of units, each unit inside the record.
        const BYTE* out = record.GetBuffer();
        const size_t recordSize = static_cast<size_t>(record.GetLength());
        ZR_FUZZ_CHECK(recordSize >= 23 && out[0] == 1);
        size_t position = 23;
        for (unsigned array = 0; array < out[22]; ++array) {
            ZR_FUZZ_CHECK(position + 3 <= recordSize);
            const unsigned units = (out[position + 1] << 8) | out[position + 2];
            position += 3;
            for (unsigned unit = 0; unit < units; ++unit) {
                ZR_FUZZ_CHECK(position + 2 <= recordSize);
                const size_t unitSize = (out[position] << 8) | out[position + 1];
                position += 2 + unitSize;
                ZR_FUZZ_CHECK(position <= recordSize);
            }
        }
        ZR_FUZZ_CHECK(position == recordSize);
    }
    return 0;
}
