#include "codec/avcconfig.h"

#include "codec/bitreader.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "codec/startcodescan.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <cstring>
#include <vector>

namespace {

constexpr BYTE kNalSps = 7;
constexpr BYTE kNalPps = 8;
// The record counts SPS units in 5 bits and PPS units in 8, and gives each unit a 16-bit
// length.
constexpr size_t kMaxSpsUnits = 31;
constexpr size_t kMaxPpsUnits = 255;
constexpr size_t kMaxUnitLength = 0xFFFF;

uint32_t ReadBE16(const BYTE* p) {
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

constexpr size_t kHighProfileTrailer = 4;

// The High profiles, whose records end with the chroma format, the bit depths and the SPS
// extensions (ISO/IEC 14496-15, 5.3.3.1.2).
bool IsHighProfile(BYTE profile) {
    return profile == 100 || profile == 110 || profile == 122 || profile == 144;
}

// Those four bytes from the SPS unit at sps (from its NAL header on): chroma_format_idc and
// the two bit depths, and no SPS extension units. What the SPS does not say is 4:2:0, 8 bits.
void HighProfileTrailer(const BYTE* sps, size_t length, BYTE trailer[kHighProfileTrailer]) {
    uint32_t chromaFormat = 1;
    uint32_t lumaDepth = 0;
    uint32_t chromaDepth = 0;
    if (length > 4) {
        CBitReader reader(sps + 4, sps + length); // past header, profile, flags and level
        reader.ReadUE();                          // seq_parameter_set_id
        const uint32_t format = reader.ReadUE();
        if (format == 3) {
            reader.ReadBit(); // separate_colour_plane_flag
        }
        const uint32_t luma = reader.ReadUE();
        const uint32_t chroma = reader.ReadUE();
        if (!reader.IsExhausted() && format <= 3 && luma <= 6 && chroma <= 6) {
            chromaFormat = format;
            lumaDepth = luma;
            chromaDepth = chroma;
        }
    }
    trailer[0] = static_cast<BYTE>(0xFC | chromaFormat);
    trailer[1] = static_cast<BYTE>(0xF8 | lumaDepth);
    trailer[2] = static_cast<BYTE>(0xF8 | chromaDepth);
    trailer[3] = 0; // numOfSequenceParameterSetExt
}

// A NAL unit inside the input: offset of its header byte and its length from there.
struct NalUnit {
    size_t offset;
    size_t length;
};

// The next three-byte start code 00 00 01 at or after pos. Only positions with more than 4
// bytes after them are looked at; returns n when there is none.
size_t NextStartCode(const BYTE* bytes, size_t n, size_t pos) {
    const size_t limit = n > 4 ? n - 4 : 0;
    const size_t q = ScanStartCode(bytes, n, pos, limit);
    return q < limit ? q : n;
}

bool Contains(const BYTE* bytes, size_t n, const char* pattern, size_t patternLength) {
    for (size_t i = 0; i + patternLength <= n; ++i) {
        if (std::memcmp(bytes + i, pattern, patternLength) == 0) {
            return true;
        }
    }
    return false;
}

// Two 16-bit length-prefixed units fit at the start of the input.
bool IsLengthPrefixed(const BYTE* bytes, size_t n) {
    const size_t end = ReadBE16(bytes) + 2; // the end of the first unit
    if (end >= n || n - end <= 3) {
        return false;
    }
    return ReadBE16(bytes + end) + 2 <= n - end;
}

// Every non-empty unit of length-prefixed input, in order. The walk stops at a unit that
// would end past the input.
void WalkLengthPrefixed(const BYTE* bytes, size_t n, std::vector<NalUnit>* units) {
    size_t pos = 0;
    while (n - pos >= 4) {
        const size_t length = ReadBE16(bytes + pos);
        if (length > n - pos - 2) {
            break;
        }
        if (length != 0) {
            units->push_back(NalUnit{pos + 2, length});
        }
        pos += 2 + length;
    }
}

// Every non-empty unit behind a start code, in order. A unit ends at the next start code,
// less the leading zero of a four-byte start code, or at the end of the input.
void ScanStartCodes(const BYTE* bytes, size_t n, std::vector<NalUnit>* units) {
    size_t pos = NextStartCode(bytes, n, 0);
    while (pos < n) {
        const size_t header = pos + 3;
        const size_t next = NextStartCode(bytes, n, header);
        size_t end = next;
        if (next < n && next > header && bytes[next - 1] == 0) {
            --end;
        }
        if (end > header) {
            units->push_back(NalUnit{header, end - header});
        }
        pos = next;
    }
}

} // namespace

HRESULT BuildAvcConfig(const BYTE* bytes, LONG length, CBaseBuffer* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    if (length < 0) {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    out->Clear();
    if (bytes == nullptr || length <= 8) {
        return S_OK;
    }
    const size_t n = static_cast<size_t>(length);
    std::vector<NalUnit> units;
    std::vector<NalUnit> sps;
    std::vector<NalUnit> pps;
    try {
        // An input that holds an 'avcC' box or starts with a start code is scanned for start
        // codes; one that is two length-prefixed units at its start is walked by lengths.
        const bool box = Contains(bytes, n, "avcC", 4);
        const bool startCode = (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) ||
                               (bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1);
        if (!box && !startCode && IsLengthPrefixed(bytes, n)) {
            WalkLengthPrefixed(bytes, n, &units);
        } else {
            ScanStartCodes(bytes, n, &units);
        }
        for (const NalUnit& unit : units) {
            const BYTE type = bytes[unit.offset] & 0x1F;
            if (type == kNalSps) {
                sps.push_back(unit);
            } else if (type == kNalPps) {
                pps.push_back(unit);
            }
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The first SPS gives profile, constraints and level: it needs the three bytes after its
    // header.
    if (sps.empty() || pps.empty() || sps.front().length < 4) {
        return S_OK;
    }
    if (sps.size() > kMaxSpsUnits || pps.size() > kMaxPpsUnits) {
        return VFW_E_INVALID_MEDIA_TYPE;
    }
    const BYTE* first = bytes + sps.front().offset;
    const bool high = IsHighProfile(first[1]);
    size_t size = 8 + 6 + 1 + (high ? kHighProfileTrailer : 0);
    for (const auto* list : {&sps, &pps}) {
        for (const NalUnit& unit : *list) {
            if (unit.length > kMaxUnitLength) {
                return VFW_E_INVALID_MEDIA_TYPE;
            }
            size += 2 + unit.length;
        }
    }
    // Never more than the input and 15 bytes: each unit's 2-byte length replaces a start code
    // of at least 3 bytes, or a 2-byte length.
    if (!out->Reserve(static_cast<LONG>(size))) {
        return E_OUTOFMEMORY;
    }
    const BYTE header[14] = {static_cast<BYTE>(size >> 24),
                             static_cast<BYTE>(size >> 16),
                             static_cast<BYTE>(size >> 8),
                             static_cast<BYTE>(size),
                             'a',
                             'v',
                             'c',
                             'C',
                             1,        // configurationVersion
                             first[1], // profile_idc
                             first[2], // constraint flags
                             first[3], // level_idc
                             0xFF,     // 4-byte NAL unit lengths in the samples
                             static_cast<BYTE>(0xE0 | sps.size())};
    // Reserved above: the appends cannot fail.
    out->Append(header, sizeof(header));
    auto appendUnits = [&](const std::vector<NalUnit>& list) {
        for (const NalUnit& unit : list) {
            const BYTE prefix[2] = {static_cast<BYTE>(unit.length >> 8),
                                    static_cast<BYTE>(unit.length)};
            out->Append(prefix, 2);
            out->Append(bytes + unit.offset, static_cast<LONG>(unit.length));
        }
    };
    appendUnits(sps);
    const BYTE ppsCount = static_cast<BYTE>(pps.size());
    out->Append(&ppsCount, 1);
    appendUnits(pps);
    if (high) {
        BYTE trailer[kHighProfileTrailer];
        HighProfileTrailer(first, sps.front().length, trailer);
        out->Append(trailer, sizeof(trailer));
    }
    return S_OK;
}

HRESULT AvcRecordFromMpeg2VideoInfo(const AM_MEDIA_TYPE& type, CBaseBuffer* out) {
    using namespace VideoFormatLayout;
    if (out == nullptr) {
        return E_POINTER;
    }
    if (type.formattype != CodecGuid::FORMAT_MPEG2Video) {
        return E_UNEXPECTED;
    }
    const CFormatBlock block(type);
    uint32_t cbSequenceHeader = 0;
    uint32_t profile = 0;
    uint32_t level = 0;
    uint32_t flags = 0;
    if (!block.ReadUInt32(kMpeg2SequenceSize, &cbSequenceHeader) ||
        !block.ReadUInt32(kMpeg2Profile, &profile) || !block.ReadUInt32(kMpeg2Level, &level) ||
        !block.ReadUInt32(kMpeg2Flags, &flags)) {
        return E_UNEXPECTED;
    }
    const BYTE* sequence = block.At(kMpeg2Sequence, cbSequenceHeader);
    if (sequence == nullptr) {
        return E_UNEXPECTED;
    }
    // Count the units: those before the first PPS are SPS units; a unit cut short by the end
    // of the bytes is in neither group.
    const size_t n = cbSequenceHeader;
    size_t spsCount = 0;
    size_t ppsCount = 0;
    size_t spsBytes = 0; // the SPS units with their lengths
    bool ppsSeen = false;
    size_t pos = 0;
    while (n - pos >= 2) {
        const size_t unitLength = ReadBE16(sequence + pos);
        if (n - pos - 2 < unitLength) {
            break;
        }
        if (unitLength != 0 && !ppsSeen) {
            const BYTE nalHeader = sequence[pos + 2];
            if ((nalHeader & 0x9F) == kNalPps && (nalHeader & 0x60) != 0) {
                ppsSeen = true;
            }
        }
        if (ppsSeen) {
            ++ppsCount;
        } else {
            ++spsCount;
            spsBytes += 2 + unitLength;
        }
        pos += 2 + unitLength;
    }
    const size_t unitBytes = pos; // every counted unit, in order
    if (spsCount > kMaxSpsUnits || ppsCount > kMaxPpsUnits ||
        unitBytes > static_cast<size_t>(std::numeric_limits<LONG>::max() - 11)) {
        return E_UNEXPECTED;
    }
    const bool high = IsHighProfile(static_cast<BYTE>(profile));
    out->Clear();
    if (!out->Reserve(static_cast<LONG>(7 + unitBytes + (high ? kHighProfileTrailer : 0)))) {
        return E_OUTOFMEMORY;
    }
    const BYTE header[6] = {1,
                            static_cast<BYTE>(profile),
                            0xFF,
                            static_cast<BYTE>(level),
                            static_cast<BYTE>(0xFC | static_cast<BYTE>(flags - 1)),
                            static_cast<BYTE>(0xE0 | spsCount)};
    const BYTE count = static_cast<BYTE>(ppsCount);
    out->Append(header, sizeof(header));
    out->Append(sequence, static_cast<LONG>(spsBytes));
    out->Append(&count, 1);
    out->Append(sequence + spsBytes, static_cast<LONG>(unitBytes - spsBytes));
    if (high) {
        // From the first SPS unit, behind its 16-bit length; none gives the defaults.
        BYTE trailer[kHighProfileTrailer];
        HighProfileTrailer(sequence + 2, spsCount > 0 ? ReadBE16(sequence) : 0, trailer);
        out->Append(trailer, sizeof(trailer));
    }
    return S_OK;
}

HRESULT AvcConfigFromMpeg2VideoInfo(const AM_MEDIA_TYPE& type, CMkvTrackEntry& entry) {
    CBuffer record;
    HRESULT hr = AvcRecordFromMpeg2VideoInfo(type, &record);
    if (SUCCEEDED(hr)) {
        entry.m_codecPrivate.Set(record.GetBuffer(), static_cast<uint32_t>(record.GetLength()));
    }
    return hr;
}
