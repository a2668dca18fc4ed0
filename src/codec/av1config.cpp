/*
 * Turns the AV1 bytes a stream supplies into the configuration record stored with its track, and
 * measures the delimiters at the head of a sample. Both entry points step through the bytes with
 * ReadObu, which splits off one unit at a time and leaves the advance to its caller. The record
 * builder hands the first sequence header it meets to ParseAv1SequenceHeader, then packs the
 * parsed fields in front of a rewritten copy of that unit. Bit reading carries on past the end
 * with zeros, so its result counts only after the overrun flag has been checked. No state is kept
 * between calls.
 */
#include "codec/av1config.h"

namespace {

constexpr uint32_t kObuSequenceHeader = 1;
constexpr size_t kAv1cHeaderSize = 4;
constexpr BYTE kAv1cMarkerVersion = 0x81; // marker bit, version 1

// Most significant bit first, no emulation prevention (AV1 has none). Past the end every bit
// reads as 0 and the reader remembers that it ran out.
class CObuBitReader {
public:
    CObuBitReader(const BYTE* data, size_t length) : m_data(data), m_length(length) {}

    // A count above 32 would push the earliest bits out of the result. The position advances past
    // the end too, so once set the overrun flag stays set.
    uint32_t Bits(uint32_t count) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < count; ++i) {
            value <<= 1;
            if (m_position < m_length * 8) {
                // Position 10, for example, is byte 1 shifted right by 5, the third bit from the
                // top.
                value |= (m_data[m_position / 8] >> (7 - m_position % 8)) & 1u;
            } else {
                m_overrun = true;
            }
            ++m_position;
        }
        return value;
    }
    bool Flag() { return Bits(1) != 0; }
    // uvlc(): leading zeros, then as many bits again.
    void SkipUvlc() {
        uint32_t leadingZeros = 0;
        while (!Flag()) {
            // Past the end Flag() keeps returning false, so without the overrun test the loop
            // would run on. A run of 32 zeros is marked as an overrun as well, which makes the
            // whole parse fail.
            if (m_overrun || ++leadingZeros >= 32) {
                m_overrun = true;
                return;
            }
        }
        // For 00101 the loop takes 001 and counts two zeros, and this skips the final 01.
        Bits(leadingZeros);
    }
    bool Overrun() const { return m_overrun; }

private:
    const BYTE* m_data;
    size_t m_length;
    size_t m_position = 0;
    bool m_overrun = false;
};

// leb128(): at most 8 bytes, value below 2^32 as the syntax requires. False when it runs out.
bool ReadLeb128(const BYTE* data, size_t length, size_t* used, uint64_t* value) {
    uint64_t result = 0;
    for (size_t i = 0; i < 8; ++i) {
        if (i >= length) {
            return false;
        }
        // The lowest seven bits come first: AC 02 gives 0x2C + (2 << 7) = 300. Eight groups fill
        // at most 56 bits, so the shift stays inside the 64-bit result.
        result |= static_cast<uint64_t>(data[i] & 0x7F) << (7 * i);
        if ((data[i] & 0x80) == 0) {
            *used = i + 1;
            *value = result;
            return result <= 0xFFFFFFFFu;
        }
    }
    return false;
}

// One OBU at data: its type and where its payload lies. False when the header or the size
// runs past the bytes.
bool ReadObu(const BYTE* data, size_t length, uint32_t* type, size_t* payloadOffset,
             size_t* payloadLength) {
    if (length < 1 || (data[0] & 0x80) != 0) {
        return false; // forbidden bit
    }
    *type = (data[0] >> 3) & 0x0F;
    const bool extension = (data[0] & 0x04) != 0;
    const bool hasSize = (data[0] & 0x02) != 0;
    // The optional extension byte sits between the header and the size. A header of 0A means type
    // 1, no extension and a size field that starts at offset 1.
    size_t offset = extension ? 2 : 1;
    if (offset > length) {
        return false;
    }
    if (!hasSize) {
        *payloadOffset = offset;
        *payloadLength = length - offset;
        return true;
    }
    size_t used = 0;
    uint64_t size = 0;
    if (!ReadLeb128(data + offset, length - offset, &used, &size)) {
        return false;
    }
    offset += used;
    // The size bytes were read from within the remaining length, so the subtraction cannot wrap.
    // Comparing in 64 bits comes before the narrowing to size_t below.
    if (size > length - offset) {
        return false;
    }
    *payloadOffset = offset;
    *payloadLength = static_cast<size_t>(size);
    return true;
}

