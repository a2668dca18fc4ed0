// A track's framing on its own: what it makes of a sample's bytes and what it reports of the
// block (kind, key, CodecPrivate found) and of the track.
#include "codec/codecguids.h"
#include "codec/framing.h"
#include "codec/startcodes.h"
#include "common/hex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Holds the frame as text, so a result stays valid after the sample it came from is gone.
struct Framed {
    HRESULT hr;
    FramedSample::Kind kind;
    std::string frame; // hex of the block's frame, empty without one
    bool key;
    bool codecPrivateFound;
};

// State that builds up over samples stays in framing and entry, so a test passes the same pair for
// one track.
Framed FrameOf(CCodecFraming& framing, CMkvTrackEntry& entry, const Bytes& sample,
               bool cleanPoint = true) {
    FramedSample out;
    const HRESULT hr =
        framing.Frame(sample.data(), static_cast<DWORD>(sample.size()), cleanPoint, entry, &out);
    std::string frame;
    // The framing just marks a payload that needs rewriting; the start codes are still in it until
    // this copy is made.
    if (out.kind == FramedSample::Kind::Block && out.rewriteStartCodes) {
        CMkvByteArray rewritten;
        CopyRewritingStartCodes(out.payload, out.payloadLength, &rewritten);
        frame = ToHex(rewritten.Data(), rewritten.Length());
    } else if (out.kind == FramedSample::Kind::Block) {
        frame = ToHex(out.payload, out.payloadLength);
    }
    return {hr, out.kind, frame, out.key, out.codecPrivateFound};
}

// Leaves the remaining fields at their defaults; tests that need adts, annexB or
// codecPrivatePending set them before building the framing.
FramingChoice Choice(const GUID& major, const GUID& subtype) {
    FramingChoice choice;
    choice.majortype = major;
    choice.subtype = subtype;
    return choice;
}

std::string CodecPrivateOf(const CMkvTrackEntry& entry) {
    return ToHex(entry.m_codecPrivate.m_data.Data(), entry.m_codecPrivate.m_data.Length());
}

TEST(CodecFraming, AdtsHeadersAreLeftOutAndTheFirstGivesTheConfig) {
    FramingChoice choice = Choice(CodecGuid::MEDIATYPE_Audio, CodecGuid::FourccSubtype(0x1610));
    choice.adts = true;
    choice.codecPrivatePending = true;
    CCodecFraming framing(choice);
    CMkvTrackEntry entry;
    // AAC LC, 48 kHz, 2 channels, a 10-byte frame without CRC.
    const Bytes frame = FromHex("FF F1 4C 80 01 5F FC AA BB CC");
    // Sent without the clean point flag to show that audio is a key frame regardless.
    Framed first = FrameOf(framing, entry, frame, false);
    EXPECT_EQ(S_OK, first.hr);
    EXPECT_EQ(FramedSample::Kind::Block, first.kind);
    EXPECT_EQ("AA BB CC", first.frame);
    EXPECT_TRUE(first.key); // audio: every frame
    EXPECT_TRUE(first.codecPrivateFound);
    // Object type 2 in 5 bits, rate index 3 in 4 and 2 channels in 4 make 00010 0011 0010, padded
    // with zeros to 11 90.
    EXPECT_EQ("11 90", CodecPrivateOf(entry));

    Framed second = FrameOf(framing, entry, frame);
    EXPECT_EQ("AA BB CC", second.frame);
    EXPECT_FALSE(second.codecPrivateFound);

    // A frame of nothing but its header makes no block.
    Framed headerOnly = FrameOf(framing, entry, FromHex("FF F1 4C 80 00 FF FC"));
    EXPECT_EQ(S_OK, headerOnly.hr);
    EXPECT_EQ(FramedSample::Kind::Empty, headerOnly.kind);
    EXPECT_EQ("", headerOnly.frame);

    // A frame that is not ADTS is refused; the track stays usable.
    EXPECT_FALSE(SUCCEEDED(FrameOf(framing, entry, FromHex("01 02 03")).hr));
    EXPECT_TRUE(framing.Usable());
}

// With channel configuration 0 the header cannot say how many channels there are, so no config can
// be made. The refusal sticks: the good frame sent afterwards fails too. In the test above a bad
// frame does no such harm, as it arrives once the config is known.
TEST(CodecFraming, AdtsWithoutChannelsInItsHeaderMakesThePendingTrackUnusable) {
    FramingChoice choice = Choice(CodecGuid::MEDIATYPE_Audio, CodecGuid::FourccSubtype(0x1610));
    choice.adts = true;
    choice.codecPrivatePending = true;
    CCodecFraming framing(choice);
    CMkvTrackEntry entry;
    const Bytes noChannels = FromHex("FF F1 4C 00 01 5F FC AA BB CC"); // channel config 0
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, FrameOf(framing, entry, noChannels).hr);
    EXPECT_FALSE(framing.Usable());
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE,
              FrameOf(framing, entry, FromHex("FF F1 4C 80 01 5F FC AA BB CC")).hr);
}

