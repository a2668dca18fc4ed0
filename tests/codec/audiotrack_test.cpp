// The audio and subtitle rules: which CodecID, settings, name, language and CodecPrivate a
// media type record gives, and which records are refused. Every record's format block is an
// exact-size heap copy, so a read past cbFormat shows up under AddressSanitizer.
#include "common/audioblocks.h"
#include "common/minimkv.h"
#include "common/hex.h"

#include "codec/audiotrack.h"
#include "codec/codecguids.h"
#include "mkv/mkvmasters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace audiotest;
using CodecGuid::FORMAT_MPEG2Video;
using CodecGuid::FORMAT_None;
using CodecGuid::FORMAT_VideoInfo;
using CodecGuid::FORMAT_WaveFormatEx;
using CodecGuid::FourccSubtype;
using CodecGuid::MEDIASUBTYPE_Line21_BytePairs;
using CodecGuid::MEDIATYPE_Audio;
using CodecGuid::MEDIATYPE_AUXLine21Data;
using CodecGuid::MEDIATYPE_Text;
using CodecGuid::SubtitleAssSubtype;
using CodecGuid::SubtitleMajorType;
using CodecGuid::SubtitleSsaSubtype;
using CodecGuid::SubtitleUsfSubtype;
using CodecGuid::SubtitleUtf8Subtype;
using CodecGuid::SubtitleVobSubSubtype;
using CodecGuid::VorbisHeadersFormat;
using CodecGuid::VorbisInBandSubtype;
using CodecGuid::VorbisPlainFormat;

// There is no bounds check: `from + count` must not pass the end of `b`, or the iterators run
// outside the vector. Tests use it to cut a well-formed block short, as in the first 17 bytes of
// an 18-byte WAVEFORMATEX, so callers comparing results must check the length first.
Bytes Slice(const Bytes& b, size_t from, size_t count) {
    return Bytes(b.begin() + from, b.begin() + from + count);
}

// The VorbisHeadersFormat block: the fixed fields with the packet sizes as given, then the
// packets (whose real sizes may differ from the fields).
Bytes VorbisHeaders(uint32_t channels, uint32_t rate, uint32_t bits, const uint32_t sizes[3],
                    const Bytes& packets) {
    // The packets' real length sizes the block, not the sum of `sizes`. That lets a caller claim
    // more than is there, such as 10 + 10 + 11 = 31 bytes over 30 real ones.
    Bytes b(24 + packets.size()); // sized at once, as in Wfx
    // Six little-endian 32-bit fields fill bytes 0 to 23: channels, rate, bits per sample and the
    // three packet sizes. The packets therefore start at byte 24.
    PutLe32(b, 0, channels);
    PutLe32(b, 4, rate);
    PutLe32(b, 8, bits);
    PutLe32(b, 12, sizes[0]);
    PutLe32(b, 16, sizes[1]);
    PutLe32(b, 20, sizes[2]);
    std::copy(packets.begin(), packets.end(), b.begin() + 24);
    return b;
}

// An entry without CodecPrivate gives an empty result, which is why table rows can state "none" as
// `{}` and go through the same comparison as the others.
Bytes CodecPrivateOf(const CMkvTrackEntry& entry) {
    const CMkvByteArray& cp = entry.m_codecPrivate.m_data;
    return Bytes(cp.Data(), cp.Data() + cp.Length());
}

// No real bit depth is negative, so -1 can't collide with an expected value; this is also why the
// expected numbers are held as signed 64-bit and cast before they are compared.
constexpr int64_t kUnset = -1;

// One row: subtype, format type and block go into the record, the rest is what the mapped entry
// must hold. The major type is not a column because RuleTable passes MEDIATYPE_Audio for each row.
struct AudioCase {
    const char* name;
    GUID subtype;
    GUID format;
    Bytes block;
    const char* codecID;
    Bytes codecPrivate;
    double rate;
    int64_t channels;
    int64_t bitDepth; // kUnset: not written
};

