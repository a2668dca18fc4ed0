// WaveFormatFromMFType: which attributes land in which WAVEFORMATEX field, when
// the extensible form is used, and which types cannot be expressed as a wave format.
#include "common/hex.h"

#include "codec/formatblock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Owns the one reference from MFCreateMediaType and releases it in the destructor, so a failed
// ASSERT that leaves the test early does not leak the type.
struct TypeHolder {
    IMFMediaType* type = nullptr;
    // EXPECT, since ASSERT cannot be used in a constructor.
    TypeHolder() { EXPECT_EQ(MFCreateMediaType(&type), S_OK); }
    ~TypeHolder() {
        // Null when the creation failed.
        if (type != nullptr) {
            type->Release();
        }
    }
};

// Tag-based audio subtypes differ only in Data1, so the PCM GUID serves as the template. The
// parameter has 32 bits so that tests can also build values that are too wide for a format tag.
GUID TagSubtype(uint32_t tag) {
    GUID g = MFAudioFormat_PCM;
    g.Data1 = tag;
    return g;
}

// Sets the attributes most cases share. Block alignment, byte rate, valid bits and channel mask
// are left out unless a case adds them, which is how the computed defaults get tested.
void SetAudio(IMFMediaType* type, const GUID& subtype, UINT32 channels, UINT32 rate, UINT32 bits) {
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    // 0 means that the attribute is absent, not that it is set to 0. The Opus and MP3 cases use it
    // and expect 0 in the bits field.
    if (bits != 0) {
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    }
}

// Reads a field by byte position, low byte first. It does no bounds check, so callers must know
// that the block reaches at + 1.
uint16_t Le16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// The top byte is widened to unsigned before the shift: as a promoted int, a byte of 0x80 or more
// shifted by 24 would land in the sign bit. The lower three bytes fit an int.
uint32_t Le32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16)) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The result and a copy of the block, so that a test can look at the bytes after the original has
// been freed.
struct Converted {
    HRESULT hr = E_FAIL;
    Bytes block;
};

// Wraps WaveFormatFromMFType and checks its ownership rules each time: on success the caller gets
// a block to free, on failure nothing.
Converted Convert(IMFMediaType* type, bool forceExtensible) {
    Converted out;
    WAVEFORMATEX* format = nullptr;
    UINT32 size = 0;
    out.hr = WaveFormatFromMFType(type, forceExtensible, &format, &size);
    if (SUCCEEDED(out.hr)) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(format);
        // Copies by the returned size, which therefore has to cover the structure and everything
        // behind it.
        out.block.assign(p, p + size);
        // The block is task memory and belongs to the caller.
        CoTaskMemFree(format);
    } else {
        // A failed call must leave no pointer and no size, as a caller could otherwise free or
        // read something that is not there.
        EXPECT_EQ(format, nullptr);
        EXPECT_EQ(size, 0u);
    }
    return out;
}

// The 12 HEAACWAVEINFO bytes after the WAVEFORMATEX (payload type 0, profile 0x29) and a
// two-byte AudioSpecificConfig.
const Bytes kAacUserData = FromHex("0000 2900 0000 0000 00000000 1210");
// An OpusHead: version 1, 2 channels, pre-skip 312, 48000 Hz, gain 0, family 0.
const Bytes kOpusHead = FromHex("4F70757348656164 01 02 3801 80BB0000 0000 00");

// The WAVEFORMATEX fields in their order in memory. cbSize has no member here, because it must
// equal the size of extra.
struct Expected {
    uint16_t tag, channels;
    uint32_t rate, avgBytes;
    uint16_t blockAlign, bits;
    Bytes extra; // everything after the 18-byte structure
};

// The setup runs on a new, empty media type, so a case sees only the attributes it sets itself.
struct Case {
    const char* name;
    std::function<void(IMFMediaType*)> setup;
    bool forceExtensible;
    Expected expected;
};

