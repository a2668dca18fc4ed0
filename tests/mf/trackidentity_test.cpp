// What a track is and how its picture is shown, from the attributes a host puts on a stream's
// media type to what mkvinfo and ffprobe read back: language (with and without a region,
// unknown, unmappable), name, every flag, the pixel shape of each video codec in Matroska and
// WebM, fields, rotation, stereo packing, and every subtitle format of Windows 10. The video
// streams are real ones from FFmpeg's encoders (tests/mf/fixtures), square-pixel, so
// that a shape the readers report comes from the file's track entry.
#include "common/inprocesssink.h"
#include "common/outsidereader.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"

#include "codec/codecguids.h"
#include "api/izrmfmkvsink.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrhost::ComPtr;
using zrhost::SampleDesc;

constexpr const char* kScript = "mf/fixtures/make_codec_source.sh";
constexpr UINT32 kWidth = 176;
constexpr UINT32 kHeight = 144;
constexpr LONGLONG kFrame = 400000; // 25 fps
constexpr LONGLONG kSecond = 10000000;

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, separator)) {
        fields.push_back(field);
    }
    return fields;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The pictures of a source as ffprobe cuts them: an elementary stream's packets lie where
// ffprobe says, an IVF frame's 12 bytes behind that. Evenly timed (no source has B-frames).
std::vector<SampleDesc> SourceSamples(const std::string& path) {
    const bool ivf = path.size() > 4 && path.compare(path.size() - 4, 4, ".ivf") == 0;
    const Bytes file = ReadAll(path);
    const ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                 "packet=pos,size,flags", "-of", "csv=p=0:nk=0", path});
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    std::vector<SampleDesc> samples;
    std::stringstream lines(probed.output);
    std::string line;
    while (std::getline(lines, line)) {
        size_t pos = 0;
        size_t size = 0;
        bool key = false;
        for (const std::string& field : Split(line, ',')) {
            const size_t eq = field.find('=');
            const std::string name = field.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
            if (name == "pos") {
                pos = std::stoul(value) + (ivf ? 12 : 0);
            } else if (name == "size") {
                size = std::stoul(value);
            } else if (name == "flags") {
                key = !value.empty() && value[0] == 'K';
            }
        }
        if (size == 0 || pos + size > file.size()) {
            ADD_FAILURE() << "packet outside " << path << ": " << line;
            return {};
        }
        SampleDesc s;
        s.time = static_cast<LONGLONG>(samples.size()) * kFrame;
        s.duration = kFrame;
        s.cleanPoint = key ? 1 : 0;
        s.data.assign(file.begin() + static_cast<long>(pos),
                      file.begin() + static_cast<long>(pos + size));
        samples.push_back(s);
    }
    return samples;
}

using CStream = InProcessStream;

// A subtitle stream of a Windows 10 format with one cue from 0 to 1 s.
CStream SubtitleStream(REFGUID format, const std::string& cue, const std::string& header = "") {
    CStream stream;
    stream.type = zrhost::NewMediaType(CodecGuid::MFMediaType_Subtitle, format);
    if (!header.empty()) {
        stream.type->SetBlob(CodecGuid::MF_MT_USER_DATA,
                             reinterpret_cast<const UINT8*>(header.data()),
                             static_cast<UINT32>(header.size()));
    }
    SampleDesc s;
    s.time = 0;
    s.duration = kSecond;
    s.cleanPoint = 1;
    s.data.assign(cue.begin(), cue.end());
    stream.samples.push_back(s);
    return stream;
}

void SetString(IMFMediaType* type, REFGUID key, const std::u16string& text) {
    ASSERT_EQ(type->SetString(key, reinterpret_cast<LPCWSTR>(text.c_str())), S_OK);
}

// The source of a video codec and the type a Windows source presents it with.
enum class Codec { H264, Hevc, Mpeg2, Vp9, Av1 };

