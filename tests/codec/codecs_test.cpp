// The codec mapping of what Windows' own sources and encoders present: AC-3 and E-AC-3 by
// their Dolby subtypes, float PCM, Opus with its delays and end trimming, AV1 with its
// configuration record, the colour description of a video type, and the WebM verdict. Types
// in, track entries out; the byte readers (Opus TOC, AV1 OBUs) are fed malformed input.
#include "common/videoblocks.h"

#include "codec/av1config.h"
#include "codec/codecguids.h"
#include "codec/colour.h"
#include "codec/mediatype.h"
#include "codec/opuspacket.h"
#include "common/hex.h"
#include "support/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using namespace videotest;
using CodecGuid::FourccSubtype;

// A media type with attributes, released at the end of the scope.
struct CType {
    IMFMediaType* p = nullptr;
    // MFCreateMediaType hands over one reference and this object owns it. EXPECT is used because a
    // gtest ASSERT returns from the enclosing function and cannot be used in a constructor.
    CType() { EXPECT_EQ(MFCreateMediaType(&p), S_OK); }
    ~CType() { p->Release(); }
    // Copying is deleted because two copies would hold the same pointer and release its single
    // reference twice.
    CType(const CType&) = delete;
    CType& operator=(const CType&) = delete;
};

// Reads the stored codec ID up to its first NUL, so a terminator or padding in the element does
// not spoil a comparison with a plain string. Without a NUL, find returns npos and substr keeps
// the whole text.
std::string CodecIdOf(const CMkvTrackEntry& entry) {
    const CMkvByteArray& id = entry.m_codecID.m_data;
    std::string text(reinterpret_cast<const char*>(id.Data()), id.Length());
    return text.substr(0, text.find('\0'));
}

Bytes BytesOf(const CMkvBinary& binary) {
    return Bytes(binary.m_data.Data(), binary.m_data.Data() + binary.m_data.Length());
}

Bytes BytesOf(const CBaseBuffer& buffer) {
    return Bytes(buffer.GetBuffer(), buffer.GetBuffer() + buffer.GetLength());
}

// A WAVEFORMATEX: tag, channels, rate, bits, then cbSize extra bytes.
Bytes WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits,
                 const Bytes& extra = {}) {
    Block b;
    // The byte rate and block size are derived from the other fields. 48000 Hz, 2 channels and 16
    // bits give 48000 * 2 * 16 / 8 = 192000 bytes per second and blocks of 4 bytes. With 0 bits,
    // as in the AC-3, E-AC-3 and Opus rows, both come out as 0.
    b.Put16(0, tag).Put16(2, channels).Put32(4, rate).Put32(8, rate * channels * bits / 8);
    b.Put16(12, static_cast<uint16_t>(channels * bits / 8)).Put16(14, bits);
    // cbSize has to match the bytes appended next, which start at offset 18, right behind this
    // field.
    b.Put16(16, static_cast<uint16_t>(extra.size()));
    return b.Append(extra).bytes;
}

// WAVEFORMATEXTENSIBLE extra bytes: valid bits, channel mask, SubFormat.
Bytes Extensible(uint16_t validBits, const GUID& subFormat) {
    Block b;
    // The mask is fixed at 0x3, front left and front right, which fits the stereo rows that use
    // this helper. The result is 22 bytes: 2 of valid bits, 4 of mask and 16 of GUID. The first
    // three GUID fields are written as numbers, while Data4 is a byte array and is copied as it
    // stands.
    b.Put16(0, validBits).Put32(2, 0x3).Put32(6, subFormat.Data1).Put16(10, subFormat.Data2);
    b.Put16(12, subFormat.Data3);
    b.Append(Bytes(subFormat.Data4, subFormat.Data4 + 8));
    return b.bytes;
}

// An OpusHead: version 1, channels, pre-skip, 48000 Hz, gain 0, mapping family 0.
Bytes OpusHead(uint8_t channels, uint16_t preSkip) {
    // The pre-skip is stored low byte first: 312 is 0x0138, so the bytes are 0x38, 0x01. Together
    // with the tail the head is 19 bytes long.
    Bytes head = {'O',
                  'p',
                  'u',
                  's',
                  'H',
                  'e',
                  'a',
                  'd',
                  1,
                  channels,
                  static_cast<uint8_t>(preSkip),
                  static_cast<uint8_t>(preSkip >> 8)};
    // 0x80, 0xBB, 0x00, 0x00 is 48000 in little-endian order, followed by two bytes of gain and
    // the mapping family.
    const Bytes tail = {0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00};
    return Cat({head, tail});
}

