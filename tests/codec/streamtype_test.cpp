// One walk of the media type rules gives both the verdict on a type and the record the
// multiplexer's input takes: which format type the record gets, and the types the verdict
// accepts although they do not convert (setting them then fails with the conversion's failure).
#include "codec/codecguids.h"
#include "codec/mediatype.h"
#include "codec/mediatyperecord.h"

#include <gtest/gtest.h>

namespace {

using CodecGuid::FourccSubtype;

TEST(StreamType, VerdictAndRecordFromOneWalk) {
    const GUID video = CodecGuid::MEDIATYPE_Video;
    const GUID audio = CodecGuid::MEDIATYPE_Audio;
    const GUID text = CodecGuid::MEDIATYPE_Text;
    const GUID subtitles = CodecGuid::SubtitleMajorType;
    const GUID vi = CodecGuid::FORMAT_VideoInfo;
    const GUID wave = CodecGuid::FORMAT_WaveFormatEx;
    const GUID mpeg2 = CodecGuid::FORMAT_MPEG2Video;
    const GUID unknownFormat = {0xabcdef01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
    const GUID hevc = FourccSubtype("HEVC");
    // A declared format type of GUID_NULL: the attribute is there and says nothing.
    const GUID declaredNull = {0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
    struct Case {
        const char* name;
        GUID major;
        GUID subtype;
        GUID amFormat; // MF_MT_AM_FORMAT_TYPE; GUID_NULL leaves it out
        HRESULT verdict;
        HRESULT converted;
        GUID recordFormat; // when converted
    };
    const Case cases[] = {
        {"HEVC becomes an MPEG2VIDEOINFO whatever it declares", video, hevc, vi, S_OK, S_OK, mpeg2},
        {"H264 as the conversion chooses", video, FourccSubtype("H264"), GUID_NULL, S_OK, S_OK,
         mpeg2},
        {"unknown FOURCC in its declared VIDEOINFOHEADER", video, FourccSubtype("ABCD"), vi, S_OK,
         S_OK, vi},
        // The verdict takes the declared GUID_NULL as it stands; the record is converted.
        {"unknown FOURCC declaring GUID_NULL", video, FourccSubtype("ABCD"), declaredNull, E_FAIL,
         S_OK, vi},
        {"PCM as a wave format", audio, MFAudioFormat_PCM, GUID_NULL, S_OK, S_OK, wave},
        // The declared conversion fails; the wave format rule gives the record.
        {"PCM declaring a video format", audio, MFAudioFormat_PCM, vi, S_OK, S_OK, wave},
        {"AC-3 declaring a video format gets its own record", audio,
         CodecGuid::MFAudioFormat_Dolby_AC3, vi, S_OK, S_OK, wave},
        {"AC-3 declaring another format keeps it", audio, CodecGuid::MFAudioFormat_Dolby_AC3,
         unknownFormat, S_OK, S_OK, unknownFormat},
        {"E-AC-3 without a format type", audio, CodecGuid::MFAudioFormat_Dolby_DDPlus, GUID_NULL,
         S_OK, S_OK, wave},
        {"Vorbis, which no wave format describes", audio, CodecGuid::VorbisInBandSubtype,
         CodecGuid::VorbisPlainFormat, S_OK, S_OK, CodecGuid::VorbisPlainFormat},
        {"Vorbis declaring a wave format", audio, CodecGuid::VorbisInBandSubtype, wave,
         MF_E_INVALIDMEDIATYPE, MF_E_INVALIDMEDIATYPE, GUID_NULL},
        {"text declaring a video format", text, GUID_NULL, vi, E_FAIL, MF_E_INVALIDMEDIATYPE,
         GUID_NULL},
        // Accepted, and not convertible: the verdict falls back where the record cannot.
        {"HEVC subtype of text", text, hevc, GUID_NULL, S_OK, MF_E_INVALIDMEDIATYPE, GUID_NULL},
        {"HEVC subtype of subtitles", subtitles, hevc, GUID_NULL, S_OK, MF_E_INVALIDMEDIATYPE,
         GUID_NULL},
        {"HEVC subtype of Vorbis audio", audio, hevc, CodecGuid::VorbisPlainFormat, S_OK,
         MF_E_INVALIDMEDIATYPE, GUID_NULL},
        {"HEVC subtype of audio without a format type", audio, hevc, GUID_NULL,
         MF_E_INVALIDMEDIATYPE, MF_E_INVALIDMEDIATYPE, GUID_NULL},
        {"VP80 declaring a wave format", video, FourccSubtype("VP80"), wave, S_OK,
         MF_E_INVALIDMEDIATYPE, GUID_NULL},
        {"subtitles declaring a video format", subtitles, GUID_NULL, vi, S_OK,
         MF_E_INVALIDMEDIATYPE, GUID_NULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IMFMediaType* type = nullptr;
        ASSERT_EQ(MFCreateMediaType(&type), S_OK);
        type->SetGUID(MF_MT_MAJOR_TYPE, c.major);
        type->SetGUID(MF_MT_SUBTYPE, c.subtype);
        if (c.amFormat == declaredNull) {
            type->SetGUID(MF_MT_AM_FORMAT_TYPE, GUID_NULL);
        } else if (c.amFormat != GUID_NULL) {
            type->SetGUID(MF_MT_AM_FORMAT_TYPE, c.amFormat);
        }
        if (c.major == audio) {
            type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
            type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
            type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        } else {
            MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 320, 240);
        }
        AM_MEDIA_TYPE record;
        MediaTypeInit(&record);
        HRESULT converted = E_UNEXPECTED;
        EXPECT_EQ(ConvertStreamType(type, &record, &converted), c.verdict);
        if (SUCCEEDED(c.verdict)) {
            EXPECT_EQ(converted, c.converted);
        }
        if (SUCCEEDED(c.verdict) && SUCCEEDED(c.converted)) {
            EXPECT_EQ(record.majortype, c.major);
            EXPECT_EQ(record.subtype, c.subtype);
            EXPECT_EQ(record.formattype, c.recordFormat);
        } else {
            // Nothing is handed on from a refused or unconverted type.
            EXPECT_EQ(record.pbFormat, nullptr);
            EXPECT_EQ(record.formattype, GUID_NULL);
        }
        MediaTypeFree(&record);
        type->Release();
    }
}

TEST(StreamType, MissingAttributesAndArguments) {
    IMFMediaType* type = nullptr;
    ASSERT_EQ(MFCreateMediaType(&type), S_OK);
    AM_MEDIA_TYPE record;
    MediaTypeInit(&record);
    HRESULT converted = S_OK;
    EXPECT_EQ(ConvertStreamType(type, &record, &converted), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(converted, MF_E_ATTRIBUTENOTFOUND);
    type->SetGUID(MF_MT_MAJOR_TYPE, CodecGuid::MEDIATYPE_Video);
    type->SetUINT32(MF_MT_SUBTYPE, 5);
    EXPECT_EQ(ConvertStreamType(type, &record, &converted), MF_E_INVALIDTYPE);
    EXPECT_EQ(ConvertStreamType(nullptr, &record, &converted), E_POINTER);
    EXPECT_EQ(converted, E_POINTER);
    EXPECT_EQ(ConvertStreamType(type, nullptr, &converted), E_POINTER);
    EXPECT_EQ(ConvertStreamType(type, &record, nullptr), E_POINTER);
    MediaTypeFree(&record);
    type->Release();
}

} // namespace