// The 40-byte RealAudio block: a WAVEFORMATEX without extra bytes and 22 codec bytes.
Bytes CookBlock() {
    // The tail is appended after Wfx has built the 18-byte structure, so cbSize stays 0 and the 22
    // bytes lie outside the extra bytes: 18 + 22 = 40. A reader that trusted cbSize alone would
    // not find them.
    Bytes b = Wfx(0x2004, 2, 44100, 16);
    Bytes tail = Sequence(22, 0x40);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// 19 bytes long, so a WAVEFORMATEX around it takes 18 + 19 = 37 bytes. The malformed table relies
// on this length when it sets cbSize to 20, one more than the block holds.
const Bytes kOpusHead = FromHex("4F70757348656164 01 02 3801 80BB0000 0000 00");
// 12 bytes that follow the 18-byte WAVEFORMATEX, which puts whatever comes after them at offset
// 30. Appending `1190` makes cbSize 14 and places the config at bytes 30 and 31.
const Bytes kHeAacTail = FromHex("0000 FE00 0000 0000 00000000");

// Blocks kept in locals serve twice where the ACM rule applies: as the input and as the expected
// CodecPrivate, since that rule stores the whole block and not only its extra bytes.
std::vector<AudioCase> AudioCases() {
    // The extra part is 6 bytes plus a 16-byte GUID, 22 in all, giving a 40-byte block.
    // MEDIATYPE_Audio merely fills the place of the sub-format GUID; the row asks only that the 40
    // bytes come back unchanged.
    const Bytes ext6 = Wfx(0xFFFE, 6, 48000, 16,
                           Concat(FromHex("1000 3F000000"),
                                  Bytes(reinterpret_cast<const uint8_t*>(&MEDIATYPE_Audio),
                                        reinterpret_cast<const uint8_t*>(&MEDIATYPE_Audio) + 16)));
    const Bytes acm = Wfx(0x0161, 2, 44100, 16, Sequence(10, 0xA0));
    // Two extra bytes counted by cbSize, then ten that are not. The expected CodecPrivate is those
    // ten alone, so the mapping has to skip 18 + 2 = 20 bytes and not stop at the fixed 18.
    const Bytes ra144 = Concat(Wfx(0x0000, 1, 8000, 0, FromHex("0102")), Sequence(10, 0x70));
    // The two bytes are added outside cbSize, which stays 12. With 32 bytes the block is long
    // enough for the AAC rule, yet its config is not taken because cbSize does not cover it. The
    // next block is the same without them: 30 bytes, and it falls through to ACM.
    const Bytes heAac12 = Concat(Wfx(0x1610, 2, 48000, 16, kHeAacTail), FromHex("AAAA"));
    const Bytes heAac12Short = Wfx(0x1610, 2, 48000, 16, kHeAacTail);
    // 18 bytes with cbSize 0. This block is consistent in itself, so being too short for the AAC
    // rule leads to the ACM fallback and not to a refusal, unlike the blocks in MalformedCases.
    const Bytes aacShort = Wfx(0x00FF, 2, 44100, 16);
    // The format tag is matched before the subtype: ATRC with tag 0x2000 comes out as AC-3, while
    // COOK, whose tag is 0x2004, is recognised by its subtype. A change to the rule order shows up
    // in these rows.
    return {
        {"AAC 12 10", kAnySubtype, FORMAT_WaveFormatEx, Wfx(0x00FF, 2, 44100, 16, FromHex("1210")),
         "A_AAC", FromHex("1210"), 44100.0, 2, 16},
        {"AAC without bits per sample has no BitDepth", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x00FF, 2, 44100, 0, FromHex("1210")), "A_AAC", FromHex("1210"), 44100.0, 2, kUnset},
        {"AAC block shorter than 20 bytes ends as ACM", kAnySubtype, FORMAT_WaveFormatEx, aacShort,
         "A_MS/ACM", aacShort, 44100.0, 2, 16},
        {"HE-AAC cbSize 14: the config at 30 and 31", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x1610, 2, 48000, 16, Concat(kHeAacTail, FromHex("1190"))), "A_AAC", FromHex("1190"),
         48000.0, 2, 16},
        {"HE-AAC cbSize 12 in 32 bytes: no config",
         kAnySubtype,
         FORMAT_WaveFormatEx,
         heAac12,
         "A_AAC",
         {},
         48000.0,
         2,
         16},
        {"HE-AAC cbSize 12 in 30 bytes ends as ACM", kAnySubtype, FORMAT_WaveFormatEx, heAac12Short,
         "A_MS/ACM", heAac12Short, 48000.0, 2, 16},
        // MPEG1WAVEFORMAT's fwHeadLayer (1, 2, 4) names the layer; any other value leaves it
        // to the first frame, L1 until then.
        {"MPEG audio layer 1", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x0050, 2, 44100, 0, MpegExtra(1)), "A_MPEG/L1", MpegExtra(1), 44100.0, 2, kUnset},
        {"MPEG audio layer 2", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x0050, 2, 44100, 0, MpegExtra(2)), "A_MPEG/L2", MpegExtra(2), 44100.0, 2, kUnset},
        {"MPEG audio layer 3", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x0050, 2, 44100, 0, MpegExtra(4)), "A_MPEG/L3", MpegExtra(4), 44100.0, 2, kUnset},
        {"MPEG audio without a known layer", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x0050, 2, 44100, 0, Sequence(22, 0x10)), "A_MPEG/L1", Sequence(22, 0x10), 44100.0, 2,
         kUnset},
        {"MP3", kAnySubtype, FORMAT_WaveFormatEx, Wfx(0x0055, 1, 22050, 0, Sequence(12, 1)),
         "A_MPEG/L3", Sequence(12, 1), 22050.0, 1, kUnset},
        {"AC-3",
         kAnySubtype,
         FORMAT_WaveFormatEx,
         Wfx(0x2000, 6, 48000, 0),
         "A_AC3",
         {},
         48000.0,
         6,
         kUnset},
        {"DTS",
         kAnySubtype,
         FORMAT_WaveFormatEx,
         Wfx(0x2001, 6, 48000, 0),
         "A_DTS",
         {},
         48000.0,
         6,
         kUnset},
        {"TTA",
         kAnySubtype,
         FORMAT_WaveFormatEx,
         Wfx(0x77A1, 2, 44100, 24),
         "A_TTA1",
         {},
         44100.0,
         2,
         24},
        {"FLAC", kAnySubtype, FORMAT_WaveFormatEx, Wfx(0xF1AC, 2, 96000, 24, Sequence(42, 0x66)),
         "A_FLAC", Sequence(42, 0x66), 96000.0, 2, 24},
        {"Opus carries its OpusHead", kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x704F, 2, 48000, 0, kOpusHead), "A_OPUS", kOpusHead, 48000.0, 2, kUnset},
        {"COOK with its trailing 22 bytes", FourccSubtype("COOK"), FORMAT_WaveFormatEx, CookBlock(),
         "A_REAL/COOK", Sequence(22, 0x40), 44100.0, 2, 16},
        {"14_4 keeps what follows the extra bytes", FourccSubtype("14_4"), FORMAT_WaveFormatEx,
         ra144, "A_REAL/14_4", Sequence(10, 0x70), 8000.0, 1, kUnset},
        {"RealAudio without trailing bytes",
         FourccSubtype("SIPR"),
         FORMAT_WaveFormatEx,
         Wfx(0x0130, 1, 16000, 16, FromHex("0102")),
         "A_REAL/SIPR",
         {},
         16000.0,
         1,
         16},
        {"a tag row comes before the RealAudio row",
         FourccSubtype("ATRC"),
         FORMAT_WaveFormatEx,
         Wfx(0x2000, 2, 44100, 0),
         "A_AC3",
         {},
         44100.0,
         2,
         kUnset},
        {"PCM 16-bit stereo 48 kHz",
         kAnySubtype,
         FORMAT_WaveFormatEx,
         Wfx(0x0001, 2, 48000, 16),
         "A_PCM/INT/LIT",
         {},
         48000.0,
         2,
         16},
        {"tag 0x0161 as ACM with the whole block", kAnySubtype, FORMAT_WaveFormatEx, acm,
         "A_MS/ACM", acm, 44100.0, 2, 16},
        {"WAVEFORMATEXTENSIBLE as ACM", kAnySubtype, FORMAT_WaveFormatEx, ext6, "A_MS/ACM", ext6,
         48000.0, 6, 16},
        {"VorbisPlainFormat 44100",
         kAnySubtype,
         VorbisPlainFormat,
         VorbisPlain(2, 44100),
         "A_VORBIS",
         {},
         44100.0,
         2,
         kUnset},
        {"VorbisPlainFormat in-band subtype",
         VorbisInBandSubtype,
         VorbisPlainFormat,
         VorbisPlain(1, 48000),
         "A_VORBIS",
         {},
         48000.0,
         1,
         kUnset},
    };
}

