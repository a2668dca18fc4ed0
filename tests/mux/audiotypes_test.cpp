// Through the multiplexer's input: CompleteMediaType hands audio and subtitle records to
// their rules, and what the rules decide steers the first sample's intake.
#include "common/audioblocks.h"
#include "common/hex.h"

#include "codec/codecguids.h"
#include "mux/zrmkvmuxinputpin.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace audiotest;
using CodecGuid::FORMAT_WaveFormatEx;
using CodecGuid::MEDIATYPE_Audio;
using CodecGuid::SubtitleMajorType;
using CodecGuid::SubtitleSsaSubtype;
using CodecGuid::SubtitleUtf8Subtype;
using CodecGuid::VorbisInBandSubtype;
using CodecGuid::VorbisPlainFormat;

// A sample holding one frame at time 0, 26 ms long.
IMFSample* FrameSample(const Bytes& frame) {
    IMFSample* sample = nullptr;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    IMFMediaBuffer* buffer = nullptr;
    EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(frame.size()), &buffer), S_OK);
    BYTE* bytes = nullptr;
    EXPECT_EQ(buffer->Lock(&bytes, nullptr, nullptr), S_OK);
    std::memcpy(bytes, frame.data(), frame.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(frame.size()));
    sample->AddBuffer(buffer);
    buffer->Release();
    sample->SetSampleTime(0);
    sample->SetSampleDuration(261224);
    return sample;
}

// Through the input: CompleteMediaType hands audio and subtitle records to these rules, and
// their result decides whether the input takes samples.
TEST(InputPin, CompleteMediaTypeUsesTheAudioAndSubtitleRules) {
    struct Case {
        const char* name;
        GUID major, subtype, format;
        Bytes block;
        HRESULT hr;
        HRESULT intake; // of a first sample once started
        const char* codecID;
    };
    const Case cases[] = {
        {"AAC", MEDIATYPE_Audio, kAnySubtype, FORMAT_WaveFormatEx,
         Wfx(0x00FF, 2, 44100, 16, FromHex("1210")), S_OK, S_OK, "A_AAC"},
        {"in-band Vorbis", MEDIATYPE_Audio, VorbisInBandSubtype, VorbisPlainFormat,
         VorbisPlain(2, 44100), S_OK, S_OK, "A_VORBIS"},
        {"UTF-8 subtitles", SubtitleMajorType, SubtitleUtf8Subtype, GUID_NULL,
         SubtitleBlock(0, "eng", u"English"), S_OK, S_OK, "S_TEXT/UTF8"},
        {"cbSize past the block", MEDIATYPE_Audio, kAnySubtype, FORMAT_WaveFormatEx,
         WithCbSize(Wfx(0x0001, 2, 48000, 16), 4), E_UNEXPECTED, MF_E_INVALIDMEDIATYPE, nullptr},
        {"subtitle block too short", SubtitleMajorType, SubtitleSsaSubtype, GUID_NULL, Bytes(7, 0),
         E_UNEXPECTED, MF_E_INVALIDMEDIATYPE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecord record(c.major, c.subtype, c.format, c.block);
        CZRMkvMuxInputPin input;
        ASSERT_EQ(input.SetMediaType(&record.Type()), S_OK);
        EXPECT_EQ(input.CompleteMediaType(), c.hr);
        ASSERT_TRUE(input.m_trackEntry);
        if (c.codecID != nullptr) {
            EXPECT_EQ(CodecIdOf(*input.m_trackEntry), c.codecID);
        }
        // A type that cannot be written leaves a track whose every sample is refused.
        ASSERT_EQ(input.Start(1), S_OK);
        IMFSample* sample = FrameSample(FromHex("21 10 05"));
        EXPECT_EQ(input.Receive(sample, 0), c.intake);
        sample->Release();
    }
}

// MPEG audio whose type names no layer takes it from its first frame's header; a layer the
// type names stays.
TEST(InputPin, MpegAudioWithoutALayerTakesItFromTheFirstFrame) {
    const struct {
        const char* name;
        Bytes extra;
        Bytes frame;
        const char* codecID;
    } cases[] = {
        // FF FD: MPEG-1, layer 2; FF FB: layer 3; FF FF: layer 1.
        {"no layer field, layer 2 frame", {}, FromHex("FFFD9004 0000"), "A_MPEG/L2"},
        {"unknown layer field, layer 3 frame", Sequence(22, 0x10), FromHex("FFFB9004 0000"),
         "A_MPEG/L3"},
        {"no layer field, layer 1 frame", {}, FromHex("FFFF9004 0000"), "A_MPEG/L1"},
        {"no layer field, no frame header", {}, FromHex("00112233 4455"), "A_MPEG/L1"},
        {"layer 2 field, layer 3 frame", MpegExtra(2), FromHex("FFFB9004 0000"), "A_MPEG/L2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRecord record(MEDIATYPE_Audio, kAnySubtype, FORMAT_WaveFormatEx,
                       Wfx(0x0050, 2, 44100, 0, c.extra));
        CZRMkvMuxInputPin input;
        ASSERT_EQ(input.SetMediaType(&record.Type()), S_OK);
        ASSERT_EQ(input.CompleteMediaType(), S_OK);
        ASSERT_EQ(input.Start(1), S_OK);
        IMFSample* sample = FrameSample(c.frame);
        EXPECT_EQ(input.Receive(sample, 0), S_OK);
        sample->Release();
        EXPECT_EQ(CodecIdOf(*input.m_trackEntry), c.codecID);
        EXPECT_EQ(input.QueueCount(), 1u);
    }
}

} // namespace