// Writes the shortest form, low seven bits first: 300 becomes AC 02. The loop tests at its end so
// that 0 still gives one byte. A failure can leave earlier bytes in the buffer, which the caller
// has to clear.
HRESULT AppendLeb128(uint64_t value, CBaseBuffer* out) {
    do {
        BYTE byte = static_cast<BYTE>(value & 0x7F);
        value >>= 7;
        if (value != 0) {
            byte |= 0x80;
        }
        const HRESULT hr = out->Append(&byte, 1);
        if (FAILED(hr)) {
            return hr;
        }
    } while (value != 0);
    return S_OK;
}

} // namespace

// Fields that the record does not need are still read, since each one fixes where the next begins.
// The result is built in a local, so *info is untouched on failure.
bool ParseAv1SequenceHeader(const BYTE* payload, size_t length, CAv1SequenceInfo* info) {
    CObuBitReader r(payload, length);
    CAv1SequenceInfo result;
    result.m_seqProfile = r.Bits(3);
    if (result.m_seqProfile > 2) {
        return false;
    }
    r.Bits(1); // still_picture
    const bool reducedStillPictureHeader = r.Flag();
    if (reducedStillPictureHeader) {
        result.m_seqLevelIdx0 = r.Bits(5);
    } else {
        bool decoderModelInfoPresent = false;
        uint32_t bufferDelayLength = 0;
        if (r.Flag()) { // timing_info_present_flag
            r.Bits(32); // num_units_in_display_tick
            r.Bits(32); // time_scale
            if (r.Flag()) {
                r.SkipUvlc(); // num_ticks_per_picture_minus_1
            }
            decoderModelInfoPresent = r.Flag();
            if (decoderModelInfoPresent) {
                // From 1 to 32 bits, which Bits() can take in one call.
                bufferDelayLength = r.Bits(5) + 1;
                r.Bits(32); // num_units_in_decoding_tick
                r.Bits(5);  // buffer_removal_time_length_minus_1
                r.Bits(5);  // frame_presentation_time_length_minus_1
            }
        }
        const bool initialDisplayDelayPresent = r.Flag();
        const uint32_t operatingPoints = r.Bits(5) + 1;
        // Up to 32 points; the overrun test ends the loop early on truncated input.
        for (uint32_t i = 0; i < operatingPoints && !r.Overrun(); ++i) {
            r.Bits(12); // operating_point_idc
            const uint32_t level = r.Bits(5);
            // The tier bit exists only for levels above 7; reading it for a lower level would
            // shift every later field by one bit.
            const uint32_t tier = level > 7 ? r.Bits(1) : 0;
            // The record describes the first operating point only; the others are read just to get
            // past them.
            if (i == 0) {
                result.m_seqLevelIdx0 = level;
                result.m_seqTier0 = tier;
            }
            if (decoderModelInfoPresent && r.Flag()) {
                r.Bits(bufferDelayLength); // decoder_buffer_delay
                r.Bits(bufferDelayLength); // encoder_buffer_delay
                r.Bits(1);                 // low_delay_mode_flag
            }
            if (initialDisplayDelayPresent && r.Flag()) {
                r.Bits(4); // initial_display_delay_minus_1
            }
        }
    }
    const uint32_t widthBits = r.Bits(4) + 1;
    const uint32_t heightBits = r.Bits(4) + 1;
    r.Bits(widthBits);                            // max_frame_width_minus_1
    r.Bits(heightBits);                           // max_frame_height_minus_1
    if (!reducedStillPictureHeader && r.Flag()) { // frame_id_numbers_present_flag
        r.Bits(4);                                // delta_frame_id_length_minus_2
        r.Bits(3);                                // additional_frame_id_length_minus_1
    }
    r.Bits(3); // use_128x128_superblock, enable_filter_intra, enable_intra_edge_filter
    if (!reducedStillPictureHeader) {
        r.Bits(4); // interintra, masked compound, warped motion, dual filter
        const bool enableOrderHint = r.Flag();
        if (enableOrderHint) {
            r.Bits(2); // enable_jnt_comp, enable_ref_frame_mvs
        }
        // The 2 stays when the choice is left to each frame, and then the integer motion vector
        // flag below is present. A forced 0 means that flag is absent and must not be read.
        uint32_t forceScreenContentTools = 2;
        if (!r.Flag()) { // seq_choose_screen_content_tools
            forceScreenContentTools = r.Bits(1);
        }
        if (forceScreenContentTools > 0 && !r.Flag()) { // seq_choose_integer_mv
            r.Bits(1);                                  // seq_force_integer_mv
        }
        if (enableOrderHint) {
            r.Bits(3); // order_hint_bits_minus_1
        }
    }
    r.Bits(3); // enable_superres, enable_cdef, enable_restoration

    // color_config()
    result.m_highBitdepth = r.Flag();
    if (result.m_seqProfile == 2 && result.m_highBitdepth) {
        result.m_twelveBit = r.Flag();
    }
    // Profile 1 has no monochrome bit in the stream.
    result.m_monochrome = result.m_seqProfile == 1 ? false : r.Flag();
    // 2 means unspecified for all three, so a stream without a colour description cannot match the
    // sRGB case below.
    uint32_t primaries = 2;
    uint32_t transfer = 2;
    uint32_t matrix = 2;
    if (r.Flag()) { // color_description_present_flag
        primaries = r.Bits(8);
        transfer = r.Bits(8);
        matrix = r.Bits(8);
    }
    if (result.m_monochrome) {
        r.Bits(1); // color_range
        result.m_chromaSubsamplingX = 1;
        result.m_chromaSubsamplingY = 1;
    } else if (primaries == 1 && transfer == 13 && matrix == 0) {
        // sRGB: full range 4:4:4, which only the profiles that allow 4:4:4 can carry.
        if (result.m_seqProfile == 0) {
            return false;
        }
    } else {
        r.Bits(1); // color_range
        if (result.m_seqProfile == 0) {
            result.m_chromaSubsamplingX = 1;
            result.m_chromaSubsamplingY = 1;
        } else if (result.m_seqProfile == 2) {
            if (result.m_twelveBit) {
                // Only 12-bit profile 2 codes its subsampling: 0 is 4:4:4 with no second bit, 1 0
                // is 4:2:2 and 1 1 is 4:2:0. At lower depths profile 2 is 4:2:2, and profile 1
                // keeps the zeros of 4:4:4.
                result.m_chromaSubsamplingX = r.Bits(1);
                result.m_chromaSubsamplingY = result.m_chromaSubsamplingX ? r.Bits(1) : 0;
            } else {
                result.m_chromaSubsamplingX = 1;
            }
        }
        if (result.m_chromaSubsamplingX && result.m_chromaSubsamplingY) {
            result.m_chromaSamplePosition = r.Bits(2);
        }
    }
    // One check covers every read above. The fields after the chroma sample position are not read,
    // so a header cut off there still passes.
    if (r.Overrun()) {
        return false;
    }
    *info = result;
    return true;
}

