// Audio track entries judged by readers no one here wrote. ffmpeg encodes a short Opus or
// Vorbis stream into Ogg; the test takes its header and audio packets, builds the track entry
// the way a host's media type reaches the sink (an IMFMediaType converted into a media type
// record, then the audio rules), writes a small Matroska file around it with the element
// classes, and has ffprobe, ffmpeg and mkvinfo read it back.
#include "common/minimkv.h"
#include "common/hex.h"
#include "common/outsidereader.h"

#include "codec/audiotrack.h"
#include "codec/codecguids.h"
#include "codec/formatblock.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Encode(int channels, const std::string& codecArgs, const std::string& path) {
    std::vector<std::string> args = {"ffmpeg",
                                     "-nostdin",
                                     "-v",
                                     "error",
                                     "-y",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=1:sample_rate=48000",
                                     "-ac",
                                     std::to_string(channels)};
    size_t start = 0;
    while (start < codecArgs.size()) {
        size_t end = codecArgs.find(' ', start);
        if (end == std::string::npos) {
            end = codecArgs.size();
        }
        args.push_back(codecArgs.substr(start, end - start));
        start = end + 1;
    }
    for (const char* a : {"-flags", "+bitexact", "-fflags", "+bitexact", "-f", "ogg"}) {
        args.push_back(a);
    }
    args.push_back(path);
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.exitCode == 0;
}

// The first track's codec as mkvmerge identifies it.
std::string Identify(const std::string& path) {
    ToolResult result = RunTool({"mkvmerge", "-i", path});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

Bytes DecodeS16(const std::string& path) {
    const std::string raw = path + ".s16le";
    ToolResult result =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-f", "s16le", raw});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_EQ(result.output, "") << "decoding reports problems";
    return ReadFileBytes(raw);
}

std::string Probe(const std::string& path) {
    ToolResult result =
        RunTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_name,sample_rate,channels", "-of", "compact=p=0:nk=0", path});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// A media type record from an IMFMediaType, as the stream's type handler makes it.
struct Converted {
    AM_MEDIA_TYPE type = {};
    ~Converted() { CoTaskMemFree(type.pbFormat); }
};

class ReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo", "mkvmerge", "mkvextract"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
    }
};

// The OpusHead in MF_MT_USER_DATA becomes the WAVEFORMATEX's extra bytes and from there,
// unchanged, CodecPrivate; a player then decodes exactly what the Ogg stream decodes to. Six
// channels need the OpusHead's channel mapping: without it no decoder can even start.
TEST_F(ReadersTest, OpusWithItsOpusHeadDecodes) {
    for (int channels : {2, 6}) {
        SCOPED_TRACE(channels);
        const std::string name = "opus-" + std::to_string(channels);
        const std::string ogg = TestOutputPath(name + "-source.opus");
        ASSERT_TRUE(Encode(channels, "-c:a libopus -b:a 96k", ogg));
        std::vector<Bytes> packets = ReadOggPackets(ReadFileBytes(ogg));
        ASSERT_GT(packets.size(), 10u);
        const Bytes opusHead = packets[0];
        ASSERT_EQ(std::string(opusHead.begin(), opusHead.begin() + 8), "OpusHead");
        ASSERT_EQ(opusHead[9], channels);
        const uint16_t preSkip = static_cast<uint16_t>(opusHead[10] | (opusHead[11] << 8));

        IMFMediaType* mediaType = nullptr;
        ASSERT_EQ(MFCreateMediaType(&mediaType), S_OK);
        mediaType->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        mediaType->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Opus);
        mediaType->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
        mediaType->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        mediaType->SetBlob(MF_MT_USER_DATA, opusHead.data(), static_cast<UINT32>(opusHead.size()));
        Converted converted;
        const HRESULT hr =
            MediaTypeFromMFType(mediaType, CodecGuid::FORMAT_WaveFormatEx, &converted.type);
        mediaType->Release();
        ASSERT_EQ(hr, S_OK);

        CMkvTrackEntry entry;
        ASSERT_EQ(MapAudioType(converted.type, entry), S_OK);
        const CMkvByteArray& cp = entry.m_codecPrivate.m_data;
        EXPECT_EQ(ToHex(Bytes(cp.Data(), cp.Data() + cp.Length())), ToHex(opusHead));

        // Opus packets of 20 ms each.
        std::vector<MiniFrame> frames;
        for (size_t i = 2; i < packets.size(); ++i) {
            frames.push_back({static_cast<int64_t>(i - 2) * 20, packets[i]});
        }
        const std::string mkv = TestOutputPath(name + "-track.mka");
        ASSERT_TRUE(WriteFileBytes(mkv, BuildMiniMkv(entry, frames)));

        const std::string probed = Probe(mkv);
        EXPECT_NE(
            probed.find("codec_name=opus|sample_rate=48000|channels=" + std::to_string(channels)),
            std::string::npos)
            << probed;
        EXPECT_NE(Identify(mkv).find("audio (Opus)"), std::string::npos);
        ToolResult info = RunTool({"mkvinfo", mkv});
        EXPECT_NE(info.output.find("Codec ID: A_OPUS"), std::string::npos) << info.output;
        EXPECT_NE(info.output.find("Codec's private data: size " + std::to_string(opusHead.size())),
                  std::string::npos)
            << info.output;

        // The same audio, sample for sample, once the decoder's priming is dropped: readers
        // drop the OpusHead's pre-skip themselves, or, without a CodecDelay, play it.
        const Bytes fromOgg = DecodeS16(ogg);
        const Bytes fromMkv = DecodeS16(mkv);
        ASSERT_GT(fromOgg.size(), 40000u * channels);
        ASSERT_GE(fromMkv.size(), fromOgg.size());
        const size_t skipBytes = static_cast<size_t>(preSkip) * 2 * channels;
        const bool fromStart = std::equal(fromOgg.begin(), fromOgg.end(), fromMkv.begin());
        const bool afterPreSkip =
            fromMkv.size() >= skipBytes + fromOgg.size() &&
            std::equal(fromOgg.begin(), fromOgg.end(), fromMkv.begin() + skipBytes);
        EXPECT_TRUE(fromStart || afterPreSkip);
    }
}