// Looks at the element IDs actually written, not at the entry's fields, so it also catches an
// entry whose fields are right but whose Audio element is left out or joined by a Video element.
void ExpectAudioChildren(const CMkvTrackEntry& entry) {
    // The entry arrives as const, so the writing is done on a copy and the caller's entry stays as
    // the mapping left it.
    CMkvTrackEntry copy = entry;
    const std::vector<uint32_t> ids = ChildIds(WrittenBytes(copy));
    EXPECT_NE(std::find(ids.begin(), ids.end(), MkvId::Audio), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), MkvId::Video), ids.end());
}

TEST(AudioRules, RuleTable) {
    for (const AudioCase& c : AudioCases()) {
        SCOPED_TRACE(c.name);
        // Record and entry are made anew for each row, so a field set by an earlier row can't
        // satisfy a later one.
        CRecord record(MEDIATYPE_Audio, c.subtype, c.format, c.block);
        CMkvTrackEntry entry;
        // A failed ASSERT ends the whole test, so the rows after it are not run; the EXPECTs below
        // let the loop go on.
        ASSERT_EQ(MapAudioType(record.Type(), entry), S_OK);
        // 2 is Matroska's track type for audio; the subtitle tests expect 17.
        EXPECT_EQ(entry.m_trackType.m_value, 2u);
        EXPECT_EQ(CodecIdOf(entry), c.codecID);
        EXPECT_EQ(ToHex(CodecPrivateOf(entry)), ToHex(c.codecPrivate));
        EXPECT_EQ(entry.m_trackKind, 2);
        EXPECT_TRUE(entry.m_audio.m_samplingFrequency.m_set);
        // The expected rate is narrowed to float before an exact comparison. That works because
        // the rates in the table are whole numbers of at most 96000, which a float holds without
        // rounding.
        EXPECT_EQ(entry.m_audio.m_samplingFrequency.m_value, static_cast<float>(c.rate));
        EXPECT_EQ(entry.m_audio.m_channels.m_value, static_cast<uint64_t>(c.channels));
        // Checks presence in both directions: a block with zero bits per sample must leave
        // BitDepth unset, not write a 0.
        EXPECT_EQ(entry.m_audio.m_bitDepth.m_set, c.bitDepth != kUnset);
        if (c.bitDepth != kUnset) {
            EXPECT_EQ(entry.m_audio.m_bitDepth.m_value, static_cast<uint64_t>(c.bitDepth));
        }
        // From here on, fields that no audio rule in the table fills must still be unset or empty,
        // so a mapping that starts to guess a duration, a name or a language fails here.
        EXPECT_FALSE(entry.m_defaultDuration.m_set);
        EXPECT_FALSE(entry.m_audio.m_outputSamplingFrequency.m_set);
        EXPECT_TRUE(entry.m_audio.m_channelPositions.m_data.Empty());
        EXPECT_TRUE(entry.m_name.m_text.empty());
        EXPECT_TRUE(entry.m_language.m_text.empty());
        ExpectAudioChildren(entry);
    }
}