TEST(CodecFraming, Av1TemporalDelimitersOpeningAFrameAreLeftOut) {
    CCodecFraming framing(Choice(CodecGuid::MEDIATYPE_Video, CodecGuid::MFVideoFormat_AV1));
    CMkvTrackEntry entry;
    // 12 00 is a temporal delimiter with an explicit size of 0. Both go, and the unit 32 01 AB
    // keeps its own size byte.
    Framed frame = FrameOf(framing, entry, FromHex("12 00 12 00 32 01 AB"), false);
    EXPECT_EQ(S_OK, frame.hr);
    EXPECT_EQ(FramedSample::Kind::Block, frame.kind);
    EXPECT_EQ("32 01 AB", frame.frame);
    EXPECT_FALSE(frame.key); // video that says it depends on another frame
    // A sample of nothing but a delimiter keeps it: a block is never left empty.
    EXPECT_EQ("12 00", FrameOf(framing, entry, FromHex("12 00")).frame);
}

TEST(CodecFraming, AnnexBStartCodesBecomeLengthsOnlyWhenTheTypeSaysSo) {
    const Bytes unit = FromHex("00 00 00 01 65 88 00 00 01 41 9A");
    FramingChoice choice = Choice(CodecGuid::MEDIATYPE_Video, CodecGuid::MFVideoFormat_H264);
    CCodecFraming lengths(choice);
    CMkvTrackEntry entry;
    // Without annexB the bytes pass through although they look like start codes, because 00 00 00
    // 01 is also a valid 4-byte length.
    EXPECT_EQ("00 00 00 01 65 88 00 00 01 41 9A", FrameOf(lengths, entry, unit).frame);

    choice.annexB = true;
    CCodecFraming annexB(choice);
    Framed rewritten = FrameOf(annexB, entry, unit);
    // A 4-byte and a 3-byte start code both become 4-byte lengths, so 11 bytes grow to 12.
    EXPECT_EQ("00 00 00 02 65 88 00 00 00 02 41 9A", rewritten.frame);
    EXPECT_TRUE(rewritten.key);
}

TEST(CodecFraming, VorbisHeaderPacketsAreGatheredIntoCodecPrivateAgainForEachFile) {
    CCodecFraming framing(Choice(CodecGuid::MEDIATYPE_Audio, CodecGuid::VorbisInBandSubtype));
    CMkvTrackEntry entry;
    for (int file = 0; file < 2; ++file) {
        SCOPED_TRACE(file);
        // A different fill per file shows that the second CodecPrivate replaces the first.
        const uint8_t fill = static_cast<uint8_t>(file + 1);
        Framed p1 = FrameOf(framing, entry, Bytes(2, fill));
        Framed p2 = FrameOf(framing, entry, Bytes(3, fill));
        Framed p3 = FrameOf(framing, entry, Bytes(1, fill));
        for (const Framed* packet : {&p1, &p2, &p3}) {
            EXPECT_EQ(S_OK, packet->hr);
            EXPECT_EQ(FramedSample::Kind::HeaderPacket, packet->kind);
        }
        EXPECT_FALSE(p2.codecPrivateFound);
        EXPECT_TRUE(p3.codecPrivateFound);
        // Xiph lacing of the first two sizes, then the three packets.
        const std::string f = file == 0 ? "01" : "02";
        // The leading 02 is the packet count less one, then come sizes 2 and 3; the third size
        // follows from the total length.
        EXPECT_EQ("02 02 03 " + f + " " + f + " " + f + " " + f + " " + f + " " + f,
                  CodecPrivateOf(entry));
        Framed audio = FrameOf(framing, entry, FromHex("77"));
        EXPECT_EQ(FramedSample::Kind::Block, audio.kind);
        EXPECT_EQ("77", audio.frame);
        // Without this the next file's header packets would count as audio, as 77 just did.
        framing.Restart();
    }
}

TEST(CodecFraming, APendingTrackWhoseFirstSampleHasNoRecordIsUnusable) {
    FramingChoice choice = Choice(CodecGuid::MEDIATYPE_Video, CodecGuid::MFVideoFormat_H264);
    choice.annexB = true;
    choice.codecPrivatePending = true;
    CCodecFraming framing(choice);
    CMkvTrackEntry entry;
    EXPECT_TRUE(framing.Usable());
    // The sample holds one slice unit and no parameter sets, so there is nothing to build the
    // record from, and the track does not wait for a later sample.
    EXPECT_EQ(MF_E_INVALIDMEDIATYPE, FrameOf(framing, entry, FromHex("00 00 00 01 65 88")).hr);
    EXPECT_FALSE(framing.Usable());
}

} // namespace