// The three Vorbis header packets of a VorbisHeadersFormat block become a Xiph-laced
// CodecPrivate that a player decodes with.
TEST_F(ReadersTest, VorbisHeadersFromTheFormatBlockDecode) {
    const std::string ogg = TestOutputPath("vorbis-source.ogg");
    ASSERT_TRUE(Encode(2, "-c:a libvorbis -q:a 3", ogg));
    std::vector<Bytes> packets = ReadOggPackets(ReadFileBytes(ogg));
    ASSERT_GT(packets.size(), 10u);

    Bytes block(24);
    const uint32_t fields[6] = {2,
                                48000,
                                0,
                                static_cast<uint32_t>(packets[0].size()),
                                static_cast<uint32_t>(packets[1].size()),
                                static_cast<uint32_t>(packets[2].size())};
    for (int f = 0; f < 6; ++f) {
        for (int i = 0; i < 4; ++i) {
            block[4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
        }
    }
    for (int p = 0; p < 3; ++p) {
        block.insert(block.end(), packets[p].begin(), packets[p].end());
    }
    AM_MEDIA_TYPE type = {};
    type.majortype = CodecGuid::MEDIATYPE_Audio;
    type.formattype = CodecGuid::VorbisHeadersFormat;
    type.cbFormat = static_cast<ULONG>(block.size());
    type.pbFormat = block.data();
    CMkvTrackEntry entry;
    ASSERT_EQ(MapAudioType(type, entry), S_OK);

    // Packet times only order the blocks here; decoding does not depend on them.
    std::vector<MiniFrame> frames;
    for (size_t i = 3; i < packets.size(); ++i) {
        frames.push_back({static_cast<int64_t>(i - 3) * 10, packets[i]});
    }
    const std::string mkv = TestOutputPath("vorbis-track.mka");
    ASSERT_TRUE(WriteFileBytes(mkv, BuildMiniMkv(entry, frames)));
    EXPECT_NE(Probe(mkv).find("codec_name=vorbis|sample_rate=48000|channels=2"), std::string::npos)
        << Probe(mkv);

    EXPECT_NE(Identify(mkv).find("audio (Vorbis)"), std::string::npos);

    const Bytes fromOgg = DecodeS16(ogg);
    const Bytes fromMkv = DecodeS16(mkv);
    ASSERT_GT(fromOgg.size(), 40000u);
    ASSERT_GE(fromMkv.size(), fromOgg.size());
    EXPECT_TRUE(std::equal(fromOgg.begin(), fromOgg.end(), fromMkv.begin()));

    // mkvextract takes the headers back out of CodecPrivate into an Ogg stream of its own.
    const std::string extracted = TestOutputPath("vorbis-extracted.ogg");
    ToolResult result = RunTool({"mkvextract", mkv, "tracks", "0:" + extracted});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const std::vector<Bytes> again = ReadOggPackets(ReadFileBytes(extracted));
    ASSERT_GE(again.size(), 3u);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(ToHex(again[p]), ToHex(packets[p])) << "header packet " << p;
    }
}