// The 22 bytes that WAVEFORMATEXTENSIBLE adds: 2 for the valid bits, 4 for the channel mask, 16
// for the subtype. 24 valid bits and no mask start with 18 00 00 00 00 00.
Bytes ExtensibleTail(uint16_t validBits, uint32_t mask, const GUID& sub) {
    // Built byte by byte: GCC 12 misreads an insert after a braced list as out of bounds.
    Bytes b;
    b.reserve(6 + sizeof(GUID));
    b.push_back(static_cast<uint8_t>(validBits));
    b.push_back(static_cast<uint8_t>(validBits >> 8));
    // Low byte first: a mask of 0x3F becomes 3F 00 00 00.
    for (int shift = 0; shift < 32; shift += 8) {
        b.push_back(static_cast<uint8_t>(mask >> shift));
    }
    // Taken as the GUID lies in memory, which is also how the structure stores it.
    const uint8_t* g = reinterpret_cast<const uint8_t*>(&sub);
    for (size_t i = 0; i < sizeof(GUID); ++i) {
        b.push_back(g[i]);
    }
    return b;
}

TEST(WaveFormatFromMediaType, FieldsFromAttributes) {
    // Where PCM or float gives no sizes, they are computed: mono at 24 bits has a block of 1 * 24
    // / 8 = 3 bytes and 3 * 22050 = 66150 bytes a second. FLAC also states 24 bits but keeps 0 in
    // both fields, since its frames have no fixed size.
    const std::vector<Case> cases = {
        {"pcm 16-bit stereo 48 kHz, sizes given",
         [](IMFMediaType* t) {
             SetAudio(t, MFAudioFormat_PCM, 2, 48000, 16);
             t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
             t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 192000);
         },
         false,
         {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, {}}},
        {"pcm without block alignment or byte rate gets them computed",
         [](IMFMediaType* t) { SetAudio(t, MFAudioFormat_PCM, 1, 22050, 24); },
         false,
         {WAVE_FORMAT_PCM, 1, 22050, 66150, 3, 24, {}}},
        {"float stereo",
         [](IMFMediaType* t) { SetAudio(t, MFAudioFormat_Float, 2, 44100, 32); },
         false,
         {WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 352800, 8, 32, {}}},
        {"aac carries its HEAACWAVEINFO user data",
         [](IMFMediaType* t) {
             // The user data goes behind the structure unchanged, and the given byte rate and
             // alignment are kept.
             SetAudio(t, MFAudioFormat_AAC, 2, 44100, 16);
             t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 16000);
             t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
             t->SetBlob(MF_MT_USER_DATA, kAacUserData.data(),
                        static_cast<UINT32>(kAacUserData.size()));
         },
         false,
         {WAVE_FORMAT_MPEG_HEAAC, 2, 44100, 16000, 1, 16, kAacUserData}},
        {"opus carries the OpusHead",
         [](IMFMediaType* t) {
             SetAudio(t, MFAudioFormat_Opus, 2, 48000, 0);
             t->SetBlob(MF_MT_USER_DATA, kOpusHead.data(), static_cast<UINT32>(kOpusHead.size()));
         },
         false,
         {WAVE_FORMAT_OPUS, 2, 48000, 0, 0, 0, kOpusHead}},
        {"mp3 without user data",
         [](IMFMediaType* t) {
             SetAudio(t, MFAudioFormat_MP3, 2, 44100, 0);
             t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 16000);
             t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
         },
         false,
         {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, {}}},
        {"flac",
         [](IMFMediaType* t) { SetAudio(t, MFAudioFormat_FLAC, 1, 96000, 24); },
         false,
         {WAVE_FORMAT_FLAC, 1, 96000, 0, 0, 24, {}}},
        {"any other tag-based subtype (AC-3 as tag 0x2000)",
         [](IMFMediaType* t) { SetAudio(t, TagSubtype(0x2000), 6, 48000, 0); },
         false,
         {0x2000, 6, 48000, 0, 0, 0, {}}},
        {"six pcm channels need the extensible form",
         [](IMFMediaType* t) {
             // More than two channels is enough for the extensible form, without the force flag:
             // the block is 6 * 2 = 12 bytes, the rate 12 * 48000 = 576000.
             SetAudio(t, MFAudioFormat_PCM, 6, 48000, 16);
             t->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 0x3F);
         },
         false,
         {WAVE_FORMAT_EXTENSIBLE, 6, 48000, 576000, 12, 16,
          ExtensibleTail(16, 0x3F, MFAudioFormat_PCM)}},
        {"24 valid bits in 32-bit containers need the extensible form",
         [](IMFMediaType* t) {
             // The sizes follow the 32-bit container, 2 * 4 = 8 bytes a block; only the tail
             // carries the 24 valid bits.
             SetAudio(t, MFAudioFormat_PCM, 2, 48000, 32);
             t->SetUINT32(MF_MT_AUDIO_VALID_BITS_PER_SAMPLE, 24);
         },
         false,
         {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 384000, 8, 32,
          ExtensibleTail(24, 0, MFAudioFormat_PCM)}},
        {"the usual stereo mask keeps the plain form",
         [](IMFMediaType* t) {
             // Mask 3 is front left and front right, which two channels mean anyway, so the plain
             // form loses nothing.
             SetAudio(t, MFAudioFormat_PCM, 2, 48000, 16);
             t->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, 3);
         },
         false,
         {WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, {}}},
        {"forced extensible stereo pcm",
         [](IMFMediaType* t) { SetAudio(t, MFAudioFormat_PCM, 2, 44100, 16); },
         true,
         {WAVE_FORMAT_EXTENSIBLE, 2, 44100, 176400, 4, 16,
          ExtensibleTail(16, 0, MFAudioFormat_PCM)}},
        {"forced extensible keeps the user data after the extension",
         [](IMFMediaType* t) {
             // cbSize counts both parts here: 22 bytes of extension and 19 of OpusHead make 41.
             SetAudio(t, MFAudioFormat_Opus, 2, 48000, 0);
             t->SetBlob(MF_MT_USER_DATA, kOpusHead.data(), static_cast<UINT32>(kOpusHead.size()));
         },
         true,
         {WAVE_FORMAT_EXTENSIBLE, 2, 48000, 0, 0, 0,
          Concat(ExtensibleTail(0, 0, MFAudioFormat_Opus), kOpusHead)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypeHolder holder;
        c.setup(holder.type);
        const Converted out = Convert(holder.type, c.forceExtensible);
        ASSERT_EQ(out.hr, S_OK);
        // ASSERT, because the reads below index the block without checking. 18 is the packed size
        // of WAVEFORMATEX, cbSize included.
        ASSERT_EQ(out.block.size(), 18 + c.expected.extra.size());
        EXPECT_EQ(Le16(out.block, 0), c.expected.tag);
        EXPECT_EQ(Le16(out.block, 2), c.expected.channels);
        EXPECT_EQ(Le32(out.block, 4), c.expected.rate);
        EXPECT_EQ(Le32(out.block, 8), c.expected.avgBytes);
        EXPECT_EQ(Le16(out.block, 12), c.expected.blockAlign);
        EXPECT_EQ(Le16(out.block, 14), c.expected.bits);
        // cbSize sits at offset 16 and counts only what follows the 18 bytes.
        EXPECT_EQ(Le16(out.block, 16), c.expected.extra.size());
        EXPECT_EQ(ToHex(Bytes(out.block.begin() + 18, out.block.end())), ToHex(c.expected.extra));
    }
}