TEST(AudioRules, FormatTypesNoRuleTakes) {
    for (const GUID& format : {FORMAT_VideoInfo, FORMAT_None, GUID_NULL, FORMAT_MPEG2Video}) {
        // The block is a valid PCM WAVEFORMATEX, the same parameters that map successfully in the
        // rule table. Only the format type can cause the refusal, and there is no fallback to ACM
        // for it.
        CRecord record(MEDIATYPE_Audio, kAnySubtype, format, Wfx(0x0001, 2, 48000, 16));
        CMkvTrackEntry entry;
        EXPECT_EQ(MapAudioType(record.Type(), entry), E_UNEXPECTED);
    }
}

// The three packets back to back, each filled with its own byte.
Bytes VorbisPackets(const uint32_t sizes[3]) {
    Bytes b;
    for (int i = 0; i < 3; ++i) {
        // Fills are 0x11, 0x22 and 0x33, so packets that are swapped or shifted show in the hex
        // comparison. A size of 0 adds nothing.
        b.insert(b.end(), sizes[i], static_cast<uint8_t>(0x11 * (i + 1)));
    }
    return b;
}

// Expected layout: a byte holding the packet count minus one, the laced sizes of the first two
// packets, then all three packets. The third size is not stored, because it is what remains.
TEST(AudioRules, VorbisHeadersAreLacedIntoCodecPrivate) {
    struct Case {
        uint32_t sizes[3];
        const char* start; // the record's first bytes
        size_t length;
    };
    // Lacing writes a size as bytes of 255 plus a last byte below 255. 300 becomes FF 2D (255 +
    // 45), and 255 becomes FF 00, since the closing byte is needed even when it is 0. The first
    // row's length is 1 + 1 + 2 + 3330 = 3334; with three empty packets only the 3 leading bytes
    // remain.
    const Case cases[] = {
        {{30, 300, 3000}, "02 1E FF 2D", 3334},
        {{255, 1, 2}, "02 FF 00 01", 1 + 2 + 1 + 258},
        {{0, 0, 0}, "02 00 00", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        const Bytes packets = VorbisPackets(c.sizes);
        CRecord record(MEDIATYPE_Audio, kAnySubtype, VorbisHeadersFormat,
                       VorbisHeaders(2, 44100, 16, c.sizes, packets));
        CMkvTrackEntry entry;
        ASSERT_EQ(MapAudioType(record.Type(), entry), S_OK);
        EXPECT_EQ(CodecIdOf(entry), "A_VORBIS");
        EXPECT_EQ(entry.m_audio.m_samplingFrequency.m_value, 44100.0f);
        EXPECT_EQ(entry.m_audio.m_channels.m_value, 2u);
        EXPECT_EQ(entry.m_audio.m_bitDepth.m_value, 16u);
        const Bytes cp = CodecPrivateOf(entry);
        // Has to be an ASSERT: the slices below are unchecked, and a CodecPrivate shorter than
        // expected would send them outside the vector.
        ASSERT_EQ(cp.size(), c.length);
        const Bytes start = FromHex(c.start);
        EXPECT_EQ(ToHex(Slice(cp, 0, start.size())), ToHex(start));
        // The packets follow the laced sizes unchanged.
        EXPECT_EQ(ToHex(Slice(cp, cp.size() - packets.size(), packets.size())), ToHex(packets));
    }

    // No bits per sample: no BitDepth.
    const uint32_t sizes[3] = {1, 1, 1};
    // The bits field is 0 here, the counterpart to the 16 used in the loop above.
    CRecord record(MEDIATYPE_Audio, kAnySubtype, VorbisHeadersFormat,
                   VorbisHeaders(1, 8000, 0, sizes, VorbisPackets(sizes)));
    CMkvTrackEntry entry;
    ASSERT_EQ(MapAudioType(record.Type(), entry), S_OK);
    EXPECT_FALSE(entry.m_audio.m_bitDepth.m_set);
}

// Spelled as single characters so that no terminating NUL gets in; it is exactly 13 bytes, and the
// tests compare CodecPrivate byte for byte.
const Bytes kSsaHeader = Bytes({'[', 'S', 'c', 'r', 'i', 'p', 't', ' ', 'I', 'n', 'f', 'o', ']'});

// Unlike AudioCase, the major type is a column, because MapSubtitleType takes several of them. An
// empty language or track name means that its element must not be written.
struct SubtitleCase {
    const char* name;
    GUID major;
    GUID subtype;
    GUID format;
    Bytes block;
    const char* codecID;
    const char* language;
    std::u16string trackName;
    Bytes codecPrivate;
};

std::vector<SubtitleCase> SubtitleCases() {
    // The usual layout: the name field holds 256 characters, the codec data follows it.
    Bytes fixed = SubtitleBlock(8 + 512, "ger", u"Deutsch \u00DC", {});
    // The block so far ends after the name and its NUL: 8 + 18 + 2 = 28 bytes. Zero padding to 520
    // makes the appended header begin exactly at the offset stored in the block's first field.
    fixed.resize(8 + 512, 0);
    const Bytes ssa = Concat(fixed, kSsaHeader);
    // Fills the field completely and is stored without a NUL, so reading the name has to stop at
    // 256 characters and not only at a terminator.
    const std::u16string fullName(256, u'n');
    // Offsets count from the start of the block, whose fixed part is 8 bytes. `8 + 2` steps over
    // an empty name's NUL. 14 is 8 + 4 + 2, the very end of the block, which is valid and means no
    // codec data, just as offset 0 does.
    return {
        {"plain text", MEDIATYPE_Text, kAnySubtype, FORMAT_None, {}, "S_TEXT/ASCII", "", u"", {}},
        {"UTF-8 with offset 0: name and language, no CodecPrivate",
         SubtitleMajorType,
         SubtitleUtf8Subtype,
         GUID_NULL,
         SubtitleBlock(0, "eng", u"English"),
         "S_TEXT/UTF8",
         "eng",
         u"English",
         {}},
        {"SSA header from the offset to the end", SubtitleMajorType, SubtitleSsaSubtype,
         FORMAT_None, ssa, "S_TEXT/SSA", "ger", u"Deutsch \u00DC", kSsaHeader},
        {"ASS", SubtitleMajorType, SubtitleAssSubtype, GUID_NULL,
         SubtitleBlock(8 + 2, "jpn", u"", kSsaHeader), "S_TEXT/ASS", "jpn", u"", kSsaHeader},
        {"USF",
         SubtitleMajorType,
         SubtitleUsfSubtype,
         GUID_NULL,
         SubtitleBlock(0, "", u"usf"),
         "S_TEXT/USF",
         "",
         u"usf",
         {}},
        {"VobSub index header", SubtitleMajorType, SubtitleVobSubSubtype, GUID_NULL,
         SubtitleBlock(8 + 2, "fre", u"", Sequence(5, 0x30)), "S_VOBSUB", "fre", u"",
         Sequence(5, 0x30)},
        {"offset at the end of the block: no CodecPrivate",
         SubtitleMajorType,
         SubtitleUtf8Subtype,
         GUID_NULL,
         SubtitleBlock(14, "eng", u"ab"),
         "S_TEXT/UTF8",
         "eng",
         u"ab",
         {}},
        {"only the fixed part: no name",
         SubtitleMajorType,
         SubtitleUtf8Subtype,
         GUID_NULL,
         SubtitleBlock(0, "eng", u"", {}, false),
         "S_TEXT/UTF8",
         "eng",
         u"",
         {}},
        {"language filling its field",
         SubtitleMajorType,
         SubtitleUtf8Subtype,
         GUID_NULL,
         SubtitleBlock(0, "engl", u"x"),
         "S_TEXT/UTF8",
         "engl",
         u"x",
         {}},
        {"name filling its 256 characters",
         SubtitleMajorType,
         SubtitleUtf8Subtype,
         GUID_NULL,
         SubtitleBlock(0, "eng", fullName, {}, false),
         "S_TEXT/UTF8",
         "eng",
         fullName,
         {}},
        {"line 21 byte pairs",
         MEDIATYPE_AUXLine21Data,
         MEDIASUBTYPE_Line21_BytePairs,
         GUID_NULL,
         {},
         "S_LINE21",
         "",
         u"",
         {}},
    };
}

TEST(SubtitleRules, RuleTable) {
    for (const SubtitleCase& c : SubtitleCases()) {
        SCOPED_TRACE(c.name);
        CRecord record(c.major, c.subtype, c.format, c.block);
        CMkvTrackEntry entry;
        ASSERT_EQ(MapSubtitleType(record.Type(), entry), S_OK);
        EXPECT_EQ(entry.m_trackType.m_value, 17u);
        EXPECT_EQ(CodecIdOf(entry), c.codecID);
        EXPECT_EQ(entry.m_language.m_text, c.language);
        EXPECT_TRUE(entry.m_name.m_text == c.trackName);
        EXPECT_EQ(ToHex(CodecPrivateOf(entry)), ToHex(c.codecPrivate));

        // Neither Video nor Audio is written; Name and Language only when not empty.
        const std::vector<uint32_t> ids = ChildIds(WrittenBytes(entry));
        EXPECT_EQ(std::find(ids.begin(), ids.end(), MkvId::Audio), ids.end());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), MkvId::Video), ids.end());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), MkvId::Name) != ids.end(),
                  !c.trackName.empty());
        EXPECT_EQ(std::find(ids.begin(), ids.end(), MkvId::Language) != ids.end(),
                  std::string(c.language).size() > 0);
    }
}