CStream VideoStream(Codec codec) {
    CStream stream;
    const char* source = "";
    switch (codec) {
    case Codec::H264:
        source = "geo.h264";
        stream.type = zrhost::MakeH264Type(kWidth, kHeight, 25, 1);
        break;
    case Codec::Hevc:
        source = "geo.hevc";
        stream.type = zrhost::MakeHevcType(kWidth, kHeight, 25, 1);
        break;
    case Codec::Av1:
        source = "geo.av1.ivf";
        stream.type = zrhost::MakeAv1Type(kWidth, kHeight, 25, 1);
        break;
    case Codec::Mpeg2:
    case Codec::Vp9:
        source = codec == Codec::Mpeg2 ? "geo.m2v" : "geo.vp9.ivf";
        stream.type = zrhost::NewMediaType(
            CodecGuid::MEDIATYPE_Video, codec == Codec::Mpeg2 ? CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO
                                                              : CodecGuid::FourccSubtype("VP90"));
        stream.type->SetUINT64(CodecGuid::MF_MT_FRAME_SIZE,
                               (static_cast<UINT64>(kWidth) << 32) | kHeight);
        stream.type->SetUINT64(CodecGuid::MF_MT_FRAME_RATE, (UINT64{25} << 32) | 1);
        break;
    }
    const std::string path = SharedSource(source, kScript);
    EXPECT_FALSE(path.empty()) << source;
    if (!path.empty()) {
        stream.samples = SourceSamples(path);
        EXPECT_EQ(stream.samples.size(), 10u) << source;
    }
    return stream;
}

// ffprobe's fields of every stream (-show_streams, flat): per stream index, the key after
// "streams.stream.N." with its value unquoted; side data and dispositions included.
std::vector<std::map<std::string, std::string>> ProbeStreams(const std::string& path) {
    const ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-show_streams", "-of", "flat", path});
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    std::vector<std::map<std::string, std::string>> streams;
    std::stringstream lines(probed.output);
    std::string line;
    const std::string prefix = "streams.stream.";
    while (std::getline(lines, line)) {
        if (line.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const size_t dot = line.find('.', prefix.size());
        const size_t eq = line.find('=');
        if (dot == std::string::npos || eq == std::string::npos || eq < dot) {
            continue;
        }
        const size_t index = std::stoul(line.substr(prefix.size(), dot - prefix.size()));
        if (streams.size() <= index) {
            streams.resize(index + 1);
        }
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        streams[index][line.substr(dot + 1, eq - dot - 1)] = value;
    }
    return streams;
}

// The value of a field, or "<none>".
std::string Field(const std::map<std::string, std::string>& stream, const std::string& key) {
    const auto it = stream.find(key);
    return it == stream.end() ? "<none>" : it->second;
}

// mkvinfo's text of the whole file and of each track entry, in track order.
struct CInfo {
    std::string text;
    std::vector<std::string> tracks;
};

CInfo MkvInfo(const std::string& path) {
    const ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    CInfo result;
    result.text = info.output;
    std::stringstream lines(info.output);
    std::string line;
    bool inTrack = false;
    while (std::getline(lines, line)) {
        if (line == "| + Track") {
            result.tracks.emplace_back();
            inTrack = true;
            continue;
        }
        if (inTrack && line.compare(0, 4, "|  +") != 0 && line.compare(0, 4, "|   ") != 0) {
            inTrack = false;
        }
        if (inTrack) {
            result.tracks.back() += line + "\n";
        }
    }
    return result;
}

class TrackIdentity : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo", "mkvextract"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
    }
};

