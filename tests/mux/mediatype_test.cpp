// Media type acceptance and the track setup common to all tracks, through the multiplexer's
// input: the verdict it gives a media type, and what CompleteMediaType builds from a record.
#include "common/hex.h"
#include "common/videoblocks.h"

#include "codec/codecguids.h"
#include "mux/zrmkvmuxinputpin.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

using namespace videotest;
using CodecGuid::FourccSubtype;

// Owns one media type reference from creation to the end of its scope. The loop below makes a new
// one per case, so an attribute set for one row can't leak into the next row's verdict.
struct TypePtr {
    IMFMediaType* p = nullptr;
    TypePtr() { EXPECT_EQ(MFCreateMediaType(&p), S_OK); }
    ~TypePtr() { p->Release(); }
};

// Rows pair a type with the HRESULT CheckMediaType must return. Several differ in one property so
// that a changed result points to the rule behind it: H264 passes in a VIDEOINFOHEADER but h264
// does not, and the ISO avc1 subtype passes in a VIDEOINFOHEADER but not in a VIDEOINFOHEADER2.
TEST(CheckMediaType, AcceptanceRules) {
    const GUID vi = CodecGuid::FORMAT_VideoInfo;
    const GUID vi2 = CodecGuid::FORMAT_VideoInfo2;
    const GUID mpeg2 = CodecGuid::FORMAT_MPEG2Video;
    const GUID none = CodecGuid::FORMAT_None;
    const GUID video = CodecGuid::MEDIATYPE_Video;
    const GUID audio = CodecGuid::MEDIATYPE_Audio;
    // Matches none of the formats named above, so a row using it shows whether the format type
    // matters: RV10 and HEVC still pass, while audio fails with MF_E_INVALIDMEDIATYPE.
    const GUID unknownFormat = {0xabcdef01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
    // FOURCC subtypes share the tail 0000-0010-8000-00AA00389B71 and differ in the first field.
    // This GUID has another tail, so it does not have the FOURCC form; one row also uses it as an
    // unknown major type.
    const GUID nonFourcc = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* name;
        GUID major;
        GUID subtype;
        GUID amFormat; // MF_MT_AM_FORMAT_TYPE; GUID_NULL leaves it out
        HRESULT result;
    };
    // The ABCD rows mark out what happens to an unknown FOURCC: VIDEOINFOHEADER, VIDEOINFOHEADER2
    // and MPEG2VIDEOINFO are enough to accept it, FORMAT_None and MPEG1VIDEOINFO are not. A
    // VIDEOINFOHEADER with a subtype outside the FOURCC form is refused, so the format alone does
    // not decide.
    const Case cases[] = {
        {"RV10 whatever the format", video, FourccSubtype("RV10"), unknownFormat, S_OK},
        {"VP90 without a format type", video, FourccSubtype("VP90"), GUID_NULL, S_OK},
        {"ZTHO", video, FourccSubtype("ZTHO"), none, S_OK},
        {"ZRP2", video, FourccSubtype("ZRP2"), unknownFormat, S_OK},
        {"MPEG-2", video, CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO, unknownFormat, S_OK},
        {"MPEG-1", video, CodecGuid::MEDIASUBTYPE_MPEG1Payload, none, S_OK},
        {"H264 in an MPEG2VIDEOINFO", video, FourccSubtype("H264"), mpeg2, S_OK},
        {"H264 converted as Media Foundation chooses", video, FourccSubtype("H264"), GUID_NULL,
         S_OK},
        {"H264 in a VIDEOINFOHEADER", video, FourccSubtype("H264"), vi, S_OK},
        // HEVC is converted to an MPEG2VIDEOINFO whatever the type says.
        {"HEVC asking for another format", video, FourccSubtype("HEVC"), unknownFormat, S_OK},
        {"AVC1 in an MPEG2VIDEOINFO", video, FourccSubtype("AVC1"), mpeg2, S_OK},
        {"avc1 in a VIDEOINFOHEADER", video, FourccSubtype("avc1"), vi, S_OK},
        {"ISO avc1 in a VIDEOINFOHEADER", video, CodecGuid::Avc1IsoSubtype, vi, S_OK},
        {"ISO avc1 in a VIDEOINFOHEADER2", video, CodecGuid::Avc1IsoSubtype, vi2, E_FAIL},
        {"h264 in a VIDEOINFOHEADER", video, FourccSubtype("h264"), vi, E_FAIL},
        {"Z264 in an MPEG2VIDEOINFO", video, FourccSubtype("Z264"), mpeg2, E_FAIL},
        {"unknown FOURCC in a VIDEOINFOHEADER", video, FourccSubtype("ABCD"), vi, S_OK},
        {"unknown FOURCC in a VIDEOINFOHEADER2", video, FourccSubtype("ABCD"), vi2, S_OK},
        {"unknown FOURCC in an MPEG2VIDEOINFO", video, FourccSubtype("ABCD"), mpeg2, S_OK},
        {"unknown FOURCC without a video format", video, FourccSubtype("ABCD"), none, E_FAIL},
        {"unknown FOURCC in an MPEG1VIDEOINFO", video, FourccSubtype("ABCD"),
         CodecGuid::FORMAT_MPEGVideo, E_FAIL},
        {"video subtype without the FOURCC form", video, nonFourcc, vi, E_FAIL},
        {"PCM audio", audio, MFAudioFormat_PCM, GUID_NULL, S_OK},
        {"PCM audio declared as a wave format", audio, MFAudioFormat_PCM,
         CodecGuid::FORMAT_WaveFormatEx, S_OK},
        {"Vorbis headers", audio, CodecGuid::VorbisInBandSubtype, CodecGuid::VorbisHeadersFormat,
         S_OK},
        {"plain Vorbis", audio, CodecGuid::VorbisInBandSubtype, CodecGuid::VorbisPlainFormat, S_OK},
        {"audio that is no wave format", audio, CodecGuid::VorbisInBandSubtype, unknownFormat,
         MF_E_INVALIDMEDIATYPE},
        {"text without a format", CodecGuid::MEDIATYPE_Text, GUID_NULL, GUID_NULL, S_OK},
        {"text with FORMAT_None", CodecGuid::MEDIATYPE_Text, GUID_NULL, none, S_OK},
        {"text with a format", CodecGuid::MEDIATYPE_Text, GUID_NULL, vi, E_FAIL},
        {"subtitles of any subtype", CodecGuid::SubtitleMajorType, nonFourcc, unknownFormat, S_OK},
        {"line 21 of any subtype", CodecGuid::MEDIATYPE_AUXLine21Data, nonFourcc, GUID_NULL, S_OK},
        {"another major type", nonFourcc, FourccSubtype("VP80"), vi, E_FAIL},
    };
    // One input serves the whole table: a verdict must depend on the type passed in, not on the
    // types checked before it.
    CZRMkvMuxInputPin input;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TypePtr type;
        type.p->SetGUID(MF_MT_MAJOR_TYPE, c.major);
        type.p->SetGUID(MF_MT_SUBTYPE, c.subtype);
        // A missing format type and FORMAT_None are different inputs. GUID_NULL is therefore not
        // stored here, whereas a GUID_NULL subtype, as in the text rows, is stored as it is.
        if (c.amFormat != GUID_NULL) {
            type.p->SetGUID(MF_MT_AM_FORMAT_TYPE, c.amFormat);
        }
        // Rows that are not audio get a frame size, text and subtitles included, and their
        // expected results hold in spite of it.
        if (c.major == audio) {
            type.p->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
            type.p->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 44100);
            type.p->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        } else {
            MFSetAttributeSize(type.p, MF_MT_FRAME_SIZE, 320, 240);
        }
        EXPECT_EQ(input.CheckMediaType(type.p), c.result);
    }

    // The failures of the attribute reads are returned as they are.
    TypePtr bare;
    EXPECT_EQ(input.CheckMediaType(bare.p), MF_E_ATTRIBUTENOTFOUND);
    // The subtype is still missing, so the code stays the same although the major type can now be
    // read.
    bare.p->SetGUID(MF_MT_MAJOR_TYPE, video);
    EXPECT_EQ(input.CheckMediaType(bare.p), MF_E_ATTRIBUTENOTFOUND);
    // The subtype is now present but holds a UINT32, so reading it as a GUID fails with a
    // different code from that of a missing attribute.
    bare.p->SetUINT32(MF_MT_SUBTYPE, 5);
    EXPECT_EQ(input.CheckMediaType(bare.p), MF_E_INVALIDTYPE);
    EXPECT_EQ(input.CheckMediaType(nullptr), E_POINTER);
}

