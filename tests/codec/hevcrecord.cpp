/*
 * Splits a built record into its 23-byte header and its arrays of units, checking that enough
 * bytes are left before each read past the header. UnitsOfType then searches the parsed view.
 */
#include "hevcrecord.h"

bool ParseRecord(const Bytes& record, RecordView* view) {
    if (record.size() < 23) {
        return false;
    }
    view->header.assign(record.begin(), record.begin() + 23);
    view->arrays.clear();
    size_t p = 23;
    for (unsigned a = 0; a < record[22]; ++a) {
        // p never passes record.size(), so this unsigned subtraction cannot wrap.
        if (record.size() - p < 3) {
            return false;
        }
        RecordArray array;
        array.headerByte = record[p];
        // Big-endian: bytes 01 02 give 258.
        const unsigned count = record[p + 1] << 8 | record[p + 2];
        p += 3;
        for (unsigned i = 0; i < count; ++i) {
            if (record.size() - p < 2) {
                return false;
            }
            const size_t length = record[p] << 8 | record[p + 1];
            p += 2;
            if (record.size() - p < length) {
                return false;
            }
            array.units.emplace_back(record.begin() + p, record.begin() + p + length);
            p += length;
        }
        view->arrays.push_back(array);
    }
    return p == record.size();
}

std::vector<Bytes> UnitsOfType(const RecordView& view, int type) {
    for (const RecordArray& array : view.arrays) {
        // The low six bits are the type: 0xA1 gives 33. The first matching array wins.
        if ((array.headerByte & 0x3F) == type) {
            return array.units;
        }
    }
    return {};
}