// Each row is mapped from two sources at once: a WAVEFORMATEX record, and a media type that
// carries the rate and channel count only where the row gives them. A zero in the expected columns
// means that the element must be absent, not that it is written as 0.
TEST(AudioTypes, WindowsSubtypesBecomeTheirTracks) {
    struct Case {
        const char* name;
        GUID subtype;
        Bytes block;     // a WAVEFORMATEX record
        UINT32 rate;     // MF_MT_AUDIO_SAMPLES_PER_SECOND on the type, 0: none
        UINT32 channels; // MF_MT_AUDIO_NUM_CHANNELS, 0: none
        const char* codecId;
        float expectedRate; // 0: no SamplingFrequency
        uint64_t expectedChannels;
        uint64_t bitDepth; // 0: no BitDepth
        Bytes codecPrivate;
        uint64_t codecDelay;  // 0: none
        uint64_t seekPreRoll; // 0: none
    };
    // An integer PCM subtype built from wave tag 1. The Opus rows build theirs from tag 0x704F in
    // the same way.
    const GUID pcm = FourccSubtype(DWORD{1});
    // The private data differs by family. The A_MS/ACM rows expect the complete WAVEFORMATEX with
    // its extra bytes, Opus expects only the extra bytes, which are its head, and the Dolby and
    // float rows expect none. The S/PDIF row has 16 bits in its record and still expects no
    // BitDepth.
    const Case cases[] = {
        // The attributes win over the record, which DirectShow's AC-3 tag may carry.
        {"AC-3",
         CodecGuid::MFAudioFormat_Dolby_AC3,
         WaveFormat(0x2000, 2, 44100, 0),
         48000,
         6,
         "A_AC3",
         48000.0f,
         6,
         0,
         {},
         0,
         0},
        {"AC-3, record only",
         CodecGuid::MFAudioFormat_Dolby_AC3,
         WaveFormat(0x2000, 2, 44100, 0),
         0,
         0,
         "A_AC3",
         44100.0f,
         2,
         0,
         {},
         0,
         0},
        {"AC-3 over S/PDIF",
         CodecGuid::MFAudioFormat_Dolby_AC3_SPDIF,
         WaveFormat(0x0092, 2, 48000, 16),
         0,
         0,
         "A_AC3",
         48000.0f,
         2,
         0,
         {},
         0,
         0},
        {"E-AC-3",
         CodecGuid::MFAudioFormat_Dolby_DDPlus,
         WaveFormat(0, 6, 48000, 0),
         48000,
         6,
         "A_EAC3",
         48000.0f,
         6,
         0,
         {},
         0,
         0},
        {"float 32",
         CodecGuid::MFAudioFormat_Float,
         WaveFormat(3, 2, 48000, 32),
         0,
         0,
         "A_PCM/FLOAT/IEEE",
         48000.0f,
         2,
         32,
         {},
         0,
         0},
        {"float 64",
         CodecGuid::MFAudioFormat_Float,
         WaveFormat(3, 1, 96000, 64),
         0,
         0,
         "A_PCM/FLOAT/IEEE",
         96000.0f,
         1,
         64,
         {},
         0,
         0},
        {"float extensible",
         CodecGuid::MFAudioFormat_Float,
         WaveFormat(0xFFFE, 2, 48000, 32, Extensible(32, CodecGuid::MFAudioFormat_Float)),
         0,
         0,
         "A_PCM/FLOAT/IEEE",
         48000.0f,
         2,
         32,
         {},
         0,
         0},
        // Float samples of a depth Matroska's float PCM cannot hold stay with the ACM decoder;
        // an extensible block of integers is the ACM row as before.
        {"float 24", CodecGuid::MFAudioFormat_Float, WaveFormat(3, 2, 48000, 24), 0, 0, "A_MS/ACM",
         48000.0f, 2, 24, WaveFormat(3, 2, 48000, 24), 0, 0},
        {"integer extensible", pcm, WaveFormat(0xFFFE, 2, 48000, 16, Extensible(16, pcm)), 0, 0,
         "A_MS/ACM", 48000.0f, 2, 16, WaveFormat(0xFFFE, 2, 48000, 16, Extensible(16, pcm)), 0, 0},
        // Opus: pre-skip 312 at 48 kHz is 6.5 ms; 80 ms of pre-roll.
        {"Opus", FourccSubtype(DWORD{0x704F}), WaveFormat(0x704F, 2, 48000, 0, OpusHead(2, 312)), 0,
         0, "A_OPUS", 48000.0f, 2, 0, OpusHead(2, 312), 6500000, 80000000},
        {"Opus without its head",
         FourccSubtype(DWORD{0x704F}),
         WaveFormat(0x704F, 2, 48000, 0),
         0,
         0,
         "A_OPUS",
         48000.0f,
         2,
         0,
         {},
         0,
         80000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTypeFixture record(c.subtype, CodecGuid::FORMAT_WaveFormatEx, c.block,
                            CodecGuid::MEDIATYPE_Audio);
        CType attributes;
        // An attribute is set only for a nonzero value, so a row with 0 tests a type that lacks
        // it. That is how the record-only AC-3 row falls back to 44100 Hz and 2 channels, where
        // the row before it takes 48000 and 6 from the attributes.
        if (c.rate != 0) {
            attributes.p->SetUINT32(CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND, c.rate);
        }
        if (c.channels != 0) {
            attributes.p->SetUINT32(CodecGuid::MF_MT_AUDIO_NUM_CHANNELS, c.channels);
        }
        CMkvTrackEntry entry;
        // Starts as true, so the check below passes only if MapMediaType itself clears the flag
        // for audio.
        bool annexB = true;
        ASSERT_EQ(MapMediaType(record.m_type, entry, &annexB, attributes.p), S_OK);
        EXPECT_FALSE(annexB);
        // Track type 2 is audio in Matroska. The mapping keeps it both in the element to be
        // written and in the plain m_trackKind field, and the two have to agree.
        EXPECT_EQ(entry.m_trackType.m_value, 2u);
        EXPECT_EQ(entry.m_trackKind, 2);
        EXPECT_EQ(CodecIdOf(entry), c.codecId);
        // The flag and the value are checked separately: an element that is not set must also
        // still hold 0. Exact comparison of the floats is fine here, as 44100, 48000 and 96000 are
        // represented exactly.
        EXPECT_EQ(entry.m_audio.m_samplingFrequency.m_set, c.expectedRate != 0);
        EXPECT_EQ(entry.m_audio.m_samplingFrequency.m_value, c.expectedRate);
        EXPECT_EQ(entry.m_audio.m_channels.m_value, c.expectedChannels);
        EXPECT_EQ(entry.m_audio.m_bitDepth.m_set, c.bitDepth != 0);
        EXPECT_EQ(entry.m_audio.m_bitDepth.m_value, c.bitDepth);
        EXPECT_EQ(BytesOf(entry.m_codecPrivate), c.codecPrivate);
        // The delay depends on the Opus head, but the pre-roll does not. The row without a head
        // expects no CodecDelay and still a SeekPreRoll of 80000000 ns.
        EXPECT_EQ(entry.m_codecDelay.m_set, c.codecDelay != 0);
        EXPECT_EQ(entry.m_codecDelay.m_value, c.codecDelay);
        EXPECT_EQ(entry.m_seekPreRoll.m_set, c.seekPreRoll != 0);
        EXPECT_EQ(entry.m_seekPreRoll.m_value, c.seekPreRoll);
    }
}

// Builds the audio record for the two Dolby subtypes in two ways, through ConvertStreamType and
// directly through InitAudioRecordWithoutWaveTag, and requires identical format blocks. The record
// must then be enough for MapMediaType without any attributes.
TEST(AudioTypes, DolbySubtypesAreAcceptedAndGetARecordOfTheirOwn) {
    for (const GUID& subtype :
         {CodecGuid::MFAudioFormat_Dolby_AC3, CodecGuid::MFAudioFormat_Dolby_DDPlus}) {
        CType type;
        type.p->SetGUID(CodecGuid::MF_MT_MAJOR_TYPE, CodecGuid::MEDIATYPE_Audio);
        type.p->SetGUID(CodecGuid::MF_MT_SUBTYPE, subtype);
        type.p->SetUINT32(CodecGuid::MF_MT_AUDIO_NUM_CHANNELS, 6);
        type.p->SetUINT32(CodecGuid::MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        type.p->SetUINT32(CodecGuid::MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 80000);
        EXPECT_TRUE(IsAudioWithoutWaveTag(subtype));
        AM_MEDIA_TYPE converted;
        // The structure has to be initialised before the conversion fills it, because
        // MediaTypeFree later acts on whatever it holds.
        MediaTypeInit(&converted);
        // Starts as a failure code, so the S_OK expected below must have been written by the call.
        HRESULT conversion = E_UNEXPECTED;
        EXPECT_EQ(ConvertStreamType(type.p, &converted, &conversion), S_OK);
        EXPECT_EQ(conversion, S_OK);

        AM_MEDIA_TYPE record;
        MediaTypeInit(&record);
        ASSERT_EQ(InitAudioRecordWithoutWaveTag(type.p, &record), S_OK);
        // The stream sink's record is this one.
        EXPECT_EQ(Bytes(converted.pbFormat, converted.pbFormat + converted.cbFormat),
                  Bytes(record.pbFormat, record.pbFormat + record.cbFormat));
        // Freed only after the comparison above, which still reads its format block.
        MediaTypeFree(&converted);
        EXPECT_EQ(record.majortype, CodecGuid::MEDIATYPE_Audio);
        EXPECT_EQ(record.subtype, subtype);
        EXPECT_EQ(record.formattype, CodecGuid::FORMAT_WaveFormatEx);
        // AC-3 keeps DirectShow's tag 0x2000; E-AC-3 has none.
        const uint8_t tagHigh = subtype == CodecGuid::MFAudioFormat_Dolby_AC3 ? 0x20 : 0x00;
        // The 18 bytes in order: the tag, 6 channels, 0x0000BB80 = 48000 Hz, 0x00013880 = 80000
        // bytes per second, then zeros for block size, bits per sample and cbSize. The channels,
        // rate and byte rate are the three attributes set above.
        EXPECT_EQ(
            Bytes(record.pbFormat, record.pbFormat + record.cbFormat),
            (Bytes{0x00, tagHigh, 6, 0, 0x80, 0xBB, 0, 0, 0x80, 0x38, 0x01, 0, 0, 0, 0, 0, 0, 0}));
        CMkvTrackEntry entry;
        bool annexB = false;
        // No attributes are passed here, so the 6 channels checked next can only come from the
        // record.
        EXPECT_EQ(MapMediaType(record, entry, &annexB), S_OK);
        EXPECT_EQ(entry.m_audio.m_channels.m_value, 6u);
        MediaTypeFree(&record);
    }
    // Only those two.
    CType pcm;
    // Tag 1 is ordinary PCM. The refusal must leave the record without a format block, so there is
    // nothing to free afterwards.
    pcm.p->SetGUID(CodecGuid::MF_MT_SUBTYPE, FourccSubtype(DWORD{1}));
    AM_MEDIA_TYPE record;
    MediaTypeInit(&record);
    EXPECT_EQ(InitAudioRecordWithoutWaveTag(pcm.p, &record), E_INVALIDARG);
    EXPECT_EQ(record.pbFormat, nullptr);
    // The S/PDIF subtype is mapped to A_AC3 by MapMediaType, yet it does not belong to the
    // subtypes that need a record built for them.
    EXPECT_FALSE(IsAudioWithoutWaveTag(CodecGuid::MFAudioFormat_Dolby_AC3_SPDIF));
}

// The TOC byte holds the configuration in its top five bits, the stereo flag in the next and the
// frame count code in the lowest two. The length of a packet is its frame length times its frame
// count, counted in samples at 48 kHz.
TEST(OpusPackets, DurationFromTheTocByte) {
    struct Case {
        const char* name;
        Bytes packet;
        bool valid;
        uint32_t samples;
    };
    // 0x69 is 01101 0 01: configuration 13 with 20 ms frames, and code 1 for two frames, so 2 *
    // 960 = 1920 samples. With code 3 the low six bits of the second byte give the count: 0xC3 &
    // 0x3F = 3 frames, 2880 samples. Six frames reach the limit of 120 ms exactly, 5760 samples;
    // seven would be 6720 and are refused. Three frames of 60 ms break the same limit.
    const Case cases[] = {
        {"SILK 10 ms, one frame", {0x00, 0xAA}, true, 480},
        {"SILK 60 ms", {0x18}, true, 2880},
        {"hybrid 20 ms, two frames", {0x69, 0x00}, true, 1920},
        {"CELT 2.5 ms", {0x80}, true, 120},
        {"CELT 20 ms, two frames of any sizes", {0xFA, 0x01, 0xAA}, true, 1920},
        {"CELT 20 ms, code 3, six frames", {0xFB, 0x06}, true, 5760},
        {"code 3 with padding and VBR flags", {0xFB, 0xC3, 0x00}, true, 2880},
        // Not Opus.
        {"empty", {}, false, 0},
        {"code 3 without its count", {0xFB}, false, 0},
        {"code 3, no frames", {0xFB, 0x00}, false, 0},
        {"more than 120 ms", {0xFB, 0x07}, false, 0},
        {"SILK 60 ms, three frames", {0x1B, 0x03}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that AddressSanitizer sees a read past the packet.
        std::unique_ptr<BYTE[]> copy(new BYTE[c.packet.size() + 1]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of 0.
        if (!c.packet.empty()) {
            std::memcpy(copy.get(), c.packet.data(), c.packet.size());
        }
        uint32_t samples = 0;
        // The empty packet goes in as a null pointer with length 0 and has to be refused without
        // being read.
        EXPECT_EQ(GetOpusPacketSamples(c.packet.empty() ? nullptr : copy.get(),
                                       static_cast<DWORD>(c.packet.size()), &samples),
                  c.valid);
        if (c.valid) {
            EXPECT_EQ(samples, c.samples);
        }
        int64_t padding = -1;
        // The padding is derived from the packet's own length, so a packet whose TOC is refused
        // has no padding either and gives a stream data error. The sample duration of 100000 units
        // is 10 ms; the resulting padding is not checked in this test.
        EXPECT_EQ(GetOpusDiscardPadding(copy.get(), static_cast<DWORD>(c.packet.size()), 100000,
                                        &padding),
                  c.valid ? S_OK : MF_E_INVALID_STREAM_DATA);
    }
}

TEST(OpusPackets, DiscardPaddingIsWhatThePacketPlaysBeyondItsSample) {
    const Bytes twentyMs = {0xFC, 0x11}; // CELT 20 ms, one frame
    struct Case {
        LONGLONG duration; // 100-ns units
        int64_t padding;   // nanoseconds
    };
    // The first row worked through: 65000 units of 100 ns are 6500000 ns, the packet plays
    // 20000000 ns, and the difference of 13500000 ns is to be discarded. A duration of 1 unit
    // leaves 20000000 - 100 = 19999900 ns. The result never goes negative: a sample longer than
    // its packet gives 0.
    const Case cases[] = {
        {65000, 13500000}, // 312 of 960 samples: 648 dropped
        {200000, 0},       // the whole packet
        {250000, 0},       // longer than the packet
        {0, 0},            // no duration: nothing is known
        {-5, 0},
        {1, 19999900},
    };
    for (const Case& c : cases) {
        // Starts at -1, a value no row expects, so a call that returns S_OK without storing a
        // result fails, even in the rows that expect 0.
        int64_t padding = -1;
        ASSERT_EQ(GetOpusDiscardPadding(twentyMs.data(), 2, c.duration, &padding), S_OK);
        EXPECT_EQ(padding, c.padding) << c.duration;
    }
}

// A sequence header OBU of libaom (Main profile, level 0, 4:2:0 8-bit) and the record FFmpeg
// writes for it.
const Bytes kSequenceHeaderObu = {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x03,
                                  0x37, 0xF8, 0xE6, 0xD7, 0xC8, 0x02};
// Header 0x12 is OBU type 2 with the size flag set, and the size that follows is 0. A temporal
// delimiter has no payload.
const Bytes kTemporalDelimiter = {0x12, 0x00};
// Header 0x32 is OBU type 6, a frame, with a size field of 3. The three payload bytes are filler,
// since these tests only need an OBU to step over or stop at.
const Bytes kFrameObu = {0x32, 0x03, 0x10, 0x20, 0x30};
// The four bytes in front are the fixed part of av1C: marker and version 1, then profile 0 with
// level 0, then 0x0C for the two chroma subsampling flags of 4:2:0, then no presentation delay.
// The sequence header constant must stay defined above this one, since constants of one source
// file are initialised in the order of their definitions.
const Bytes kAv1Record = Cat({{0x81, 0x00, 0x0C, 0x00}, kSequenceHeaderObu});

// The OBU's payload bits (a bit string) as a sequence header OBU with its size field.
Bytes SequenceHeaderFromBits(const std::string& bits) {
    // The size is written as a single byte, which holds for payloads below 128 bytes. From 128 on
    // the top bit would mean that the size continues in the next byte.
    const Bytes payload = FromBits(bits);
    return Cat({{0x0A, static_cast<uint8_t>(payload.size())}, payload});
}

Bytes BuildRecord(const Bytes& input, HRESULT expected) {
    // An exact-size heap copy: AddressSanitizer sees any read past the input.
    std::unique_ptr<BYTE[]> copy(new BYTE[input.size()]);
    if (!input.empty()) {
        std::memcpy(copy.get(), input.data(), input.size());
    }
    CBuffer out;
    // Checks the result code here and returns the bytes, so a caller compares both with one call.
    // Where no record is built, the returned vector is expected to be empty.
    EXPECT_EQ(BuildAv1Config(input.empty() ? nullptr : copy.get(), input.size(), &out), expected);
    return BytesOf(out);
}

TEST(Av1Config, TheRecordFromTheSequenceHeader) {
    struct Case {
        const char* name;
        Bytes input;
        HRESULT result;
        Bytes record;
    };
    // Profile 2, level 13 (> 7: the tier is coded), tier 1, 12-bit 4:2:2, colour description
    // BT.2020 / PQ / BT.2020 NCL; reduced still picture header off, no timing info.
    const std::string profile2 = std::string("010") + "0" + "0" + "0" + "0" + "00000" + // header
                                 "000000000000" + "01101" + "1" + // operating point 0: tier 1
                                 "0111" + "0111" + "00000000" + "00000000" + "0" + // frame size
                                 "000" + "0000" + "0" + "1" + "0" + "0" + "000" +  // tools
                                 "1" + "1" + "0" + "1" + "00001001" + "00010000" + "00001001" +
                                 "0" + "1" + "0" + "0" + "0"; // range, 4:2:2, delta q, grain
    // Reduced still picture header, profile 1 (4:4:4 8-bit), level 5.
    const std::string still = std::string("001") + "1" + "1" + "00101" + "0011" + "0011" + "0000" +
                              "0000" + "000" + "000" + "0" + "0" + "1" + "0" + "0";
    // Header 0x08 is the sequence header type without the size flag, so the OBU runs to the end of
    // the input. The ten bytes behind it are the payload of kSequenceHeaderObu, and the stored
    // form must regain header 0x0A and the size 10.
    const Bytes noSize = {0x08, 0x00, 0x00, 0x00, 0x03, 0x37, 0xF8, 0xE6, 0xD7, 0xC8, 0x02};
    // For the profile 2 row, 0x4D is 010 01101, profile 2 and level 13, and 0xE8 is 1110 1000:
    // tier 1, high bit depth, 12 bits, not monochrome, subsampled horizontally only. In the still
    // picture row, 0x25 is 001 00101, profile 1 and level 5. An extension byte is dropped from the
    // stored OBU. A missing sequence header is S_FALSE, not an error; broken framing or a header
    // that ends too early is one.
    const Case cases[] = {
        {"a temporal unit", Cat({kTemporalDelimiter, kSequenceHeaderObu, kFrameObu}), S_OK,
         kAv1Record},
        {"the OBU alone", kSequenceHeaderObu, S_OK, kAv1Record},
        {"an av1C record", kAv1Record, S_OK, kAv1Record},
        // Stored with the size field it lacked.
        {"an OBU without its size field", noSize, S_OK, kAv1Record},
        {"with an extension header",
         Cat({{0x0E, 0x00}, Bytes(kSequenceHeaderObu.begin() + 1, kSequenceHeaderObu.end())}), S_OK,
         kAv1Record},
        {"profile 2, 12-bit 4:2:2, tier 1", SequenceHeaderFromBits(profile2), S_OK,
         Cat({{0x81, 0x4D, 0xE8, 0x00}, SequenceHeaderFromBits(profile2)})},
        {"reduced still picture, 4:4:4", SequenceHeaderFromBits(still), S_OK,
         Cat({{0x81, 0x25, 0x00, 0x00}, SequenceHeaderFromBits(still)})},
        {"no sequence header", Cat({kTemporalDelimiter, kFrameObu}), S_FALSE, {}},
        {"nothing", {}, S_FALSE, {}},
        // Malformed.
        {"size past the end", {0x0A, 0x0B, 0x00, 0x00}, MF_E_INVALID_STREAM_DATA, {}},
        {"size never ends", {0x12, 0x80, 0x80}, MF_E_INVALID_STREAM_DATA, {}},
        {"forbidden bit", {0x8A, 0x00}, MF_E_INVALID_STREAM_DATA, {}},
        {"extension byte missing", {0x0E}, MF_E_INVALID_STREAM_DATA, {}},
        {"sequence header cut short",
         Cat({{0x0A, 0x04}, Bytes(kSequenceHeaderObu.begin() + 2, kSequenceHeaderObu.begin() + 6)}),
         MF_E_INVALID_STREAM_DATA,
         {}},
        {"profile 3", {0x0A, 0x01, 0x60}, MF_E_INVALID_STREAM_DATA, {}},
        {"size above 32 bits", {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, MF_E_INVALID_STREAM_DATA, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(BuildRecord(c.input, c.result), c.record);
    }
}

TEST(Av1Config, DamagedInputNeverReadsOutsideIt) {
    // Every prefix and random damage of a temporal unit: a record, no record, or a refusal,
    // never a read past the bytes (checked by AddressSanitizer).
    const Bytes unit = Cat({kTemporalDelimiter, kSequenceHeaderObu, kFrameObu});
    // A fixed seed makes mt19937 give the same sequence on every run, so a failing input can be
    // reproduced.
    std::mt19937 random(14);
    for (size_t length = 0; length <= unit.size(); ++length) {
        // Round 0 keeps the prefix undamaged; the later rounds overwrite one byte at a random
        // place. The unit is 2 + 12 + 5 = 19 bytes long, so 20 lengths with 200 rounds make 4000
        // inputs.
        for (int round = 0; round < 200; ++round) {
            Bytes damaged(unit.begin(), unit.begin() + static_cast<long>(length));
            // The test on length also keeps the modulo below from dividing by zero for the empty
            // prefix.
            if (round > 0 && length > 0) {
                damaged[random() % length] = static_cast<uint8_t>(random());
            }
            std::unique_ptr<BYTE[]> copy(new BYTE[damaged.size() + 1]);
            if (!damaged.empty()) {
                std::memcpy(copy.get(), damaged.data(), damaged.size());
            }
            CBuffer out;
            const HRESULT hr = BuildAv1Config(copy.get(), damaged.size(), &out);
            EXPECT_TRUE(hr == S_OK || hr == S_FALSE || hr == MF_E_INVALID_STREAM_DATA);
            // Output and result code must agree: bytes are present exactly when the result is
            // S_OK, so neither a refusal nor a missing header leaves a partial record behind.
            EXPECT_EQ(out.GetLength() > 0, hr == S_OK);
        }
    }
}

// A block leaves out the temporal delimiters that open a temporal unit, and nothing else.
TEST(Av1Config, LeadingTemporalDelimitersAreFoundAndNothingMore) {
    // The result is a number of bytes, not of delimiters: two delimiters of header and size make
    // 4, and one with an extension byte makes 3. The scan stops at the first OBU that is something
    // else or cannot be delimited, and what was counted before it stands. A delimiter behind a
    // sequence header is therefore not counted.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        size_t delimiters;
    } cases[] = {
        {"one, then a frame", {0x12, 0x00, 0x32, 0x01, 0xAA}, 2},
        {"two", {0x12, 0x00, 0x12, 0x00, 0x32, 0x01, 0xAA}, 4},
        {"one with an extension byte", {0x16, 0x08, 0x00, 0x32, 0x01, 0xAA}, 3},
        {"none: a sequence header first", {0x0A, 0x01, 0x00, 0x12, 0x00}, 0},
        {"a delimiter only", {0x12, 0x00}, 0},
        {"a delimiter without its size field", {0x10, 0x32, 0x01, 0xAA}, 0},
        // Without a size field the second would run to the end: only the first is left out.
        {"one, then one without its size field", {0x12, 0x00, 0x10, 0x32, 0x01, 0xAA}, 2},
        {"a size that runs past the end", {0x12, 0x05, 0x32}, 0},
        {"the forbidden bit", {0x92, 0x00, 0x32, 0x01, 0xAA}, 0},
        {"empty", {}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            LeadingAv1TemporalDelimiters(c.data.empty() ? nullptr : c.data.data(), c.data.size()),
            c.delimiters)
            << c.name;
    }
}

// A sequence header can arrive in an attribute, behind the VIDEOINFOHEADER or inside an
// MPEG2VIDEOINFO, and each place must lead to the same record. When there is none, E_PENDING tells
// the caller to take the CodecPrivate from the first sample, which the end of this test does.
TEST(Av1Config, TheVideoTypeGivesTheRecordOrLeavesItToTheFirstSample) {
    struct Case {
        const char* name;
        GUID format;
        Bytes block;
        Bytes sequenceHeader; // MF_MT_MPEG_SEQUENCE_HEADER, empty: none
        HRESULT result;
        Bytes record;
    };
    // Offset 48 of a VIDEOINFOHEADER is biSize. Setting it to 40 + 12 declares the 12 OBU bytes as
    // part of the bitmap header, behind its 40 fixed bytes. The same header without those bytes is
    // the pending case.
    const Case cases[] = {
        {"sequence header attribute", CodecGuid::FORMAT_VideoInfo, VideoInfo().bytes,
         kSequenceHeaderObu, S_OK, kAv1Record},
        {"av1C in the attribute", CodecGuid::FORMAT_VideoInfo2, VideoInfo2().bytes, kAv1Record,
         S_OK, kAv1Record},
        {"OBUs behind the VIDEOINFOHEADER",
         CodecGuid::FORMAT_VideoInfo,
         VideoInfo(kSequenceHeaderObu).Put32(48, 40 + 12).bytes,
         {},
         S_OK,
         kAv1Record},
        {"in an MPEG2VIDEOINFO",
         CodecGuid::FORMAT_MPEG2Video,
         Mpeg2VideoInfo(kSequenceHeaderObu).bytes,
         {},
         S_OK,
         kAv1Record},
        {"none: from the first sample",
         CodecGuid::FORMAT_VideoInfo,
         VideoInfo().bytes,
         {},
         E_PENDING,
         {}},
        {"a damaged one",
         CodecGuid::FORMAT_VideoInfo,
         VideoInfo().bytes,
         {0x0A, 0x20, 0x00},
         MF_E_INVALID_STREAM_DATA,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTypeFixture record(CodecGuid::MFVideoFormat_AV1, c.format, c.block);
        CType attributes;
        if (!c.sequenceHeader.empty()) {
            attributes.p->SetBlob(CodecGuid::MF_MT_MPEG_SEQUENCE_HEADER, c.sequenceHeader.data(),
                                  static_cast<UINT32>(c.sequenceHeader.size()));
        }
        CMkvTrackEntry entry;
        bool annexB = true;
        // EXPECT lets the test go on after a failing row. The codec ID and the cleared Annex B
        // flag are required in every row, also when the result is E_PENDING or the header is
        // damaged.
        EXPECT_EQ(MapMediaType(record.m_type, entry, &annexB, attributes.p), c.result);
        EXPECT_EQ(CodecIdOf(entry), "V_AV1");
        EXPECT_FALSE(annexB);
        EXPECT_EQ(BytesOf(entry.m_codecPrivate), c.record);
        // E_PENDING is a failure code by its HRESULT, so SUCCEEDED does not cover it and it is
        // named here. The track is otherwise complete at that point, with its picture size filled
        // in; for a damaged header the size is not checked.
        if (SUCCEEDED(c.result) || c.result == E_PENDING) {
            EXPECT_EQ(entry.m_video.m_pixelWidth.m_value, static_cast<uint64_t>(kWidth));
            EXPECT_EQ(entry.m_video.m_pixelHeight.m_value, static_cast<uint64_t>(kHeight));
        }
    }

    // The first sample: a key frame's temporal unit holds the sequence header.
    EXPECT_TRUE(HasCodecPrivateFromSample(CodecGuid::MFVideoFormat_AV1));
    const Bytes key = Cat({kTemporalDelimiter, kSequenceHeaderObu, kFrameObu});
    CBuffer out;
    EXPECT_EQ(CodecPrivateFromFirstSample(CodecGuid::MFVideoFormat_AV1, key.data(),
                                          static_cast<DWORD>(key.size()), &out),
              S_OK);
    EXPECT_EQ(BytesOf(out), kAv1Record);
    // A unit of a delimiter and a frame has no sequence header. BuildAv1Config reports such input
    // as S_FALSE, but a first sample without a header leaves the track without its CodecPrivate,
    // so here it has to be an error.
    const Bytes delta = Cat({kTemporalDelimiter, kFrameObu});
    EXPECT_EQ(CodecPrivateFromFirstSample(CodecGuid::MFVideoFormat_AV1, delta.data(),
                                          static_cast<DWORD>(delta.size()), &out),
              MF_E_INVALIDMEDIATYPE);
}

// The attribute values and the Matroska values are different numberings, so the table pairs an
// input with its translated output. Primaries 9 happens to stay 9, while matrix 4 becomes 9 and
// transfer function 15 becomes 16.
TEST(Colour, AttributesBecomeTheColourElement) {
    struct Attribute {
        GUID key;
        UINT32 value;
    };
    struct Expected {
        uint64_t matrix, transfer, primaries, range, sitingHorz, sitingVert, maxCll, maxFall;
    };
    struct Case {
        const char* name;
        std::vector<Attribute> attributes;
        Expected expected; // 0: not written
    };
    using namespace CodecGuid;
    // For the siting, bit 0x4 decides the horizontal value and bit 0x2 the vertical one: 1 when
    // the bit is set, 2 when it is not. Thus 5 gives 1 and 2, 7 gives 1 and 1, and 8 gives 2 and
    // 2. A siting of 0 is unknown and writes neither element.
    const Case cases[] = {
        {"HDR10",
         {{MF_MT_YUV_MATRIX, 4},
          {MF_MT_TRANSFER_FUNCTION, 15},
          {MF_MT_VIDEO_PRIMARIES, 9},
          {MF_MT_VIDEO_NOMINAL_RANGE, 2},
          {MF_MT_VIDEO_CHROMA_SITING, 5},
          {MF_MT_MAX_LUMINANCE_LEVEL, 1000},
          {MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL, 400}},
         {9, 16, 9, 1, 1, 2, 1000, 400}},
        {"BT.709 full range, HLG, cosited",
         {{MF_MT_YUV_MATRIX, 1},
          {MF_MT_TRANSFER_FUNCTION, 16},
          {MF_MT_VIDEO_PRIMARIES, 2},
          {MF_MT_VIDEO_NOMINAL_RANGE, 1},
          {MF_MT_VIDEO_CHROMA_SITING, 7}},
         {1, 18, 1, 2, 1, 1, 0, 0}},
        {"BT.601 and its kin",
         {{MF_MT_YUV_MATRIX, 2},
          {MF_MT_TRANSFER_FUNCTION, 7},
          {MF_MT_VIDEO_PRIMARIES, 8},
          {MF_MT_VIDEO_CHROMA_SITING, 8}},
         {6, 13, 6, 0, 2, 2, 0, 0}},
        {"EBU 3213, SMPTE 240M, gamma 2.8",
         {{MF_MT_YUV_MATRIX, 3}, {MF_MT_TRANSFER_FUNCTION, 8}, {MF_MT_VIDEO_PRIMARIES, 7}},
         {7, 5, 22, 0, 0, 0, 0, 0}},
        // Values without a defined Matroska counterpart are left out.
        {"unknown and undefined values",
         {{MF_MT_YUV_MATRIX, 0},
          {MF_MT_TRANSFER_FUNCTION, 2},
          {MF_MT_VIDEO_PRIMARIES, 12},
          {MF_MT_VIDEO_NOMINAL_RANGE, 3},
          {MF_MT_VIDEO_CHROMA_SITING, 0},
          {MF_MT_MAX_LUMINANCE_LEVEL, 0}},
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"nothing", {}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // The siting is four flags; a value with any other bit set is no siting at all.
        {"every siting flag", {{MF_MT_VIDEO_CHROMA_SITING, 0x0F}}, {0, 0, 0, 0, 1, 1, 0, 0}},
        {"a siting past the flags", {{MF_MT_VIDEO_CHROMA_SITING, 0x10}}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"a siting of every bit but the top",
         {{MF_MT_VIDEO_CHROMA_SITING, 0x7FFFFFFF}},
         {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CType type;
        for (const Attribute& a : c.attributes) {
            type.p->SetUINT32(a.key, a.value);
        }
        CMkvColour colour;
        ApplyColourAttributes(type.p, colour);
        // Pairs each element with its expected value, so that one loop can check them all. A
        // failure message shows the element's Matroska ID in hexadecimal to tell which one it was.
        const std::pair<const CMkvUInt*, uint64_t> checks[] = {
            {&colour.m_matrixCoefficients, c.expected.matrix},
            {&colour.m_transferCharacteristics, c.expected.transfer},
            {&colour.m_primaries, c.expected.primaries},
            {&colour.m_range, c.expected.range},
            {&colour.m_chromaSitingHorz, c.expected.sitingHorz},
            {&colour.m_chromaSitingVert, c.expected.sitingVert},
            {&colour.m_maxCLL, c.expected.maxCll},
            {&colour.m_maxFALL, c.expected.maxFall}};
        for (const auto& [element, value] : checks) {
            // An expected 0 stands for an element that is not set and whose value is still 0, so a
            // value stored without its flag is noticed too.
            EXPECT_EQ(element->m_set, value != 0) << std::hex << element->m_id;
            EXPECT_EQ(element->m_value, value) << std::hex << element->m_id;
        }
        EXPECT_FALSE(colour.m_bitsPerChannel.m_set);
        // A colour element with nothing set is not written at all.
        const Expected& e = c.expected;
        // The vertical siting is not needed in this condition, because in these rows it is zero
        // exactly when the horizontal one is.
        const bool none = e.matrix == 0 && e.transfer == 0 && e.primaries == 0 && e.range == 0 &&
                          e.sitingHorz == 0 && e.maxCll == 0 && e.maxFall == 0;
        EXPECT_EQ(colour.GetSize(true) == 0, none);
    }
}

// MT_CUSTOM_VIDEO_PRIMARIES: eight little-endian floats.
Bytes Primaries(std::initializer_list<float> values) {
    Bytes bytes;
    for (float value : values) {
        // memcpy takes the bit pattern of the float without breaking the aliasing rules, and the
        // shifts then emit the low byte first whatever the byte order of the host. 1.0f is
        // 0x3F800000 and becomes 00 00 80 3F. Eight values make a blob of 32 bytes.
        uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof(bits));
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        }
    }
    return bytes;
}

TEST(Colour, TheMasteringDisplay) {
    // The order is x and y for red, green, blue and the white point, which the index of each value
    // checked below confirms: 0.68 is red x, 0.69 green y, 0.15 blue x and 0.329 white y.
    const Bytes p3d65 = Primaries({0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f});
    struct Case {
        const char* name;
        Bytes primaries; // empty: no attribute
        UINT32 maxLuminance, minLuminance;
        bool hasMin;
        bool chromaticities; // written
    };
    // A minimum luminance of 0 is a real value and has to be written, so hasMin says whether the
    // attribute exists; for the maximum, 0 means no attribute. The short blob has 28 of its 32
    // bytes.
    const Case cases[] = {
        {"whole", p3d65, 1000, 50, true, true},
        {"luminances only", {}, 4000, 0, true, false},
        {"a blob of the wrong size", Bytes(p3d65.begin(), p3d65.end() - 4), 0, 0, false, false},
        {"a chromaticity above 1",
         Primaries({0.68f, 0.32f, 0.265f, 1.5f, 0.15f, 0.06f, 0.3127f, 0.329f}), 0, 0, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CType type;
        if (!c.primaries.empty()) {
            type.p->SetBlob(CodecGuid::MF_MT_CUSTOM_VIDEO_PRIMARIES, c.primaries.data(),
                            static_cast<UINT32>(c.primaries.size()));
        }
        if (c.maxLuminance != 0) {
            type.p->SetUINT32(CodecGuid::MF_MT_MAX_MASTERING_LUMINANCE, c.maxLuminance);
        }
        if (c.hasMin) {
            type.p->SetUINT32(CodecGuid::MF_MT_MIN_MASTERING_LUMINANCE, c.minLuminance);
        }
        CMkvColour colour;
        ApplyColourAttributes(type.p, colour);
        const CMkvMasteringMetadata& m = colour.m_masteringMetadata;
        EXPECT_EQ(m.m_luminanceMax.m_set, c.maxLuminance != 0);
        EXPECT_FLOAT_EQ(m.m_luminanceMax.m_value, static_cast<float>(c.maxLuminance));
        EXPECT_EQ(m.m_luminanceMin.m_set, c.hasMin);
        // The minimum is in units of 0.0001 candela per square metre.
        EXPECT_FLOAT_EQ(m.m_luminanceMin.m_value, static_cast<float>(c.minLuminance) / 10000.0f);
        // The chromaticities are taken together or not at all. In the row with green y at 1.5, red
        // x and white y are valid by themselves and still must not be written.
        EXPECT_EQ(m.m_primaryRChromaticityX.m_set, c.chromaticities);
        EXPECT_EQ(m.m_whitePointChromaticityY.m_set, c.chromaticities);
        if (c.chromaticities) {
            EXPECT_FLOAT_EQ(m.m_primaryRChromaticityX.m_value, 0.68f);
            EXPECT_FLOAT_EQ(m.m_primaryGChromaticityY.m_value, 0.69f);
            EXPECT_FLOAT_EQ(m.m_primaryBChromaticityX.m_value, 0.15f);
            EXPECT_FLOAT_EQ(m.m_whitePointChromaticityY.m_value, 0.329f);
        }
        // A rejected blob must not leave an empty element behind: with no luminance either, the
        // mastering metadata has size 0.
        EXPECT_EQ(m.GetSize(true) == 0, !c.chromaticities && c.maxLuminance == 0 && !c.hasMin);
    }
}

TEST(Colour, EveryVideoTypeCarriesItsColour) {
    // The colour belongs to the track whatever the codec, pending CodecPrivate included.
    for (const GUID& subtype : {FourccSubtype("VP90"), CodecGuid::MFVideoFormat_AV1}) {
        CTypeFixture record(subtype, CodecGuid::FORMAT_VideoInfo, VideoInfo().bytes);
        CType attributes;
        attributes.p->SetUINT32(CodecGuid::MF_MT_VIDEO_PRIMARIES, 9);
        CMkvTrackEntry entry;
        bool annexB = false;
        const HRESULT hr = MapMediaType(record.m_type, entry, &annexB, attributes.p);
        // The AV1 type has no sequence header here, so its mapping may answer E_PENDING. The
        // colour must already be in the entry then, because it does not depend on the
        // CodecPrivate.
        EXPECT_TRUE(hr == S_OK || hr == E_PENDING);
        EXPECT_EQ(entry.m_video.m_colour.m_primaries.m_value, 9u);
    }
    // Without attributes the mapping is the one of the record alone.
    CTypeFixture record(FourccSubtype("VP90"), CodecGuid::FORMAT_VideoInfo, VideoInfo().bytes);
    CMkvTrackEntry entry;
    bool annexB = false;
    EXPECT_EQ(MapMediaType(record.m_type, entry, &annexB), S_OK);
    EXPECT_EQ(entry.m_video.m_colour.GetSize(true), 0u);
}

TEST(WebM, OnlyTheCodecsWebMAllows) {
    // The last three rows guard against a loose comparison: V_VP is only the beginning of an
    // allowed ID, A_OPUSX extends one, and an empty ID matches nothing. Of the two text formats
    // only WebVTT is allowed.
    const struct {
        const char* codecId;
        bool webm;
    } cases[] = {{"V_VP8", true},  {"V_VP9", true},        {"V_AV1", true},
                 {"A_OPUS", true}, {"A_VORBIS", true},     {"V_MPEG4/ISO/AVC", false},
                 {"A_AAC", false}, {"S_TEXT/UTF8", false}, {"S_TEXT/WEBVTT", true},
                 {"V_VP", false},  {"A_OPUSX", false},     {"", false}};
    for (const auto& c : cases) {
        CMkvTrackEntry entry;
        // Nothing but the codec ID is filled in, so the verdict has to rest on it alone.
        entry.m_codecID.SetText(c.codecId);
        EXPECT_EQ(IsWebmTrack(entry), c.webm) << c.codecId;
    }
}

} // namespace
