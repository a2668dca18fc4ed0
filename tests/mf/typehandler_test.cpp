// The media type handler of a stream sink: acceptance, the current type, when it may change,
// and the format type a converted type reaches the track mapping with.
#include "sinkfixture.h"

#include "codec/codecguids.h"
#include "common/outsidereader.h"

#include <algorithm>
#include <string>

namespace sinktest {
namespace {

class TypeHandler : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        ASSERT_EQ(m_session.Sink()->AddStreamSink(1, nullptr, m_stream.Put()), S_OK);
        ASSERT_EQ(m_stream->GetMediaTypeHandler(m_handler.Put()), S_OK);
    }
    // Starts a file with the stream's current type and finishes it, so that its Tracks
    // element is written.
    void WriteFile() {
        ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
        ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
        ASSERT_EQ(m_session.Finalize(), S_OK);
    }
    bool OutputContains(const std::string& text) const {
        const std::vector<BYTE> bytes = Bytes();
        const std::vector<BYTE> wanted(text.begin(), text.end());
        return std::search(bytes.begin(), bytes.end(), wanted.begin(), wanted.end()) != bytes.end();
    }

    ComPtr<IMFStreamSink> m_stream;
    ComPtr<IMFMediaTypeHandler> m_handler;
};

// A type no rule accepts: text with a video format type.
ComPtr<IMFMediaType> RefusedType() {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, CodecGuid::MEDIATYPE_Text);
    type->SetGUID(MF_MT_SUBTYPE, GUID_NULL);
    type->SetGUID(MF_MT_AM_FORMAT_TYPE, CodecGuid::FORMAT_VideoInfo);
    return type;
}