HRESULT BuildAv1Config(const BYTE* data, size_t length, CBaseBuffer* out) {
    out->Clear();
    if (data == nullptr || length == 0) {
        return S_FALSE;
    }
    // An av1C record already: look in its config OBUs.
    if (length >= kAv1cHeaderSize && data[0] == kAv1cMarkerVersion) {
        // An OBU cannot be mistaken for a record here: 0x81 has the top bit set, which an OBU
        // header must keep clear. A record with nothing after its four bytes leaves length 0 and
        // ends in S_FALSE.
        data += kAv1cHeaderSize;
        length -= kAv1cHeaderSize;
    }
    size_t at = 0;
    // Each pass moves on by at least the header byte, and ReadObu keeps the unit within the
    // remaining bytes, so the loop ends and the offset never passes length.
    while (at < length) {
        uint32_t type = 0;
        size_t payloadOffset = 0;
        size_t payloadLength = 0;
        if (!ReadObu(data + at, length - at, &type, &payloadOffset, &payloadLength)) {
            return MF_E_INVALID_STREAM_DATA;
        }
        const BYTE* payload = data + at + payloadOffset;
        if (type == kObuSequenceHeader) {
            CAv1SequenceInfo info;
            // The length limit keeps the cast to LONG in the payload append below from
            // overflowing.
            if (!ParseAv1SequenceHeader(payload, payloadLength, &info) ||
                payloadLength > 0x7FFFFFF0u) {
                return MF_E_INVALID_STREAM_DATA;
            }
            // Profile 0, level index 8, tier 0, 8-bit 4:2:0 with sample position 0 gives 81 08 0C
            // 00. The parser's field widths keep the packed values from overlapping.
            const BYTE record[kAv1cHeaderSize] = {
                kAv1cMarkerVersion,
                static_cast<BYTE>((info.m_seqProfile << 5) | info.m_seqLevelIdx0),
                static_cast<BYTE>((info.m_seqTier0 << 7) | (info.m_highBitdepth ? 0x40 : 0) |
                                  (info.m_twelveBit ? 0x20 : 0) | (info.m_monochrome ? 0x10 : 0) |
                                  (info.m_chromaSubsamplingX << 3) |
                                  (info.m_chromaSubsamplingY << 2) | info.m_chromaSamplePosition),
                0}; // no initial presentation delay
            // The OBU with its size field and without an extension header, which a sequence
            // header does not need.
            const BYTE obuHeader = static_cast<BYTE>((kObuSequenceHeader << 3) | 0x02);
            // An 11-byte payload gives 17 bytes in all: four of record, 0A, the size 0B, then the
            // payload.
            HRESULT hr = out->Append(record, sizeof(record));
            if (SUCCEEDED(hr)) {
                hr = out->Append(&obuHeader, 1);
            }
            if (SUCCEEDED(hr)) {
                hr = AppendLeb128(payloadLength, out);
            }
            if (SUCCEEDED(hr) && payloadLength > 0) {
                hr = out->Append(payload, static_cast<LONG>(payloadLength));
            }
            // A failed append must not leave the caller with part of a record.
            if (FAILED(hr)) {
                out->Clear();
            }
            return hr;
        }
        at += payloadOffset + payloadLength;
    }
    return S_FALSE;
}

// For 12 00 0A and so on it returns 2, the offset of the sequence header. A malformed unit ends
// the run instead of being reported, and the delimiters before it still count.
size_t LeadingAv1TemporalDelimiters(const BYTE* data, size_t length) {
    constexpr uint32_t kObuTemporalDelimiter = 2;
    size_t at = 0;
    while (data != nullptr && at < length) {
        uint32_t type = 0;
        size_t payloadOffset = 0;
        size_t payloadLength = 0;
        // A delimiter without its size field would run to the end, and hide what follows.
        if ((data[at] & 0x02) == 0 ||
            !ReadObu(data + at, length - at, &type, &payloadOffset, &payloadLength) ||
            type != kObuTemporalDelimiter) {
            break;
        }
        at += payloadOffset + payloadLength;
    }
    // Data made up only of delimiters, such as 12 00 alone, gives 0, so a caller that drops the
    // counted bytes is not left with an empty sample.
    return at < length ? at : 0;
}