// Each type lacks something or holds a value that the structure's 16-bit fields cannot take. It
// has to be refused, as cutting the value down would describe another format.
TEST(WaveFormatFromMediaType, RefusesWhatNoWaveFormatExpresses) {
    struct Refusal {
        const char* name;
        std::function<void(IMFMediaType*)> setup;
        HRESULT expected;
    };
    // 65514 bytes, which fit cbSize alone. With the 22 bytes of the extension they come to 65536,
    // one more than 16 bits hold.
    const Bytes tooLong(0xFFFF - 21, 0);
    const std::vector<Refusal> cases = {
        {"video major type",
         [](IMFMediaType* t) {
             t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
             t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
         },
         MF_E_INVALIDMEDIATYPE},
        {"no major type", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM); },
         MF_E_ATTRIBUTENOTFOUND},
        {"no subtype", [](IMFMediaType* t) { t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio); },
         MF_E_ATTRIBUTENOTFOUND},
        {"Dolby AC-3 subtype is no wave format tag",
         [](IMFMediaType* t) { SetAudio(t, MFAudioFormat_Dolby_AC3, 6, 48000, 0); },
         MF_E_INVALIDMEDIATYPE},
        {"a FOURCC wider than 16 bits",
         [](IMFMediaType* t) { SetAudio(t, TagSubtype(0x4B4F4F43), 2, 44100, 0); },
         MF_E_INVALIDMEDIATYPE},
        {"tag 0", [](IMFMediaType* t) { SetAudio(t, TagSubtype(0), 2, 44100, 16); },
         MF_E_INVALIDMEDIATYPE},
        {"tag 0xFFFE as a subtype",
         [](IMFMediaType* t) { SetAudio(t, TagSubtype(WAVE_FORMAT_EXTENSIBLE), 2, 44100, 16); },
         MF_E_INVALIDMEDIATYPE},
        {"more channels than 16 bits hold",
         [](IMFMediaType* t) { SetAudio(t, TagSubtype(0x2000), 0x10000, 48000, 0); },
         MF_E_INVALIDMEDIATYPE},
        {"user data that overflows cbSize in the extensible form",
         [&tooLong](IMFMediaType* t) {
             // Eight channels bring in the extensible form even though the loop does not force it.
             SetAudio(t, MFAudioFormat_PCM, 8, 48000, 16);
             t->SetBlob(MF_MT_USER_DATA, tooLong.data(), static_cast<UINT32>(tooLong.size()));
         },
         MF_E_INVALIDMEDIATYPE},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TypeHolder holder;
        c.setup(holder.type);
        // Convert also checks that the refused call handed out no block.
        EXPECT_EQ(Convert(holder.type, false).hr, c.expected);
    }

    // The largest user data that still fits cbSize converts.
    TypeHolder holder;
    // Two channels keep the plain form, so cbSize has its whole range for the user data.
    SetAudio(holder.type, MFAudioFormat_PCM, 2, 48000, 16);
    // A fill other than 0 lets the check of the last byte tell copied data from cleared memory.
    const Bytes fits(0xFFFF, 0x5A);
    holder.type->SetBlob(MF_MT_USER_DATA, fits.data(), static_cast<UINT32>(fits.size()));
    const Converted out = Convert(holder.type, false);
    ASSERT_EQ(out.hr, S_OK);
    EXPECT_EQ(out.block.size(), 18u + 0xFFFF);
    EXPECT_EQ(out.block.back(), 0x5A);
}

// A null in any of the three pointer arguments is refused with E_POINTER.
TEST(WaveFormatFromMediaType, MissingArguments) {
    TypeHolder holder;
    // The type itself is convertible, so the null pointer is the only possible reason for a
    // refusal.
    SetAudio(holder.type, MFAudioFormat_PCM, 2, 48000, 16);
    WAVEFORMATEX* format = nullptr;
    UINT32 size = 0;
    EXPECT_EQ(WaveFormatFromMFType(nullptr, false, &format, &size), E_POINTER);
    EXPECT_EQ(WaveFormatFromMFType(holder.type, false, nullptr, &size), E_POINTER);
    EXPECT_EQ(WaveFormatFromMFType(holder.type, false, &format, nullptr), E_POINTER);
}

} // namespace