TEST_F(TypeHandler, OffersNoTypesOfItsOwn) {
    DWORD count = 7;
    ASSERT_EQ(m_handler->GetMediaTypeCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(m_handler->GetMediaTypeByIndex(0, type.Put()), MF_E_NO_MORE_TYPES);
    EXPECT_EQ(m_handler->GetMediaTypeByIndex(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_handler->GetCurrentMediaType(type.Put()), MF_E_NOT_INITIALIZED);
    GUID major = GUID_NULL;
    EXPECT_EQ(m_handler->GetMajorType(&major), MF_E_NOT_INITIALIZED);
}

TEST_F(TypeHandler, AcceptsWithoutAClosestType) {
    ComPtr<IMFMediaType> pcm = zrhost::MakePcmType(2, 48000, 16);
    IMFMediaType* closest = pcm.Get(); // must be cleared
    EXPECT_EQ(m_handler->IsMediaTypeSupported(pcm.Get(), &closest), S_OK);
    EXPECT_EQ(closest, nullptr);
    EXPECT_EQ(m_handler->IsMediaTypeSupported(nullptr, &closest), E_INVALIDARG);
    ASSERT_EQ(m_handler->SetCurrentMediaType(pcm.Get()), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), pcm.Get());
    GUID major = GUID_NULL;
    ASSERT_EQ(m_handler->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Audio);
}

// A type that cannot become a track: subtitles of an unknown subtype pass acceptance but
// have no mapping.
ComPtr<IMFMediaType> UnmappableType() {
    ComPtr<IMFMediaType> type;
    MFCreateMediaType(type.Put());
    type->SetGUID(MF_MT_MAJOR_TYPE, CodecGuid::SubtitleMajorType);
    type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    return type;
}

// One letter per SimpleBlock as mkvinfo reads the file: K for a key block, _ for any other.
// (ffprobe marks every PCM packet key whatever the block says.)
std::string SimpleBlockKeyFlags(const std::string& path) {
    const ToolResult info = RunTool({"mkvinfo", "-v", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    std::string flags;
    for (const std::string& line : NonEmptyLines(info.output)) {
        const size_t block = line.find("Simple block");
        if (block != std::string::npos) {
            flags += line.find("key", block) != std::string::npos ? 'K' : '_';
        }
    }
    return flags;
}

// A refused type changes nothing: the stream keeps its type, and its samples are written
// under the track that type made.
TEST_F(TypeHandler, ARefusedTypeChangesNothing) {
    ComPtr<IMFMediaType> pcm = zrhost::MakePcmType(2, 48000, 16);
    ASSERT_EQ(m_handler->SetCurrentMediaType(pcm.Get()), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    ComPtr<IMFMediaType> refused = RefusedType();
    IMFMediaType* closest = nullptr;
    EXPECT_EQ(m_handler->IsMediaTypeSupported(refused.Get(), &closest), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(m_handler->SetCurrentMediaType(refused.Get()), MF_E_INVALIDMEDIATYPE);
    ComPtr<IMFMediaType> unmappable = UnmappableType();
    EXPECT_EQ(m_handler->IsMediaTypeSupported(unmappable.Get(), nullptr), S_OK);
    EXPECT_TRUE(FAILED(m_handler->SetCurrentMediaType(unmappable.Get())));
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), pcm.Get());
    // Samples that say they are no clean point: audio blocks are key blocks all the same,
    // as long as the stream still has its audio type.
    for (size_t i = 0; i < 3; ++i) {
        SampleDesc desc = PcmSample(i);
        desc.cleanPoint = 0;
        ComPtr<IMFSample> sample;
        ASSERT_EQ(zrhost::MakeSample(desc, sample.Put()), S_OK);
        ASSERT_EQ(m_stream->ProcessSample(sample.Get()), S_OK);
    }
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    EXPECT_EQ(ProbePacketCounts(Bytes(), "kept.mka"), std::vector<int>{3});
    EXPECT_EQ(SimpleBlockKeyFlags(TestOutputPath("kept.mka")), "KKK");
    EXPECT_TRUE(OutputContains("A_PCM/INT/LIT"));
}

// What each call answers where the verdict and the conversion part ways: a type accepted by
// the verdict that does not convert is refused only when it is set, with the conversion's
// failure; a declared format type that does not convert leaves the record to the next rule.
TEST_F(TypeHandler, TheAnswersOfBothCallsForTypesOnTheEdge) {
    const GUID vi = CodecGuid::FORMAT_VideoInfo;
    struct Case {
        const char* name;
        GUID major;
        GUID subtype;
        GUID amFormat; // MF_MT_AM_FORMAT_TYPE; GUID_NULL leaves it out
        HRESULT supported;
        HRESULT set;
    };
    const Case cases[] = {
        {"HEVC subtype of text", CodecGuid::MEDIATYPE_Text, MFVideoFormat_HEVC, GUID_NULL, S_OK,
         MF_E_INVALIDMEDIATYPE},
        {"HEVC subtype of subtitles", CodecGuid::SubtitleMajorType, MFVideoFormat_HEVC, GUID_NULL,
         S_OK, MF_E_INVALIDMEDIATYPE},
        {"VP80 declaring a wave format", MFMediaType_Video, CodecGuid::FourccSubtype("VP80"),
         CodecGuid::FORMAT_WaveFormatEx, S_OK, MF_E_INVALIDMEDIATYPE},
        {"subtitles declaring a video format", CodecGuid::SubtitleMajorType, GUID_NULL, vi, S_OK,
         MF_E_INVALIDMEDIATYPE},
        {"text declaring a video format", CodecGuid::MEDIATYPE_Text, GUID_NULL, vi,
         MF_E_INVALIDMEDIATYPE, MF_E_INVALIDMEDIATYPE},
        {"HEVC declaring a video format", MFMediaType_Video, MFVideoFormat_HEVC, vi, S_OK, S_OK},
        {"PCM declaring a video format", MFMediaType_Audio, MFAudioFormat_PCM, vi, S_OK, S_OK},
        {"AC-3 declaring a video format", MFMediaType_Audio, CodecGuid::MFAudioFormat_Dolby_AC3, vi,
         S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFMediaType> type;
        ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
        type->SetGUID(MF_MT_MAJOR_TYPE, c.major);
        type->SetGUID(MF_MT_SUBTYPE, c.subtype);
        if (c.amFormat != GUID_NULL) {
            type->SetGUID(MF_MT_AM_FORMAT_TYPE, c.amFormat);
        }
        if (c.major == MFMediaType_Audio) {
            type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
            type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
            type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
            type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 4);
            type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, 192000);
        } else {
            MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 320, 240);
        }
        EXPECT_EQ(m_handler->IsMediaTypeSupported(type.Get(), nullptr), c.supported);
        EXPECT_EQ(m_handler->SetCurrentMediaType(type.Get()), c.set);
        // A refused type does not become the current one.
        ComPtr<IMFMediaType> current;
        m_handler->GetCurrentMediaType(current.Put());
        EXPECT_EQ(current.Get() == type.Get(), SUCCEEDED(c.set));
    }
}

TEST_F(TypeHandler, ARefusedFirstTypeLeavesNone) {
    EXPECT_EQ(m_handler->SetCurrentMediaType(RefusedType().Get()), MF_E_INVALIDMEDIATYPE);
    EXPECT_TRUE(FAILED(m_handler->SetCurrentMediaType(UnmappableType().Get())));
    ComPtr<IMFMediaType> current;
    EXPECT_EQ(m_handler->GetCurrentMediaType(current.Put()), MF_E_NOT_INITIALIZED);
    // Without a type the clock cannot start.
    EXPECT_EQ(m_session.ClockSink()->OnClockStart(0, 0), MF_E_INVALIDREQUEST);
}

// A host that gives the type to AddStreamSink (the Sink Writer does, and never sets it on the
// handler): it becomes the stream's current type through the same checks, and a refused type
// fails the call and adds nothing.
TEST_F(TypeHandler, AddStreamSinkSetsTheTypeItIsGiven) {
    IMFFinalizableMediaSink* sink = m_session.Sink();
    DWORD count = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    ComPtr<IMFStreamSink> refused;
    EXPECT_EQ(sink->AddStreamSink(2, RefusedType().Get(), refused.Put()), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(refused.Get(), nullptr);
    DWORD after = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&after), S_OK);
    EXPECT_EQ(after, count);
    EXPECT_EQ(sink->GetStreamSinkById(2, refused.Put()), MF_E_INVALIDSTREAMNUMBER);

    ComPtr<IMFMediaType> mono = zrhost::MakePcmType(1, 44100, 16);
    ComPtr<IMFStreamSink> added;
    ASSERT_EQ(sink->AddStreamSink(2, mono.Get(), added.Put()), S_OK);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(added->GetMediaTypeHandler(handler.Put()), S_OK);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), mono.Get());
    // It is the type the file describes: one channel at 44.1 kHz.
    ASSERT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()), S_OK);
    WriteFile();
    EXPECT_TRUE(OutputContains(std::string{'\xB5', '\x84', '\x47', '\x2C', '\x44', '\x00'}));
}