TEST(SubtitleRules, TheNameIsWrittenAsUtf8) {
    CRecord record(SubtitleMajorType, SubtitleUtf8Subtype, GUID_NULL,
                   SubtitleBlock(0, "ger", u"\u00DCber \U0001F600"));
    CMkvTrackEntry entry;
    ASSERT_EQ(MapSubtitleType(record.Type(), entry), S_OK);
    // 536E is the Name element's ID and 8A its one-byte EBML size, 0x80 plus 10. The ten bytes are
    // C3 9C, three letters, a space and F0 9F 98 80: the surrogate pair in the block becomes a
    // single 4-byte sequence.
    EXPECT_EQ(ToHex(WrittenBytes(entry.m_name)),
              ToHex(Concat(FromHex("536E 8A"), FromHex("C39C 626572 20 F09F9880"))));
}

TEST(SubtitleRules, TypesNoRuleTakes) {
    struct Case {
        const char* name;
        GUID major, subtype, format;
    };
    // MEDIATYPE_Text is taken only with FORMAT_None, so both a WAVEFORMATEX format type and a null
    // one are refused. The other rows pair a major type with a subtype that has no rule.
    const Case cases[] = {
        {"text with a format block", MEDIATYPE_Text, kAnySubtype, FORMAT_WaveFormatEx},
        {"text with no format type", MEDIATYPE_Text, kAnySubtype, GUID_NULL},
        {"unknown subtitle subtype", SubtitleMajorType, kAnySubtype, GUID_NULL},
        {"line 21 of another subtype", MEDIATYPE_AUXLine21Data, SubtitleUtf8Subtype, GUID_NULL},
        {"not a subtitle major type", MEDIATYPE_Audio, SubtitleUtf8Subtype, GUID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same well-formed subtitle block goes into each record, so a refusal comes from the
        // types and not from the contents.
        CRecord record(c.major, c.subtype, c.format, SubtitleBlock(0, "eng", u"x"));
        CMkvTrackEntry entry;
        EXPECT_EQ(MapSubtitleType(record.Type(), entry), E_UNEXPECTED);
        // The track type is expected even after a refusal, so a failed call does not leave the
        // entry untouched and callers can't take it for a fresh one.
        EXPECT_EQ(entry.m_trackType.m_value, 17u);
    }
}

struct Malformed {
    const char* name;
    GUID major;
    GUID subtype;
    GUID format;
    Bytes block;
    // When true, the record states the block's size but carries no pointer to it, so a size check
    // alone does not protect the read.
    bool nullBlock;
};

std::vector<Malformed> MalformedCases() {
    // Claims 31 bytes where `packets30` holds 30, the smallest possible overrun.
    const uint32_t sumOneOver[3] = {10, 10, 11};
    // The true sum is 4294967297. Added up in 32 bits it would be 1, which fits easily into the 30
    // bytes present, so the sizes have to be summed in a wider type or checked one at a time.
    const uint32_t wraps[3] = {0xFFFFFFFFu, 2, 0};                // a 32-bit sum of 1
    const uint32_t wrapsTwice[3] = {0x80000000u, 0x80000000u, 4}; // a 32-bit sum of 4
    const Bytes packets30 = Sequence(30, 0);
    Bytes offsetPast = SubtitleBlock(0, "eng", u"x");
    // The block is 8 + 2 + 2 = 12 bytes, so the offset becomes 13. It is patched in afterwards
    // because it depends on the finished size; 12 itself would be accepted as an offset at the
    // end.
    PutLe32(offsetPast, 0, static_cast<uint32_t>(offsetPast.size() + 1));
    Bytes offsetHuge = SubtitleBlock(0, "eng", u"x");
    // Read as a signed 32-bit value this is -1, which would pass a signed comparison with the
    // block's size.
    PutLe32(offsetHuge, 0, 0xFFFFFFFFu);
    const GUID A = MEDIATYPE_Audio, S = SubtitleMajorType;
    // WithCbSize changes the claim and leaves the block's length alone: the Opus block has 37
    // bytes, but cbSize 20 asks for 38. Such blocks must be refused outright and not drop to the
    // ACM rule. In the name rows, a name that reaches the block's end with neither a NUL nor 256
    // characters counts as cut.
    return {
        {"no block", A, kAnySubtype, FORMAT_WaveFormatEx, {}, false},
        {"a size without a block", A, kAnySubtype, FORMAT_WaveFormatEx, Wfx(1, 2, 48000, 16), true},
        {"WAVEFORMATEX cut at 17 bytes", A, kAnySubtype, FORMAT_WaveFormatEx,
         Slice(Wfx(1, 2, 48000, 16), 0, 17), false},
        {"PCM whose cbSize passes the end", A, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(1, 2, 48000, 16), 2), false},
        {"AAC whose cbSize passes the end", A, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(0x00FF, 2, 44100, 16, FromHex("1210")), 100), false},
        {"HE-AAC whose cbSize passes the end", A, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(0x1610, 2, 48000, 16, Concat(kHeAacTail, FromHex("1190"))), 0xFFFF), false},
        {"Opus whose cbSize is one past the end", A, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(0x704F, 2, 48000, 0, kOpusHead), 20), false},
        {"COOK whose cbSize passes the end", A, FourccSubtype("COOK"), FORMAT_WaveFormatEx,
         WithCbSize(CookBlock(), 30), false},
        {"ACM whose cbSize passes the end", A, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(0x0161, 2, 44100, 16, Sequence(10, 0)), 11), false},
        {"VorbisPlainFormat of 7 bytes", A, kAnySubtype, VorbisPlainFormat,
         Slice(VorbisPlain(2, 44100), 0, 7), false},
        {"VorbisHeadersFormat of 23 bytes", A, kAnySubtype, VorbisHeadersFormat,
         Slice(VorbisHeaders(2, 44100, 16, sumOneOver, {}), 0, 23), false},
        {"Vorbis packets one byte longer than the block", A, kAnySubtype, VorbisHeadersFormat,
         VorbisHeaders(2, 44100, 16, sumOneOver, packets30), false},
        {"Vorbis sizes that wrap a 32-bit sum", A, kAnySubtype, VorbisHeadersFormat,
         VorbisHeaders(2, 44100, 16, wraps, packets30), false},
        {"Vorbis sizes that wrap twice", A, kAnySubtype, VorbisHeadersFormat,
         VorbisHeaders(2, 44100, 16, wrapsTwice, packets30), false},
        {"subtitle block of 7 bytes", S, SubtitleUtf8Subtype, GUID_NULL,
         Slice(SubtitleBlock(0, "eng", u""), 0, 7), false},
        {"subtitle without a block", S, SubtitleSsaSubtype, GUID_NULL, {}, false},
        {"subtitle size without a block", S, SubtitleSsaSubtype, GUID_NULL,
         SubtitleBlock(0, "eng", u"x"), true},
        {"subtitle offset one past the end", S, SubtitleSsaSubtype, GUID_NULL, offsetPast, false},
        {"subtitle offset far past the end", S, SubtitleAssSubtype, GUID_NULL, offsetHuge, false},
        {"name cut by the end of the block", S, SubtitleUtf8Subtype, GUID_NULL,
         SubtitleBlock(0, "eng", u"abc", {}, false), false},
        {"half a name character", S, SubtitleUtf8Subtype, GUID_NULL,
         Slice(SubtitleBlock(0, "eng", u"a"), 0, 9), false},
    };
}