// Sets a type on the input as the stream sink does and runs the mapping.
HRESULT Complete(CZRMkvMuxInputPin& input, REFGUID major, REFGUID subtype, REFGUID format,
                 const Bytes& block) {
    // The fixture takes the major type last, unlike this function. It lives until the return, so
    // the type and its format block are still there while CompleteMediaType runs.
    CTypeFixture fixture(subtype, format, block, major);
    // Setting the type must succeed even for types the mapping refuses; the refusal comes from
    // CompleteMediaType and is what the caller checks.
    EXPECT_EQ(input.SetMediaType(&fixture.m_type), S_OK);
    return input.CompleteMediaType();
}

// An H.264 access unit in Annex B form: SPS, PPS and a slice.
const Bytes kAccessUnit =
    FromHex("00 00 00 01 67 64 00 1F AC D9 40 50 05 BB 01 10 00 00 03 00 10 00 00 03 03 20 F1 83 "
            "19 60 00 00 00 01 68 EB E3 CB 22 C0 00 00 01 65 88 84 00 33 FF");

// What a started input does with kAccessUnit as its first sample: the result, and the frame
// it queued (hex, empty for none). The input is reset afterwards.
std::pair<HRESULT, std::string> FirstSampleIntake(CZRMkvMuxInputPin& input) {
    // Start must succeed even after a failed mapping. The failure shows up in Receive, which is
    // why that result is returned instead of being expected to be S_OK here.
    EXPECT_EQ(input.Start(1), S_OK);
    IMFSample* sample = nullptr;
    EXPECT_EQ(MFCreateSample(&sample), S_OK);
    IMFMediaBuffer* buffer = nullptr;
    EXPECT_EQ(MFCreateMemoryBuffer(static_cast<DWORD>(kAccessUnit.size()), &buffer), S_OK);
    BYTE* bytes = nullptr;
    EXPECT_EQ(buffer->Lock(&bytes, nullptr, nullptr), S_OK);
    std::copy(kAccessUnit.begin(), kAccessUnit.end(), bytes);
    buffer->Unlock();
    // A new memory buffer has a current length of 0, so without this the sample would count as
    // empty.
    buffer->SetCurrentLength(static_cast<DWORD>(kAccessUnit.size()));
    sample->AddBuffer(buffer);
    buffer->Release();
    sample->SetSampleTime(0);
    sample->SetSampleDuration(400000);
    const HRESULT hr = input.Receive(sample, 0);
    sample->Release();
    std::string frame;
    // The frame is copied out as text before Reset, because Front refers to a block inside the
    // input's queue. A refused sample leaves the queue empty and the string too.
    if (input.QueueCount() == 1) {
        const CBlockPayload& data = input.Front().m_payload;
        frame = ToHex(data.Data(), data.Length());
    }
    // Callers read m_trackEntry after this function returns, so Reset has to leave the entry in
    // place.
    input.Reset();
    return {hr, frame};
}