TEST_F(TypeHandler, TheTypeMayChangeUntilTheFirstSample) {
    ASSERT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    // Started but without a sample: the track is rebuilt from the new type.
    ComPtr<IMFMediaType> mono = zrhost::MakePcmType(1, 44100, 16);
    ASSERT_EQ(m_handler->SetCurrentMediaType(mono.Get()), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(zrhost::MakeSample(PcmSample(0), sample.Put()), S_OK);
    ASSERT_EQ(m_stream->ProcessSample(sample.Get()), S_OK);
    EXPECT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()),
              MF_E_INVALIDREQUEST);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), mono.Get());
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    // The file describes the second type: one channel at 44.1 kHz (SamplingFrequency is the
    // float 44100.0, 47 2C 44 00; Channels 1).
    const std::string frequency44k = {'\xB5', '\x84', '\x47', '\x2C', '\x44', '\x00'};
    EXPECT_TRUE(OutputContains(frequency44k));
    EXPECT_TRUE(OutputContains(std::string{'\x9F', '\x81', '\x01'}));
    // After the file is closed the type may change again.
    EXPECT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()), S_OK);
}

// Once the file's Tracks element lists a track its type is fixed, even on a stream that has
// sent nothing yet: subtitles are not waited for, so the Tracks element can come first.
TEST_F(TypeHandler, NoTrackChangesTypeOnceTheTracksAreWritten) {
    ASSERT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()), S_OK);
    ComPtr<IMFMediaType> text = zrhost::MakeUtf8SubtitleType("eng", u"Text");
    ComPtr<IMFStreamSink> subtitles;
    ASSERT_EQ(m_session.Sink()->AddStreamSink(2, text.Get(), subtitles.Put()), S_OK);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(subtitles->GetMediaTypeHandler(handler.Put()), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    auto deliver = [](IMFStreamSink* stream, const SampleDesc& desc) {
        ComPtr<IMFSample> sample;
        EXPECT_EQ(zrhost::MakeSample(desc, sample.Put()), S_OK);
        return stream->ProcessSample(sample.Get());
    };
    // The audio track's first block writes the Tracks element.
    ASSERT_EQ(deliver(m_stream.Get(), PcmSample(0)), S_OK);
    EXPECT_EQ(handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()),
              MF_E_INVALIDREQUEST);
    EXPECT_EQ(handler->SetCurrentMediaType(zrhost::MakeUtf8SubtitleType("fra", u"Texte").Get()),
              MF_E_INVALIDREQUEST);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), text.Get());
    SampleDesc line;
    line.time = 0;
    line.duration = 10000000;
    line.data = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(deliver(subtitles.Get(), line), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    EXPECT_EQ(ProbePacketCounts(Bytes(), "subtitles.mkv"), (std::vector<int>{1, 1}));
    EXPECT_TRUE(OutputContains("S_TEXT/UTF8"));
    EXPECT_FALSE(OutputContains("fra"));
}