TEST(MalformedFormatBlocks, AreRefusedWithoutReadingPastThem) {
    for (const Malformed& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        CRecord record(c.major, c.subtype, c.format, c.block, c.nullBlock);
        CMkvTrackEntry entry;
        // One table covers both mappings; the row's major type picks the function under test.
        const HRESULT hr = c.major == MEDIATYPE_Audio ? MapAudioType(record.Type(), entry)
                                                      : MapSubtitleType(record.Type(), entry);
        EXPECT_EQ(hr, E_UNEXPECTED);
        // A refusal must leave no partly copied CodecPrivate behind, whichever check turned the
        // block down.
        EXPECT_TRUE(entry.m_codecPrivate.m_data.Empty());
    }
}

// The counterpart of the table above: the same kinds of block with lengths that just fit, so a
// bounds check that is one byte too strict fails here.
TEST(MalformedFormatBlocks, BoundaryBlocksThatFitAreTaken) {
    // The packets end exactly at the end of the block.
    const uint32_t sizes[3] = {10, 10, 10};
    CRecord vorbis(MEDIATYPE_Audio, kAnySubtype, VorbisHeadersFormat,
                   VorbisHeaders(2, 44100, 16, sizes, VorbisPackets(sizes)));
    CMkvTrackEntry entry;
    EXPECT_EQ(MapAudioType(vorbis.Type(), entry), S_OK);
    // One count byte, one lacing byte for each of the first two sizes, and the 30 packet bytes:
    // 33.
    EXPECT_EQ(CodecPrivateOf(entry).size(), 1u + 1 + 1 + 30);

    // cbSize reaches exactly to the end.
    CRecord opus(MEDIATYPE_Audio, kAnySubtype, FORMAT_WaveFormatEx,
                 Wfx(0x704F, 2, 48000, 0, kOpusHead));
    // A second entry keeps the Vorbis result from standing in for the Opus one.
    CMkvTrackEntry opusEntry;
    EXPECT_EQ(MapAudioType(opus.Type(), opusEntry), S_OK);
    EXPECT_EQ(ToHex(CodecPrivateOf(opusEntry)), ToHex(kOpusHead));
}

} // namespace