// Language, name and flags on a video track and on subtitle tracks of one file, a track a
// case: Language the ISO 639-2 code ffprobe shows, LanguageBCP47 the tag as given, "und"
// where nothing is known; a name with characters beyond Latin-1; every flag as ffprobe's
// disposition.
TEST_F(TrackIdentity, LanguageNameAndFlagsReachBothReaders) {
    struct Case {
        const char* name;
        const char* tag; // MF_SD_LANGUAGE; null: none
        const GUID* flag;
        UINT32 flagValue;
        const char* language;    // Language that mkvinfo and ffprobe show
        const char* bcp47;       // LanguageBCP47 that mkvinfo shows; null: none
        const char* disposition; // ffprobe's disposition that the flag sets; null: none
    };
    const Case cases[] = {
        {"language with a region", "pt-BR", nullptr, 0, "por", "pt-BR", nullptr},
        {"language of a bibliographic code", "de", nullptr, 0, "ger", "de", nullptr},
        {"language with a script and a region", "zh-Hant-TW", nullptr, 0, "chi", "zh-Hant-TW",
         nullptr},
        {"language in ISO 639-2 form", "jpn", nullptr, 0, "jpn", "jpn", nullptr},
        {"no language", nullptr, nullptr, 0, "und", nullptr, nullptr},
        {"language ISO 639-2 does not have", "yue-HK", nullptr, 0, "und", "yue-HK", nullptr},
        {"no well-formed tag", "en_US!", nullptr, 0, "und", nullptr, nullptr},
        {"not the default", "en", &ZRMKV_TRACK_FLAG_DEFAULT, 0, "eng", "en", nullptr},
        {"forced", "en", &ZRMKV_TRACK_FLAG_FORCED, 1, "eng", "en", "forced"},
        {"hearing impaired", "en", &ZRMKV_TRACK_FLAG_HEARING_IMPAIRED, 1, "eng", "en",
         "hearing_impaired"},
        {"visual impaired", "en", &ZRMKV_TRACK_FLAG_VISUAL_IMPAIRED, 1, "eng", "en",
         "visual_impaired"},
        {"text descriptions", "en", &ZRMKV_TRACK_FLAG_TEXT_DESCRIPTIONS, 1, "eng", "en",
         "descriptions"},
        {"original", "en", &ZRMKV_TRACK_FLAG_ORIGINAL, 1, "eng", "en", "original"},
        {"commentary", "en", &ZRMKV_TRACK_FLAG_COMMENTARY, 7, "eng", "en", "comment"},
    };
    const char* kDispositions[] = {"forced",       "hearing_impaired", "visual_impaired",
                                   "descriptions", "original",         "comment"};

    std::vector<CStream> streams;
    streams.push_back(VideoStream(Codec::H264));
    ASSERT_FALSE(streams[0].samples.empty());
    const std::string videoName = "Видео — 映像 🎬";
    SetString(streams[0].type.Get(), CodecGuid::MF_SD_LANGUAGE, u"ja");
    SetString(streams[0].type.Get(), CodecGuid::MF_SD_STREAM_NAME, u"Видео — 映像 🎬");
    for (const Case& c : cases) {
        streams.push_back(SubtitleStream(CodecGuid::MFSubtitleFormat_SRT, c.name));
        IMFMediaType* type = streams.back().type.Get();
        if (c.tag != nullptr) {
            SetString(type, CodecGuid::MF_SD_LANGUAGE, Wide(c.tag));
        }
        SetString(type, CodecGuid::MF_SD_STREAM_NAME, Wide(c.name));
        if (c.flag != nullptr) {
            ASSERT_EQ(type->SetUINT32(*c.flag, c.flagValue), S_OK);
        }
    }
    const std::string path = TestOutputPath("identity.mkv");
    ASSERT_EQ(RunInProcessSession(std::move(streams), path), S_OK);

    const CInfo info = MkvInfo(path);
    const auto probed = ProbeStreams(path);
    ASSERT_EQ(info.tracks.size(), 1 + std::size(cases)) << info.text;
    ASSERT_EQ(probed.size(), 1 + std::size(cases));
    // LanguageBCP47 and the accessibility flags are elements of version 4.
    EXPECT_TRUE(Has(info.text, "Document type version: 4")) << info.text;

    EXPECT_TRUE(Has(info.tracks[0], "Language: jpn\n")) << info.tracks[0];
    EXPECT_TRUE(Has(info.tracks[0], "Language (IETF BCP 47): ja\n")) << info.tracks[0];
    EXPECT_TRUE(Has(info.tracks[0], "Name: " + videoName + "\n")) << info.tracks[0];
    EXPECT_EQ(Field(probed[0], "tags.language"), "jpn");
    EXPECT_EQ(Field(probed[0], "tags.title"), videoName);

    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string& track = info.tracks[i + 1];
        EXPECT_TRUE(Has(track, std::string("Language: ") + c.language + "\n")) << track;
        if (c.bcp47 != nullptr) {
            EXPECT_TRUE(Has(track, std::string("Language (IETF BCP 47): ") + c.bcp47 + "\n"))
                << track;
        } else {
            EXPECT_FALSE(Has(track, "IETF BCP 47")) << track;
        }
        EXPECT_TRUE(Has(track, std::string("Name: ") + c.name + "\n")) << track;
        const auto& stream = probed[i + 1];
        // ffprobe names no language where the track's is undetermined.
        EXPECT_EQ(Field(stream, "tags.language"),
                  std::string(c.language) == "und" ? "<none>" : c.language);
        EXPECT_EQ(Field(stream, "tags.title"), c.name);
        EXPECT_EQ(Field(stream, "disposition.default"),
                  c.flag == &ZRMKV_TRACK_FLAG_DEFAULT ? "0" : "1");
        for (const char* disposition : kDispositions) {
            const bool set = c.disposition != nullptr && std::string(c.disposition) == disposition;
            EXPECT_EQ(Field(stream, std::string("disposition.") + disposition), set ? "1" : "0")
                << disposition;
        }
    }
}