// A subtitle track from a SubtitleMajorType media type: the name and language of its
// subtitle format block reach the reader, and the ASS script header that the block carries at
// its offset becomes the header a reader writes the events under.
TEST_F(ReadersTest, AssSubtitlesKeepTheirHeaderNameAndLanguage) {
    const std::string header =
        "[Script Info]\nScriptType: v4.00+\nPlayResX: 384\nPlayResY: 288\n\n"
        "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
        "Bold, Italic, Alignment\nStyle: Default,Arial,20,&H00FFFFFF,0,0,2\n\n"
        "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
        "MarginV, Effect, Text\n";
    const std::u16string name = u"Deutsch \u00DCbersetzung";
    Bytes block(8 + 512, 0);
    block[0] = static_cast<uint8_t>(block.size());
    block[1] = static_cast<uint8_t>(block.size() >> 8);
    std::memcpy(&block[4], "ger", 3);
    for (size_t i = 0; i < name.size(); ++i) {
        block[8 + 2 * i] = static_cast<uint8_t>(name[i]);
        block[9 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
    }
    block.insert(block.end(), header.begin(), header.end());

    // The host names the block's format type itself; the block travels as user data.
    const GUID subtitleFormat = {0x1a2b3c4d, 0x0001, 0x0002, {1, 2, 3, 4, 5, 6, 7, 8}};
    IMFMediaType* mediaType = nullptr;
    ASSERT_EQ(MFCreateMediaType(&mediaType), S_OK);
    mediaType->SetGUID(MF_MT_MAJOR_TYPE, CodecGuid::SubtitleMajorType);
    mediaType->SetGUID(MF_MT_SUBTYPE, CodecGuid::SubtitleAssSubtype);
    mediaType->SetGUID(MF_MT_AM_FORMAT_TYPE, subtitleFormat);
    mediaType->SetBlob(MF_MT_USER_DATA, block.data(), static_cast<UINT32>(block.size()));
    Converted converted;
    const HRESULT hr = MediaTypeFromMFType(mediaType, subtitleFormat, &converted.type);
    mediaType->Release();
    ASSERT_EQ(hr, S_OK);
    CMkvTrackEntry entry;
    ASSERT_EQ(MapSubtitleType(converted.type, entry), S_OK);

    auto event = [](const char* text) { return Bytes(text, text + std::strlen(text)); };
    const std::vector<MiniFrame> frames = {
        {1000, event("0,0,Default,,0,0,0,,Hallo Welt"), 1500},
        {3000, event("1,0,Default,,0,0,0,,Zweite Zeile"), 500},
    };
    const std::string mkv = TestOutputPath("ass-track.mks");
    ASSERT_TRUE(WriteFileBytes(mkv, BuildMiniMkv(entry, frames)));

    ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-show_entries",
                 "stream=codec_name:stream_tags=language,title", "-of", "compact=p=0:nk=0", mkv});
    ASSERT_EQ(probed.exitCode, 0) << probed.output;
    EXPECT_NE(probed.output.find("codec_name=ass|tag:language=ger|"
                                 "tag:title=Deutsch \xC3\x9C"
                                 "bersetzung"),
              std::string::npos)
        << probed.output;
    EXPECT_NE(Identify(mkv).find("subtitles (SubStationAlpha)"), std::string::npos)
        << Identify(mkv);

    ToolResult ass =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", mkv, "-c", "copy", "-f", "ass", "-"});
    ASSERT_EQ(ass.exitCode, 0) << ass.output;
    EXPECT_EQ(ass.output.find(header), 0u) << ass.output;
    EXPECT_NE(ass.output.find("Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hallo Welt"),
              std::string::npos)
        << ass.output;
    EXPECT_NE(ass.output.find("Dialogue: 0,0:00:03.00,0:00:03.50,Default,,0,0,0,,Zweite Zeile"),
              std::string::npos)
        << ass.output;
}

} // namespace