// One input goes through four types in turn, so that state left over from one mapping would show
// in the next.
TEST(CompleteMediaType, CommonValuesAndTheCodecPrivateState) {
    CZRMkvMuxInputPin input;
    // Set before the mapping runs, which has to carry it into the new entry.
    input.m_trackNumber = 3;

    // Complete at once: state 2, a fresh entry with the common values.
    ASSERT_EQ(Complete(input, CodecGuid::MEDIATYPE_Video, FourccSubtype("VP80"),
                       CodecGuid::FORMAT_VideoInfo, VideoInfo().bytes),
              S_OK);
    ASSERT_TRUE(input.m_trackEntry);
    const CMkvTrackEntry& first = *input.m_trackEntry;
    EXPECT_EQ(first.m_trackNumber.m_value, 3u);
    EXPECT_TRUE(first.m_trackNumber.m_set);
    // The value is not predictable, so the check is that it is not 0, which Matroska does not
    // allow as a TrackUID.
    EXPECT_NE(first.m_trackUID.m_value, 0u);
    // MinCache and MaxCache are in no DocTypeVersion.
    EXPECT_FALSE(first.m_minCache.m_set);
    EXPECT_FALSE(first.m_maxCache.m_set);
    EXPECT_EQ(first.m_trackType.m_value, 1u);
    EXPECT_FALSE(first.m_flagEnabled.m_set);
    EXPECT_FALSE(first.m_flagDefault.m_set);
    EXPECT_FALSE(first.m_flagLacing.m_set);
    // Kept by value, because the next Complete replaces the entry that first refers to.
    const uint64_t firstUid = first.m_trackUID.m_value;
    // Ready: the first sample is queued as it came, start codes and all.
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(S_OK, ToHex(kAccessUnit)));

    // Pending: state 1, and the call still succeeds; the new entry has a new UID and nothing
    // of the old one.
    ASSERT_EQ(Complete(input, CodecGuid::MEDIATYPE_Video, FourccSubtype("H264"),
                       CodecGuid::FORMAT_MPEG2Video, Mpeg2VideoInfo({}).bytes),
              S_OK);
    EXPECT_NE(input.m_trackEntry->m_trackUID.m_value, firstUid);
    EXPECT_NE(input.m_trackEntry->m_trackUID.m_value, 0u);
    // The format block was built with no parameter sets, so there is nothing to make CodecPrivate
    // from until a sample arrives.
    EXPECT_EQ(input.m_trackEntry->m_codecPrivate.m_data.Length(), 0u);
    // The first sample gives CodecPrivate and is queued with lengths for its start codes.
    const auto [pendingResult, pendingFrame] = FirstSampleIntake(input);
    EXPECT_EQ(pendingResult, S_OK);
    // The SPS is 26 bytes long, hence 00 00 00 1A in place of its start code.
    EXPECT_EQ(pendingFrame.substr(0, 12), "00 00 00 1A ");
    // The slice has a three-byte start code, replaced by a four-byte length, while the SPS and PPS
    // codes already have four bytes. The frame grows from 49 to 50 bytes, and one more byte is
    // three more characters of hex text.
    EXPECT_EQ(pendingFrame.size(), ToHex(kAccessUnit).size() + 3);
    EXPECT_NE(input.m_trackEntry->m_codecPrivate.m_data.Length(), 0u);

    // A failing rule: its failure, state 0, annexB cleared.
    EXPECT_EQ(Complete(input, CodecGuid::MEDIATYPE_Video, FourccSubtype("ABCD"),
                       CodecGuid::FORMAT_None, {}),
              E_UNEXPECTED);
    // The mapping and the intake report different codes: E_UNEXPECTED came from CompleteMediaType,
    // while Receive answers MF_E_INVALIDMEDIATYPE and queues nothing.
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(MF_E_INVALIDMEDIATYPE, std::string()));

    // An unknown major type.
    const GUID other = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Subtype and format are those of the VP80 type that succeeded above, so the major type alone
    // causes the failure.
    EXPECT_EQ(Complete(input, other, FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo,
                       VideoInfo().bytes),
              E_UNEXPECTED);
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(MF_E_INVALIDMEDIATYPE, std::string()));
}