// The pixel shape of each video codec: a pixel aspect ratio of 12:11 at 176x144 (a 4:3
// picture) reads back as SAR 12:11 and DAR 4:3, in Matroska as the ratio 4:3 in its own unit,
// in WebM as a display size of 192x144 pixels; square pixels write no display size.
TEST_F(TrackIdentity, PixelShapeOfEveryCodecInMatroskaAndWebm) {
    struct Case {
        const char* name;
        Codec codec;
        bool webm;
        UINT32 parX;
        UINT32 parY;
        const char* sar; // ffprobe
        const char* dar;
        const char* display; // mkvinfo's lines, "" for none
    };
    const char* ratio = "Display width: 4\n|   + Display height: 3\n|   + Display unit: 3";
    const char* pixels = "Display width: 192\n|   + Display height: 144\n";
    const Case cases[] = {
        {"H.264", Codec::H264, false, 12, 11, "12:11", "4:3", ratio},
        {"H.264, square pixels", Codec::H264, false, 1, 1, "1:1", "11:9", ""},
        {"H.265", Codec::Hevc, false, 12, 11, "12:11", "4:3", ratio},
        {"MPEG-2", Codec::Mpeg2, false, 12, 11, "12:11", "4:3", ratio},
        {"VP9 in Matroska", Codec::Vp9, false, 12, 11, "12:11", "4:3", ratio},
        {"VP9 in WebM", Codec::Vp9, true, 12, 11, "12:11", "4:3", pixels},
        {"AV1 in Matroska", Codec::Av1, false, 12, 11, "12:11", "4:3", ratio},
        {"AV1 in WebM", Codec::Av1, true, 12, 11, "12:11", "4:3", pixels},
        {"H.264, 16:9 picture", Codec::H264, false, 16, 11, "16:11", "16:9",
         "Display width: 16\n|   + Display height: 9\n|   + Display unit: 3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CStream> streams;
        streams.push_back(VideoStream(c.codec));
        ASSERT_FALSE(streams[0].samples.empty());
        ASSERT_EQ(streams[0].type->SetUINT64(CodecGuid::MF_MT_PIXEL_ASPECT_RATIO,
                                             (static_cast<UINT64>(c.parX) << 32) | c.parY),
                  S_OK);
        if (!c.webm) {
            // A track WebM does not carry makes the file Matroska.
            streams.push_back(SubtitleStream(CodecGuid::MFSubtitleFormat_SRT, "text"));
        }
        const std::string path = TestOutputPath(std::string("shape-") + std::to_string(&c - cases) +
                                                (c.webm ? ".webm" : ".mkv"));
        ASSERT_EQ(RunInProcessSession(std::move(streams), path), S_OK);
        const CInfo info = MkvInfo(path);
        ASSERT_FALSE(info.tracks.empty());
        EXPECT_TRUE(Has(info.text, c.webm ? "Document type: webm" : "Document type: matroska"))
            << info.text;
        if (c.display[0] != '\0') {
            EXPECT_TRUE(Has(info.tracks[0], c.display)) << info.tracks[0];
        } else {
            EXPECT_FALSE(Has(info.tracks[0], "Display")) << info.tracks[0];
        }
        if (c.webm) {
            EXPECT_FALSE(Has(info.tracks[0], "Display unit")) << info.tracks[0];
        }
        const auto probed = ProbeStreams(path);
        ASSERT_FALSE(probed.empty());
        EXPECT_EQ(Field(probed[0], "width"), std::to_string(kWidth));
        EXPECT_EQ(Field(probed[0], "sample_aspect_ratio"), c.sar);
        EXPECT_EQ(Field(probed[0], "display_aspect_ratio"), c.dar);
    }
}

// Fields, rotation and stereo packing on an H.264 track: FlagInterlaced and FieldOrder (WebM
// keeps no FieldOrder), ProjectionPoseRoll that ffprobe turns into its display matrix, and
// StereoMode that it reads as stereo 3D side data.
TEST_F(TrackIdentity, FieldsRotationAndStereoPacking) {
    struct Case {
        const char* name;
        std::vector<std::pair<GUID, UINT32>> attributes;
        std::vector<std::string> info;  // in mkvinfo's track entry
        std::vector<std::string> probe; // key=value in ffprobe's stream
        const char* version;
    };
    const Case cases[] = {
        {"progressive", {{CodecGuid::MF_MT_INTERLACE_MODE, 2}}, {"Interlaced: 2"}, {}, "2"},
        {"top field first",
         {{CodecGuid::MF_MT_INTERLACE_MODE, 3}},
         {"Interlaced: 1", "Field order: 1 (top field displayed first"},
         {},
         "4"},
        {"bottom field first",
         {{CodecGuid::MF_MT_INTERLACE_MODE, 4}},
         {"Interlaced: 1", "Field order: 6 (bottom field displayed first"},
         {},
         "4"},
        {"turned 90 degrees",
         {{CodecGuid::MF_MT_VIDEO_ROTATION, 90}},
         {"Projection type: 0", "Projection's roll rotation: -90"},
         {"side_data_list.side_data.0.rotation=-90"},
         "4"},
        {"turned 180 degrees",
         {{CodecGuid::MF_MT_VIDEO_ROTATION, 180}},
         {"Projection type: 0", "Projection's roll rotation: 180"},
         {"side_data_list.side_data.0.rotation=-180"},
         "4"},
        {"turned 270 degrees",
         {{CodecGuid::MF_MT_VIDEO_ROTATION, 270}},
         {"Projection type: 0", "Projection's roll rotation: 90"},
         {"side_data_list.side_data.0.rotation=90"},
         "4"},
        {"side by side",
         {{CodecGuid::MF_MT_VIDEO_3D, 1}, {CodecGuid::MF_MT_VIDEO_3D_FORMAT, 2}},
         {"Stereo mode: 1"},
         {"side_data_list.side_data.0.type=side by side"},
         "3"},
        {"top and bottom, right view first",
         {{CodecGuid::MF_MT_VIDEO_3D, 1},
          {CodecGuid::MF_MT_VIDEO_3D_FORMAT, 3},
          {CodecGuid::MF_MT_VIDEO_3D_FIRST_IS_LEFT, 0}},
         {"Stereo mode: 2"},
         {"side_data_list.side_data.0.type=top and bottom",
          "side_data_list.side_data.0.inverted=1"},
         "3"},
        {"multiview: no packing",
         {{CodecGuid::MF_MT_VIDEO_3D, 1}, {CodecGuid::MF_MT_VIDEO_3D_FORMAT, 1}},
         {},
         {},
         "2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CStream> streams;
        streams.push_back(VideoStream(Codec::H264));
        ASSERT_FALSE(streams[0].samples.empty());
        for (const auto& attribute : c.attributes) {
            ASSERT_EQ(streams[0].type->SetUINT32(attribute.first, attribute.second), S_OK);
        }
        const std::string path = TestOutputPath("picture-" + std::to_string(&c - cases) + ".mkv");
        ASSERT_EQ(RunInProcessSession(std::move(streams), path), S_OK);
        const CInfo info = MkvInfo(path);
        ASSERT_EQ(info.tracks.size(), 1u);
        for (const std::string& line : c.info) {
            EXPECT_TRUE(Has(info.tracks[0], "+ " + line)) << info.tracks[0];
        }
        // The H.264 type says progressive unless a case says otherwise.
        for (const char* absent : {"Interlaced: 1", "Field order", "Projection", "Stereo mode"}) {
            bool expected = false;
            for (const std::string& line : c.info) {
                expected = expected || line.compare(0, std::strlen(absent), absent) == 0;
            }
            if (!expected) {
                EXPECT_FALSE(Has(info.tracks[0], absent)) << info.tracks[0];
            }
        }
        // What the track's elements need, and at least 4: a file with blocks has cue
        // points, whose CueRelativePosition is of version 4.
        const std::string version = std::to_string(std::max(4, std::atoi(c.version)));
        EXPECT_TRUE(Has(info.text, "Document type version: " + version + "\n")) << info.text;
        const auto probed = ProbeStreams(path);
        ASSERT_FALSE(probed.empty());
        for (const std::string& pair : c.probe) {
            const size_t eq = pair.find('=');
            EXPECT_EQ(Field(probed[0], pair.substr(0, eq)), pair.substr(eq + 1)) << pair;
        }
    }
}

// Every subtitle format of Windows 10 (MFMediaType_Subtitle): its CodecID, its header as
// CodecPrivate, and the cue as mkvextract takes it out of the file.
TEST_F(TrackIdentity, EveryWindowsSubtitleFormat) {
    const std::string ass = "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\nFormat: Name\n"
                            "Style: Default\n\n[Events]\nFormat: Layer, Start, End, Style, Text\n";
    const std::string ssa = "[Script Info]\nScriptType: v4.00\n\n[V4 Styles]\nFormat: Name\n"
                            "Style: Default\n\n[Events]\nFormat: Marked, Start, End, Style, Text\n";
    const std::string vtt = "WEBVTT\n\nSTYLE\n::cue { color: yellow }\n";
    const std::string idx = "# VobSub index file, v7\nsize: 720x480\npalette: 000000, ffffff\n";
    // A PGS display set that ends at once: an END segment.
    const std::string pgs("\x80\x00\x00\x00\x00", 5);
    const std::string sub(32, '\x01');
    struct Case {
        const char* name;
        GUID format;
        std::string header;
        std::string cue;
        const char* codecId;
        const char* probeCodec; // ffprobe's codec_name, null where it knows none
        bool extract;           // mkvextract gives back the header and the cue's text
        const char* text;       // what of the cue the extracted file holds
    };
    const Case cases[] = {
        {"SRT", CodecGuid::MFSubtitleFormat_SRT, "", "Hello, world", "S_TEXT/UTF8", "subrip", true,
         "00:00:00,000 --> 00:00:01,000\nHello, world"},
        {"ASS", CodecGuid::MFSubtitleFormat_SSA, ass, "0,0,Default,,0,0,0,,Hello", "S_TEXT/ASS",
         "ass", true, "Dialogue: 0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hello"},
        {"SSA", CodecGuid::MFSubtitleFormat_SSA, ssa, "0,0,Default,,0,0,0,,Hello", "S_TEXT/SSA",
         "ass", true, "Dialogue: Marked=0,0:00:00.00,0:00:01.00,Default,,0,0,0,,Hello"},
        {"WebVTT", CodecGuid::MFSubtitleFormat_WebVTT, vtt, "Hello <b>world</b>", "S_TEXT/WEBVTT",
         nullptr, true, "00:00:00.000 --> 00:00:01.000\nHello <b>world</b>"},
        {"WebVTT without a header", CodecGuid::MFSubtitleFormat_WebVTT, "", "Plain",
         "S_TEXT/WEBVTT", nullptr, true, "WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nPlain"},
        {"PGS", CodecGuid::MFSubtitleFormat_PGS, "", pgs, "S_HDMV/PGS", "hdmv_pgs_subtitle", false,
         nullptr},
        {"VobSub", CodecGuid::MFSubtitleFormat_VobSub, idx, sub, "S_VOBSUB", "dvd_subtitle", false,
         nullptr},
    };
    std::vector<CStream> streams;
    for (const Case& c : cases) {
        streams.push_back(SubtitleStream(c.format, c.cue, c.header));
    }
    const std::string path = TestOutputPath("subtitles.mkv");
    ASSERT_EQ(RunInProcessSession(std::move(streams), path), S_OK);
    const CInfo info = MkvInfo(path);
    ASSERT_EQ(info.tracks.size(), std::size(cases)) << info.text;
    const auto probed = ProbeStreams(path);
    ASSERT_EQ(probed.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Has(info.tracks[i], std::string("Codec ID: ") + c.codecId + "\n"))
            << info.tracks[i];
        EXPECT_TRUE(Has(info.tracks[i], "Track type: subtitles")) << info.tracks[i];
        if (c.codecId == std::string("S_TEXT/WEBVTT") && c.header.empty()) {
            // The shortest file header, which readers cannot do without.
            EXPECT_TRUE(Has(info.tracks[i], "Codec's private data: size 6")) << info.tracks[i];
        } else if (c.header.empty()) {
            EXPECT_FALSE(Has(info.tracks[i], "private data")) << info.tracks[i];
        } else {
            EXPECT_TRUE(Has(info.tracks[i],
                            "Codec's private data: size " + std::to_string(c.header.size())))
                << info.tracks[i];
        }
        if (c.probeCodec != nullptr) {
            EXPECT_EQ(Field(probed[i], "codec_name"), c.probeCodec);
        }
        if (c.extract) {
            const std::string out = TestOutputPath(std::string("track-") + c.name);
            const ToolResult extracted =
                RunTool({"mkvextract", path, "tracks", std::to_string(i) + ":" + out});
            ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
            const Bytes bytes = ReadAll(out);
            const std::string text(bytes.begin(), bytes.end());
            EXPECT_TRUE(Has(text, c.header)) << text;
            EXPECT_TRUE(Has(text, c.text)) << text;
        }
    }
}

// A WebM file keeps only what WebM carries: Language without its BCP 47 form, no
// accessibility flag beyond FlagForced, FlagInterlaced without FieldOrder; a WebVTT track is
// WebM's own D_WEBVTT/SUBTITLES, whose cue ffmpeg reads back.
TEST_F(TrackIdentity, WebmKeepsWhatWebmCarries) {
    std::vector<CStream> streams;
    streams.push_back(VideoStream(Codec::Vp9));
    ASSERT_FALSE(streams[0].samples.empty());
    IMFMediaType* video = streams[0].type.Get();
    SetString(video, CodecGuid::MF_SD_LANGUAGE, u"pt-BR");
    SetString(video, CodecGuid::MF_SD_STREAM_NAME, u"Vídeo");
    ASSERT_EQ(video->SetUINT32(ZRMKV_TRACK_FLAG_FORCED, 1), S_OK);
    ASSERT_EQ(video->SetUINT32(ZRMKV_TRACK_FLAG_HEARING_IMPAIRED, 1), S_OK);
    ASSERT_EQ(video->SetUINT32(CodecGuid::MF_MT_INTERLACE_MODE, 3), S_OK);
    streams.push_back(SubtitleStream(CodecGuid::MFSubtitleFormat_WebVTT, "Olá mundo", "WEBVTT\n"));
    const std::string path = TestOutputPath("identity.webm");
    ASSERT_EQ(RunInProcessSession(std::move(streams), path), S_OK);

    const CInfo info = MkvInfo(path);
    ASSERT_EQ(info.tracks.size(), 2u) << info.text;
    EXPECT_TRUE(Has(info.text, "Document type: webm")) << info.text;
    const std::string& track = info.tracks[0];
    EXPECT_TRUE(Has(track, "Language: por\n")) << track;
    EXPECT_TRUE(Has(track, "Name: Vídeo\n")) << track;
    EXPECT_TRUE(Has(track, "\"Forced display\" flag: 1")) << track;
    EXPECT_TRUE(Has(track, "Interlaced: 1")) << track;
    for (const char* absent : {"IETF BCP 47", "Hearing impaired", "Field order"}) {
        EXPECT_FALSE(Has(track, absent)) << track;
    }
    EXPECT_TRUE(Has(info.tracks[1], "Codec ID: D_WEBVTT/SUBTITLES")) << info.tracks[1];
    EXPECT_TRUE(Has(info.tracks[1], "Language: und\n")) << info.tracks[1];

    const auto probed = ProbeStreams(path);
    ASSERT_EQ(probed.size(), 2u);
    EXPECT_EQ(Field(probed[0], "tags.language"), "por");
    EXPECT_EQ(Field(probed[0], "disposition.forced"), "1");
    EXPECT_EQ(Field(probed[1], "codec_name"), "webvtt");
    const std::string vtt = TestOutputPath("cues.vtt");
    const ToolResult extracted = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path,
                                          "-map", "0:s:0", "-c", "copy", vtt});
    ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
    const Bytes bytes = ReadAll(vtt);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_TRUE(Has(text, "00:00.000 --> 00:01.000\nOlá mundo")) << text;
}

} // namespace
