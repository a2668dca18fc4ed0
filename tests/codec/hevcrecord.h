// Reading a built HEVC configuration record back, for checks on its layout.
#pragma once

#include "common/hex.h"

#include <cstdint>
#include <vector>

struct RecordArray {
    uint8_t headerByte; // array_completeness, reserved bit, NAL_unit_type
    std::vector<Bytes> units;
};

struct RecordView {
    Bytes header; // the 23 bytes before the arrays
    std::vector<RecordArray> arrays;
};

// Splits a record into its header and arrays; false when any length runs past the end, the
// array count disagrees or bytes are left over.
bool ParseRecord(const Bytes& record, RecordView* view);

// The units of the record's array of that NAL unit type (empty when there is none).
std::vector<Bytes> UnitsOfType(const RecordView& view, int type);