TEST(CompleteMediaType, AudioAndSubtitleTypesReachTheirRules) {
    CZRMkvMuxInputPin input;
    Block pcm;
    // A WAVEFORMATEX written field by field at its offsets. The values agree with each other: 2
    // channels of 16 bits make a block of 4 bytes, and 48000 blocks a second make 192000 bytes.
    pcm.Put16(0, 1).Put16(2, 2).Put32(4, 48000).Put32(8, 192000).Put16(12, 4).Put16(14, 16);
    pcm.Put16(16, 0);
    ASSERT_EQ(Complete(input, CodecGuid::MEDIATYPE_Audio, MFAudioFormat_PCM,
                       CodecGuid::FORMAT_WaveFormatEx, pcm.bytes),
              S_OK);
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(S_OK, ToHex(kAccessUnit)));
    EXPECT_EQ(input.m_trackEntry->m_trackType.m_value, 2u);
    EXPECT_FALSE(input.m_trackEntry->m_minCache.m_set);

    // Text needs neither a subtype nor a format block to be complete.
    ASSERT_EQ(Complete(input, CodecGuid::MEDIATYPE_Text, GUID_NULL, CodecGuid::FORMAT_None, {}),
              S_OK);
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(S_OK, ToHex(kAccessUnit)));
    // Matroska's track type for subtitles; video is 1 and audio is 2.
    EXPECT_EQ(input.m_trackEntry->m_trackType.m_value, 17u);
    EXPECT_EQ(input.m_trackEntry->m_trackKind, 0);
    EXPECT_EQ(Complete(input, CodecGuid::MEDIATYPE_AUXLine21Data, FourccSubtype("VP80"),
                       CodecGuid::FORMAT_None, {}),
              E_UNEXPECTED);
    EXPECT_EQ(FirstSampleIntake(input), std::make_pair(MF_E_INVALIDMEDIATYPE, std::string()));
}

} // namespace
