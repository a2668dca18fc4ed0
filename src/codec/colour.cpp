// Media Foundation's colour enumerations against the ISO/IEC 23091-2 code points that
// Matroska's Colour element uses. A value without a counterpart is left out rather than
// guessed: an absent element means "unspecified", a wrong one misleads the player.
#include "codec/colour.h"

#include "codec/codecguids.h"

#include <cstdint>
#include <cstring>

namespace {

struct CCodePoint {
    UINT32 mf;
    uint64_t matroska;
};

// MFVideoPrimaries.
const CCodePoint kPrimaries[] = {
    {2, 1},   // BT709
    {3, 4},   // BT470_2_SysM
    {4, 5},   // BT470_2_SysBG
    {5, 6},   // SMPTE170M
    {6, 7},   // SMPTE240M
    {7, 22},  // EBU3213
    {8, 6},   // SMPTE_C, the primaries of SMPTE 170M
    {9, 9},   // BT2020
    {10, 10}, // XYZ (SMPTE ST 428-1)
    {11, 11}, // DCI_P3 (SMPTE RP 431-2)
};

// MFVideoTransferFunction.
const CCodePoint kTransfer[] = {
    {1, 8},   // 10: linear
    {4, 4},   // 22: gamma 2.2 (BT.470 System M)
    {5, 1},   // 709
    {6, 7},   // 240M
    {7, 13},  // sRGB (IEC 61966-2-1)
    {8, 5},   // 28: gamma 2.8 (BT.470 System B, G)
    {9, 9},   // Log_100
    {10, 10}, // Log_316
    {12, 14}, // 2020_const: the BT.2020 curve
    {13, 14}, // 2020
    {15, 16}, // 2084 (SMPTE ST 2084, PQ)
    {16, 18}, // HLG (ARIB STD-B67)
};

// MFVideoTransferMatrix.
const CCodePoint kMatrix[] = {
    {1, 1}, // BT709
    {2, 6}, // BT601 (SMPTE 170M)
    {3, 7}, // SMPTE240M
    {4, 9}, // BT2020_10: BT.2020 non-constant luminance
    {5, 9}, // BT2020_12
};

// MFNominalRange to Matroska's Range (1 broadcast, 2 full).
const CCodePoint kRange[] = {
    {1, 2}, // 0_255
    {2, 1}, // 16_235
};

template <size_t N>
void SetMapped(IMFMediaType* type, REFGUID key, const CCodePoint (&table)[N], CMkvUInt& element) {
    UINT32 value = 0;
    if (FAILED(type->GetUINT32(key, &value))) {
        return;
    }
    for (const CCodePoint& point : table) {
        if (point.mf == value) {
            element.Set(point.matroska);
            return;
        }
    }
}

void SetPositive(IMFMediaType* type, REFGUID key, CMkvUInt& element) {
    UINT32 value = 0;
    if (SUCCEEDED(type->GetUINT32(key, &value)) && value != 0) {
        element.Set(value);
    }
}

// A little-endian IEEE float at offset.
float ReadFloat(const UINT8* bytes, size_t offset) {
    const uint32_t bits = static_cast<uint32_t>(bytes[offset]) |
                          (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
                          (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
                          (static_cast<uint32_t>(bytes[offset + 3]) << 24);
    float value = 0;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// MT_CUSTOM_VIDEO_PRIMARIES: red, green, blue and white point, each x then y.
void SetCustomPrimaries(IMFMediaType* type, CMkvMasteringMetadata& mastering) {
    constexpr UINT32 kSize = 8 * 4;
    UINT8 bytes[kSize] = {};
    UINT32 size = 0;
    if (FAILED(type->GetBlob(CodecGuid::MF_MT_CUSTOM_VIDEO_PRIMARIES, bytes, kSize, &size)) ||
        size != kSize) {
        return;
    }
    CMkvFloat* targets[8] = {
        &mastering.m_primaryRChromaticityX,   &mastering.m_primaryRChromaticityY,
        &mastering.m_primaryGChromaticityX,   &mastering.m_primaryGChromaticityY,
        &mastering.m_primaryBChromaticityX,   &mastering.m_primaryBChromaticityY,
        &mastering.m_whitePointChromaticityX, &mastering.m_whitePointChromaticityY};
    float values[8];
    for (size_t i = 0; i < 8; ++i) {
        values[i] = ReadFloat(bytes, i * 4);
        // Chromaticities lie in [0, 1]; anything else (NaN included) is no description.
        if (!(values[i] >= 0.0f && values[i] <= 1.0f)) {
            return;
        }
    }
    for (size_t i = 0; i < 8; ++i) {
        targets[i]->Set(values[i]);
    }
}

} // namespace

void ApplyColourAttributes(IMFMediaType* type, CMkvColour& colour) {
    if (type == nullptr) {
        return;
    }
    SetMapped(type, CodecGuid::MF_MT_YUV_MATRIX, kMatrix, colour.m_matrixCoefficients);
    SetMapped(type, CodecGuid::MF_MT_TRANSFER_FUNCTION, kTransfer,
              colour.m_transferCharacteristics);
    SetMapped(type, CodecGuid::MF_MT_VIDEO_PRIMARIES, kPrimaries, colour.m_primaries);
    SetMapped(type, CodecGuid::MF_MT_VIDEO_NOMINAL_RANGE, kRange, colour.m_range);

    // MFVideoChromaSubsampling flags: cosited horizontally is Matroska's "left collocated",
    // vertically "top collocated"; otherwise the chroma sits halfway.
    UINT32 siting = 0;
    if (SUCCEEDED(type->GetUINT32(CodecGuid::MF_MT_VIDEO_CHROMA_SITING, &siting)) && siting != 0 &&
        siting <= 0x0F) {
        colour.m_chromaSitingHorz.Set((siting & 0x04) != 0 ? 1 : 2);
        colour.m_chromaSitingVert.Set((siting & 0x02) != 0 ? 1 : 2);
    }

    SetPositive(type, CodecGuid::MF_MT_MAX_LUMINANCE_LEVEL, colour.m_maxCLL);
    SetPositive(type, CodecGuid::MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL, colour.m_maxFALL);

    CMkvMasteringMetadata& mastering = colour.m_masteringMetadata;
    UINT32 luminance = 0;
    if (SUCCEEDED(type->GetUINT32(CodecGuid::MF_MT_MAX_MASTERING_LUMINANCE, &luminance)) &&
        luminance != 0) {
        mastering.m_luminanceMax.Set(static_cast<float>(luminance));
    }
    if (SUCCEEDED(type->GetUINT32(CodecGuid::MF_MT_MIN_MASTERING_LUMINANCE, &luminance))) {
        mastering.m_luminanceMin.Set(static_cast<float>(static_cast<double>(luminance) / 10000.0));
    }
    SetCustomPrimaries(type, mastering);
}