ComPtr<IMFMediaType> VideoType(REFGUID subtype) {
    ComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(type.Put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 320, 240);
    MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 25, 1);
    return type;
}

// A file whose header says "webm" takes, until its Tracks element is written, only the type
// changes that a WebM file can carry.
TEST_F(TypeHandler, AWebmFileTakesOnlyTypesThatWebmCarries) {
    ComPtr<IMFMediaType> vp8 = VideoType(MFVideoFormat_VP80);
    ASSERT_EQ(m_handler->SetCurrentMediaType(vp8.Get()), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    EXPECT_EQ(m_handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()),
              MF_E_INVALIDREQUEST);
    EXPECT_EQ(m_handler->SetCurrentMediaType(VideoType(MFVideoFormat_H264).Get()),
              MF_E_INVALIDREQUEST);
    ComPtr<IMFMediaType> current;
    ASSERT_EQ(m_handler->GetCurrentMediaType(current.Put()), S_OK);
    EXPECT_EQ(current.Get(), vp8.Get());
    ASSERT_EQ(m_handler->SetCurrentMediaType(VideoType(MFVideoFormat_VP90).Get()), S_OK);
    SampleDesc frame;
    frame.duration = 400000;
    frame.cleanPoint = 1;
    frame.data.assign(100, 0x42);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(zrhost::MakeSample(frame, sample.Put()), S_OK);
    ASSERT_EQ(m_stream->ProcessSample(sample.Get()), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    EXPECT_TRUE(OutputContains("webm"));
    EXPECT_TRUE(OutputContains("V_VP9"));
    EXPECT_FALSE(OutputContains("A_PCM"));
    EXPECT_FALSE(OutputContains("V_MPEG4"));
}

TEST_F(TypeHandler, H265ReachesTheTrackAsAnMpeg2VideoBlock) {
    // The type claims a plain VIDEOINFOHEADER, which would make a VfW track; the H.265
    // subtype decides.
    ComPtr<IMFMediaType> hevc;
    ASSERT_EQ(MFCreateMediaType(hevc.Put()), S_OK);
    hevc->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    hevc->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC);
    hevc->SetGUID(MF_MT_AM_FORMAT_TYPE, CodecGuid::FORMAT_VideoInfo);
    MFSetAttributeSize(hevc.Get(), MF_MT_FRAME_SIZE, 320, 240);
    MFSetAttributeRatio(hevc.Get(), MF_MT_FRAME_RATE, 25, 1);
    ASSERT_EQ(m_handler->SetCurrentMediaType(hevc.Get()), S_OK);
    WriteFile();
    EXPECT_TRUE(OutputContains("V_MPEGH/ISO/HEVC"));
    EXPECT_FALSE(OutputContains("V_MS/VFW/FOURCC"));
}

TEST_F(TypeHandler, TheAmFormatTypeOfAVideoTypeIsHonoured) {
    // The same choice for another FOURCC follows the type's own format type.
    ComPtr<IMFMediaType> video;
    ASSERT_EQ(MFCreateMediaType(video.Put()), S_OK);
    video->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    video->SetGUID(MF_MT_SUBTYPE, CodecGuid::FourccSubtype("MJPG"));
    video->SetGUID(MF_MT_AM_FORMAT_TYPE, CodecGuid::FORMAT_VideoInfo);
    MFSetAttributeSize(video.Get(), MF_MT_FRAME_SIZE, 320, 240);
    MFSetAttributeRatio(video.Get(), MF_MT_FRAME_RATE, 25, 1);
    ASSERT_EQ(m_handler->SetCurrentMediaType(video.Get()), S_OK);
    WriteFile();
    EXPECT_TRUE(OutputContains("V_MS/VFW/FOURCC"));
}

} // namespace
} // namespace sinktest
