// Whole sessions through the media sink for the types that Windows' own sources and encoders
// present, with streams that FFmpeg's encoders made (tests/mf/fixtures): AC-3 and E-AC-3
// by their Dolby subtypes, Opus with an end cut short, AV1, 10-bit HDR10 H.265 and float PCM.
// Each file is judged by readers no one here wrote: ffprobe, mkvinfo and decoding with ffmpeg
// against the source.
#include "common/hex.h"
#include "common/inprocesssink.h"
#include "common/ogg.h"
#include "common/outsidereader.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"

#include "codec/codecguids.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrhost::ComPtr;
using zrhost::SampleDesc;

constexpr const char* kScript = "mf/fixtures/make_codec_source.sh";

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

LONGLONG ToHns(const std::string& seconds) {
    return static_cast<LONGLONG>(std::llround(std::stod(seconds) * 1e7));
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

// A packet as ffprobe sees it in the source.
struct Packet {
    LONGLONG time = 0; // 100 ns; -1 when the source has none
    LONGLONG duration = 0;
    size_t size = 0;
    long long pos = -1;
    bool key = false;
};

std::vector<Packet> ProbePackets(const std::string& path) {
    const ToolResult probed =
        RunTool({"ffprobe", "-v", "error", "-select_streams", "0", "-show_entries",
                 "packet=pts_time,duration_time,size,pos,flags", "-of", "csv=p=0", path});
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    std::vector<Packet> packets;
    std::stringstream lines(probed.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = Split(line, ',');
        if (f.size() < 5) {
            continue;
        }
        Packet p;
        p.time = f[0] == "N/A" ? -1 : ToHns(f[0]);
        p.duration = f[1] == "N/A" ? 0 : ToHns(f[1]);
        p.size = std::stoul(f[2]);
        p.pos = f[3] == "N/A" ? -1 : std::stoll(f[3]);
        p.key = !f[4].empty() && f[4][0] == 'K';
        packets.push_back(p);
    }
    return packets;
}

// The samples of a raw elementary stream file (AC-3, E-AC-3, H.265), cut where ffprobe's
// packets lie; a packet without a time follows on the end of the previous one.
std::vector<SampleDesc> RawSamples(const std::string& path, LONGLONG defaultDuration = 0) {
    const Bytes file = ReadAll(path);
    std::vector<SampleDesc> samples;
    LONGLONG next = 0;
    for (const Packet& p : ProbePackets(path)) {
        if (p.pos < 0 || static_cast<size_t>(p.pos) + p.size > file.size()) {
            ADD_FAILURE() << "packet outside " << path;
            return {};
        }
        SampleDesc s;
        s.time = p.time >= 0 ? p.time : next;
        s.duration = p.duration > 0 ? p.duration : defaultDuration;
        s.cleanPoint = p.key ? 1 : 0;
        s.data.assign(file.begin() + p.pos, file.begin() + p.pos + static_cast<long>(p.size));
        next = s.time + s.duration;
        samples.push_back(s);
    }
    return samples;
}

// The frames of an IVF file (32-byte file header; each frame a 12-byte header of size and
// time), with the key flags ffprobe gives them.
std::vector<SampleDesc> IvfSamples(const std::string& path, LONGLONG frameDuration) {
    const Bytes file = ReadAll(path);
    const std::vector<Packet> packets = ProbePackets(path);
    std::vector<SampleDesc> samples;
    size_t at = 32;
    while (at + 12 <= file.size()) {
        const size_t size = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) |
                            (static_cast<size_t>(file[at + 3]) << 24);
        if (at + 12 + size > file.size() || samples.size() >= packets.size()) {
            ADD_FAILURE() << "IVF frame outside " << path;
            return {};
        }
        SampleDesc s;
        s.time = static_cast<LONGLONG>(samples.size()) * frameDuration;
        s.duration = frameDuration;
        s.cleanPoint = packets[samples.size()].key ? 1 : 0;
        s.data.assign(file.begin() + static_cast<long>(at + 12),
                      file.begin() + static_cast<long>(at + 12 + size));
        samples.push_back(s);
        at += 12 + size;
    }
    EXPECT_EQ(samples.size(), packets.size());
    return samples;
}

// One stream through the sink, as a pipeline runs it, into a file.
HRESULT RunSink(IMFMediaType* type, std::vector<SampleDesc> samples, const std::string& path) {
    std::vector<InProcessStream> streams(1);
    streams[0].type = ComPtr<IMFMediaType>(type);
    streams[0].samples = std::move(samples);
    return RunInProcessSession(std::move(streams), path);
}

std::string Probe(const std::string& path, const std::string& entries) {
    const ToolResult probed = RunTool({"ffprobe", "-v", "error", "-show_entries", entries, path});
    EXPECT_EQ(probed.exitCode, 0) << probed.output;
    return probed.output;
}

// What ffmpeg decodes the file's first stream to, in the given raw format, decoded into the
// test's own folder (a shared source's folder is read by other tests at the same time).
Bytes Decode(const std::string& path, const std::string& format) {
    const std::string out =
        TestOutputPath(path.substr(path.find_last_of('/') + 1) + ".decoded." + format);
    const ToolResult decoded = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:0", "-f", format, out});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ(decoded.output, "") << path;
    return ReadAll(out);
}

// The checksum of every decoded picture, in order.
std::vector<std::string> FrameChecksums(const std::string& path) {
    const ToolResult result = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:0", "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    std::stringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] != '#') {
            const std::vector<std::string> f = Split(line, ',');
            sums.push_back(f.empty() ? "" : f.back());
        }
    }
    return sums;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class CodecSession : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
    }
};

// AC-3 (5.1) and E-AC-3 (stereo) as MFAudioFormat_Dolby_AC3 and MFAudioFormat_Dolby_DDPlus:
// A_AC3 and A_EAC3 with the type's rate and channels, decoding to exactly what the source
// decodes to.
TEST_F(CodecSession, DolbyAudioDecodesAsItsSource) {
    struct Case {
        const char* source;
        GUID subtype;
        UINT32 channels;
        const char* codecId;
        const char* codecName;
    };
    const Case cases[] = {
        {"ac3.ac3", CodecGuid::MFAudioFormat_Dolby_AC3, 6, "A_AC3", "ac3"},
        {"eac3.eac3", CodecGuid::MFAudioFormat_Dolby_DDPlus, 2, "A_EAC3", "eac3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = SharedSource(c.source, kScript);
        ASSERT_FALSE(source.empty());
        std::vector<SampleDesc> samples = RawSamples(source);
        ASSERT_GT(samples.size(), 40u);
        ComPtr<IMFMediaType> type = zrhost::MakeDolbyType(c.subtype, c.channels, 48000, 24000);
        const std::string mka = TestOutputPath(std::string(c.source) + ".mka");
        ASSERT_EQ(RunSink(type.Get(), std::move(samples), mka), S_OK);

        const std::string probed =
            Probe(mka, "stream=codec_name,sample_rate,channels:format=format_name");
        EXPECT_TRUE(Has(probed, std::string("codec_name=") + c.codecName)) << probed;
        EXPECT_TRUE(Has(probed, "sample_rate=48000")) << probed;
        EXPECT_TRUE(Has(probed, "channels=" + std::to_string(c.channels))) << probed;
        const ToolResult info = RunTool({"mkvinfo", mka});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_TRUE(Has(info.output, std::string("Codec ID: ") + c.codecId)) << info.output;

        const Bytes fromSource = Decode(source, "s16le");
        ASSERT_GT(fromSource.size(), 100000u);
        EXPECT_TRUE(Decode(mka, "s16le") == fromSource);
    }
}

// A last sample shorter than its frame, as Windows' encoders mark the end of a stream: the
// frame's block says how much of its end not to play (DiscardPadding), and the file decodes to
// exactly the samples that the host's durations add up to, for AAC, MP3 and AC-3.
TEST_F(CodecSession, ALastSampleShorterThanItsFrameIsTrimmed) {
    ComPtr<IMFMediaType> aac = zrhost::MakeAacType(2, 44100, {0x12, 0x10});
    Bytes userData(12, 0);
    userData[0] = 1; // wPayloadType: ADTS
    userData.insert(userData.end(), {0x12, 0x10});
    aac->SetBlob(CodecGuid::MF_MT_USER_DATA, userData.data(), static_cast<UINT32>(userData.size()));
    aac->SetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, 1);
    const struct {
        const char* source;
        IMFMediaType* type;
        int64_t rate;
        int64_t channels;
        int64_t frame; // samples per frame
    } cases[] = {
        {"adts.aac", aac.Get(), 44100, 2, 1024},
        {"mp3.mp3",
         zrhost::MakeDolbyType(CodecGuid::FourccSubtype(DWORD{0x0055}), 2, 44100, 16000).Detach(),
         44100, 2, 1152},
        {"ac3.ac3",
         zrhost::MakeDolbyType(CodecGuid::MFAudioFormat_Dolby_AC3, 6, 48000, 48000).Detach(), 48000,
         6, 1536},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string source = SharedSource(c.source, kScript);
        ASSERT_FALSE(source.empty());
        std::vector<SampleDesc> samples = RawSamples(source);
        ASSERT_GT(samples.size(), 40u);
        // Frame i starts at sample i * frame, in 100 ns rounded; the last keeps 700 samples.
        const auto at = [&c](int64_t sample) {
            return static_cast<LONGLONG>(std::llround(sample * 1e7 / static_cast<double>(c.rate)));
        };
        const int64_t last = static_cast<int64_t>(samples.size()) - 1;
        for (int64_t i = 0; i <= last; ++i) {
            samples[i].time = at(i * c.frame);
            samples[i].duration = at(i * c.frame + (i == last ? 700 : c.frame)) - samples[i].time;
        }
        const int64_t expected = last * c.frame + 700;
        const std::string mka = TestOutputPath(std::string(c.source) + ".trimmed.mka");
        ASSERT_EQ(RunSink(c.type, std::move(samples), mka), S_OK);
        if (c.type != aac.Get()) {
            c.type->Release();
        }

        const ToolResult info = RunTool({"mkvinfo", "-v", mka});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        // Only the last block has padding.
        size_t padded = 0;
        for (size_t p = info.output.find("Discard padding"); p != std::string::npos;
             p = info.output.find("Discard padding", p + 1)) {
            ++padded;
        }
        EXPECT_EQ(padded, 1u) << info.output;
        const Bytes decoded = Decode(mka, "s16le");
        EXPECT_EQ(static_cast<int64_t>(decoded.size()), expected * c.channels * 2);
    }
}

// AAC as a source of ADTS streams presents it (MF_MT_AAC_PAYLOAD_TYPE 1, each sample one ADTS
// frame): the blocks hold the raw frames, and the AudioSpecificConfig comes from the type or,
// when its HEAACWAVEINFO has none, from the first frame's header. ADIF and LOAS framing, and a
// sample that is not one frame, are refused.
TEST_F(CodecSession, AdtsAacLosesItsHeadersAndDecodesAsItsSource) {
    const std::string source = SharedSource("adts.aac", kScript);
    ASSERT_FALSE(source.empty());
    const std::vector<SampleDesc> samples = RawSamples(source);
    ASSERT_GT(samples.size(), 80u);
    const Bytes fromSource = Decode(source, "s16le");
    ASSERT_GT(fromSource.size(), 300000u);

    const struct {
        const char* name;
        bool attribute;  // MF_MT_AAC_PAYLOAD_TYPE 1, else only the HEAACWAVEINFO field says it
        bool withConfig; // the AudioSpecificConfig in MF_MT_USER_DATA
    } cases[] = {{"attribute-and-config", true, true}, {"field-only-no-config", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IMFMediaType> type = zrhost::MakeAacType(2, 44100, {0x12, 0x10});
        Bytes userData(12, 0);
        userData[0] = 1; // wPayloadType: ADTS
        if (c.withConfig) {
            userData.insert(userData.end(), {0x12, 0x10});
        }
        type->SetBlob(CodecGuid::MF_MT_USER_DATA, userData.data(),
                      static_cast<UINT32>(userData.size()));
        if (c.attribute) {
            type->SetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, 1);
        } else {
            type->DeleteItem(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE);
        }
        const std::string mka = TestOutputPath(std::string(c.name) + ".mka");
        ASSERT_EQ(RunSink(type.Get(), samples, mka), S_OK);

        const std::string probed = Probe(mka, "stream=codec_name,sample_rate,channels,extradata");
        EXPECT_TRUE(Has(probed, "codec_name=aac")) << probed;
        EXPECT_TRUE(Has(probed, "sample_rate=44100")) << probed;
        EXPECT_TRUE(Has(probed, "channels=2")) << probed;
        const ToolResult info = RunTool({"mkvinfo", "-v", mka});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_TRUE(Has(info.output, "Codec ID: A_AAC")) << info.output;
        EXPECT_TRUE(Has(info.output, "Codec's private data: size 2")) << info.output;
        const std::vector<Packet> packets = ProbePackets(mka);
        ASSERT_EQ(packets.size(), samples.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(packets[i].size + 7, samples[i].data.size()) << "packet " << i;
        }
        EXPECT_TRUE(Decode(mka, "s16le") == fromSource);
    }

    for (UINT32 payload : {2u, 3u}) {
        ComPtr<IMFMediaType> type = zrhost::MakeAacType(2, 44100, {0x12, 0x10});
        type->SetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, payload);
        EXPECT_EQ(RunSink(type.Get(), samples, TestOutputPath("refused.mka")),
                  MF_E_INVALIDMEDIATYPE)
            << "payload type " << payload;
    }
    std::vector<SampleDesc> joined(samples.begin(), samples.begin() + 3);
    joined[1].data.insert(joined[1].data.end(), samples[2].data.begin(), samples[2].data.end());
    joined.pop_back();
    ComPtr<IMFMediaType> type = zrhost::MakeAacType(2, 44100, {0x12, 0x10});
    type->SetUINT32(CodecGuid::MF_MT_AAC_PAYLOAD_TYPE, 1);
    EXPECT_EQ(RunSink(type.Get(), joined, TestOutputPath("joined.mka")), MF_E_INVALID_STREAM_DATA);
}

// Opus whose last packet plays 13 ms of its 20: the file carries the OpusHead's pre-skip as
// CodecDelay, 80 ms of SeekPreRoll and the end trimming as DiscardPadding, so that it decodes
// sample for sample to what the Ogg source decodes to, the last frame included. A file of
// only Opus is WebM.
TEST_F(CodecSession, OpusDecodesSampleExactAndIsWebM) {
    const std::string source = SharedSource("opus.ogg", kScript);
    ASSERT_FALSE(source.empty());
    const std::vector<Bytes> packets = ReadOggPackets(ReadAll(source));
    const std::vector<Packet> probed = ProbePackets(source);
    ASSERT_GT(packets.size(), 40u);
    ASSERT_EQ(packets.size() - 2, probed.size()); // OpusHead and OpusTags first
    const Bytes& opusHead = packets[0];
    std::vector<SampleDesc> samples;
    for (size_t i = 0; i < probed.size(); ++i) {
        SampleDesc s;
        s.time = static_cast<LONGLONG>(i) * 200000;
        s.duration = probed[i].duration; // the demuxer's: the last one is cut short
        s.cleanPoint = 1;
        s.data = packets[i + 2];
        samples.push_back(s);
    }
    ASSERT_EQ(samples.back().duration, 130000);
    ComPtr<IMFMediaType> type = zrhost::MakeOpusType(2, 48000, opusHead);
    const std::string webm = TestOutputPath("opus.webm");
    ASSERT_EQ(RunSink(type.Get(), std::move(samples), webm), S_OK);

    const std::string format = Probe(webm, "stream=codec_name:format=format_name");
    EXPECT_TRUE(Has(format, "codec_name=opus")) << format;
    const ToolResult info = RunTool({"mkvinfo", "-v", webm});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_TRUE(Has(info.output, "Document type: webm")) << info.output;
    // The pre-skip in nanoseconds, and the 336 samples the last packet plays beyond its
    // 13 ms.
    const uint32_t preSkip = opusHead[10] | (opusHead[11] << 8);
    char codecDelay[64];
    std::snprintf(codecDelay, sizeof(codecDelay), "Codec-inherent delay: 00:00:00.%09llu",
                  static_cast<unsigned long long>(preSkip) * 1000000000ull / 48000);
    EXPECT_TRUE(Has(info.output, codecDelay)) << codecDelay << info.output;
    EXPECT_TRUE(Has(info.output, "Seek pre-roll: 00:00:00.080000000")) << info.output;
    EXPECT_TRUE(Has(info.output, "Discard padding: 7000000")) << info.output;

    const Bytes fromSource = Decode(source, "s16le");
    ASSERT_EQ(fromSource.size(), 48312u * 2 * 2); // the source's own length, 1.0065 s
    const Bytes fromFile = Decode(webm, "s16le");
    EXPECT_EQ(fromFile.size(), fromSource.size());
    EXPECT_TRUE(fromFile == fromSource);
}

// AV1 as MFVideoFormat_AV1, its sequence header once from the type and once from the first
// sample: V_AV1 with the configuration record, reported as av1 of the Main profile, decoding
// picture for picture as the source does; a file of only AV1 is WebM.
TEST_F(CodecSession, Av1IsV_Av1AndDecodesAsItsSource) {
    const std::string source = SharedSource("av1.ivf", kScript);
    ASSERT_FALSE(source.empty());
    const std::vector<SampleDesc> samples = IvfSamples(source, 400000);
    ASSERT_EQ(samples.size(), 25u);
    ASSERT_EQ(samples[0].cleanPoint, 1);
    // The sequence header OBU of the first temporal unit (type 1 in bits 6..3 of its header).
    Bytes sequenceHeader;
    for (size_t at = 0; at + 2 <= samples[0].data.size();) {
        const uint8_t header = samples[0].data[at];
        const size_t size = samples[0].data[at + 1]; // libaom's OBUs here are short
        ASSERT_EQ(header & 0x02, 0x02);
        ASSERT_LT(size, 0x80u);
        if (((header >> 3) & 0x0F) == 1) {
            sequenceHeader.assign(samples[0].data.begin() + static_cast<long>(at),
                                  samples[0].data.begin() + static_cast<long>(at + 2 + size));
            break;
        }
        at += 2 + size;
    }
    ASSERT_FALSE(sequenceHeader.empty());
    const std::vector<std::string> sourceSums = FrameChecksums(source);
    ASSERT_EQ(sourceSums.size(), 25u);

    for (bool inType : {true, false}) {
        SCOPED_TRACE(inType ? "sequence header in the type" : "sequence header from the sample");
        ComPtr<IMFMediaType> type =
            zrhost::MakeAv1Type(128, 72, 25, 1, inType ? sequenceHeader : Bytes{});
        const std::string webm = TestOutputPath(inType ? "av1-type.webm" : "av1-sample.webm");
        ASSERT_EQ(RunSink(type.Get(), samples, webm), S_OK);
        const std::string probed =
            Probe(webm, "stream=codec_name,profile,width,height:format=format_name");
        EXPECT_TRUE(Has(probed, "codec_name=av1")) << probed;
        EXPECT_TRUE(Has(probed, "profile=Main")) << probed;
        EXPECT_TRUE(Has(probed, "width=128")) << probed;
        const ToolResult info = RunTool({"mkvinfo", webm});
        EXPECT_EQ(info.exitCode, 0) << info.output;
        EXPECT_TRUE(Has(info.output, "Codec ID: V_AV1")) << info.output;
        EXPECT_TRUE(Has(info.output, "Document type: webm")) << info.output;
        EXPECT_TRUE(Has(info.output, "Codec's private data: size 16")) << info.output;
        EXPECT_EQ(FrameChecksums(webm), sourceSums);
        // Each unit opens with a temporal delimiter OBU (12 00), which the blocks leave out.
        const std::vector<Packet> packets = ProbePackets(webm);
        ASSERT_EQ(packets.size(), samples.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            ASSERT_EQ(samples[i].data[0], 0x12);
            ASSERT_EQ(samples[i].data[1], 0x00);
            EXPECT_EQ(packets[i].size + 2, samples[i].data.size()) << "packet " << i;
        }
    }
}

// The fraction ffprobe prints ("34000/50000") as a number.
double Fraction(const std::string& text, const std::string& key) {
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) {
        ADD_FAILURE() << key << " missing in " << text;
        return -1;
    }
    const std::string value =
        text.substr(at + key.size() + 1, text.find('\n', at) - at - key.size() - 1);
    const size_t slash = value.find('/');
    return slash == std::string::npos
               ? std::stod(value)
               : std::stod(value.substr(0, slash)) / std::stod(value.substr(slash + 1));
}

// A 10-bit HDR10 H.265 stream whose type carries its colour description, mastering display
// and light levels as Windows' HEVC source presents them: the file's colour fields are those
// ffmpeg -c copy keeps, and the mastering and light-level data reach ffprobe from the file,
// with the values of the stream's own SEI.
TEST_F(CodecSession, Hdr10HevcKeepsItsColourAndMasteringData) {
    const std::string source = SharedSource("hdr10.hevc", kScript);
    ASSERT_FALSE(source.empty());
    std::vector<SampleDesc> samples = RawSamples(source, 400000);
    ASSERT_EQ(samples.size(), 25u);
    ComPtr<IMFMediaType> type = zrhost::MakeHevcType(128, 72, 25, 1);
    zrhost::VideoColour colour;
    colour.primaries = 9;    // MFVideoPrimaries_BT2020
    colour.transfer = 15;    // MFVideoTransFunc_2084
    colour.matrix = 4;       // MFVideoTransferMatrix_BT2020_10
    colour.nominalRange = 2; // MFNominalRange_16_235
    colour.maxCll = 1000;
    colour.maxFall = 400;
    colour.maxMastering = 1000;
    colour.minMastering = 1; // 0.0001 cd/m2
    colour.hasMinMastering = true;
    colour.customPrimaries = {0.68f, 0.32f, 0.265f, 0.69f, 0.15f, 0.06f, 0.3127f, 0.329f};
    zrhost::SetVideoColour(type.Get(), colour);
    const std::string mkv = TestOutputPath("hdr10.mkv");
    ASSERT_EQ(RunSink(type.Get(), std::move(samples), mkv), S_OK);

    // What ffmpeg's own remux of the stream reports.
    const std::string copy = TestOutputPath("hdr10-copy.mkv");
    const ToolResult copied =
        RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-fflags", "+genpts", "-framerate",
                 "25", "-i", source, "-c", "copy", copy});
    ASSERT_EQ(copied.exitCode, 0) << copied.output;
    const std::string fields =
        "stream=profile,pix_fmt,color_range,color_space,color_transfer,color_primaries";
    // The fields alone: ffprobe prints the stream's side data inside them too.
    auto withoutSideData = [](std::string text) {
        for (size_t at; (at = text.find("[SIDE_DATA]")) != std::string::npos;) {
            const size_t end = text.find("[/SIDE_DATA]\n", at);
            text.erase(at, end == std::string::npos ? std::string::npos : end + 13 - at);
        }
        return text;
    };
    const std::string ours = withoutSideData(Probe(mkv, fields));
    EXPECT_EQ(ours, withoutSideData(Probe(copy, fields)));
    EXPECT_TRUE(Has(ours, "color_primaries=bt2020")) << ours;
    EXPECT_TRUE(Has(ours, "color_transfer=smpte2084")) << ours;
    EXPECT_TRUE(Has(ours, "color_space=bt2020nc")) << ours;
    EXPECT_TRUE(Has(ours, "color_range=tv")) << ours;

    // Mastering and light levels: from the file's Colour element (stream side data), against
    // the SEI of the stream's first picture.
    const ToolResult streams = RunTool({"ffprobe", "-v", "error", "-show_streams", mkv});
    ASSERT_EQ(streams.exitCode, 0) << streams.output;
    const std::string& stream = streams.output;
    const ToolResult frame =
        RunTool({"ffprobe", "-v", "error", "-read_intervals", "%+#1", "-show_frames", source});
    ASSERT_EQ(frame.exitCode, 0) << frame.output;
    EXPECT_TRUE(Has(stream, "Mastering display metadata")) << stream;
    EXPECT_TRUE(Has(stream, "Content light level metadata")) << stream;
    for (const char* key :
         {"red_x", "red_y", "green_x", "green_y", "blue_x", "blue_y", "white_point_x",
          "white_point_y", "min_luminance", "max_luminance", "max_content", "max_average"}) {
        EXPECT_NEAR(Fraction(stream, key), Fraction(frame.output, key), 1e-4) << key;
    }
    // The Colour element itself, as mkvinfo reads it.
    const ToolResult info = RunTool({"mkvinfo", mkv});
    for (const char* line :
         {"Color matrix coefficients: 9", "Color range: 1", "Color transfer: 16",
          "Color primaries: 9", "Maximum content light: 1000", "Maximum frame light: 400",
          "Red color coordinate x: 0.68", "White color coordinate y: 0.329",
          "Maximum luminance: 1000", "Minimum luminance: 0.0001"}) {
        EXPECT_TRUE(Has(info.output, line)) << line << info.output;
    }
    const std::vector<std::string> sums = FrameChecksums(mkv);
    EXPECT_EQ(sums.size(), 25u);
    EXPECT_EQ(sums, FrameChecksums(source));
}

// Float PCM as MFAudioFormat_Float: A_PCM/FLOAT/IEEE with its bit depth, which ffmpeg
// decodes to the very samples that went in. (mkvextract 74 does not extract this codec ID
// at all, whoever wrote the file.)
TEST_F(CodecSession, FloatPcmDecodesAsItWent) {
    constexpr UINT32 kRate = 48000;
    constexpr size_t kFrames = 4800; // per sample: 100 ms
    std::vector<SampleDesc> samples;
    Bytes all;
    for (int n = 0; n < 10; ++n) {
        SampleDesc s;
        s.time = n * 1000000LL;
        s.duration = 1000000;
        s.cleanPoint = 1;
        for (size_t i = 0; i < kFrames * 2; ++i) {
            const float value = static_cast<float>(
                0.5 *
                std::sin(2 * M_PI * 440.0 * static_cast<double>(n * kFrames + i / 2) / kRate));
            uint8_t bytes[4];
            std::memcpy(bytes, &value, 4);
            s.data.insert(s.data.end(), bytes, bytes + 4);
        }
        all.insert(all.end(), s.data.begin(), s.data.end());
        samples.push_back(s);
    }
    ComPtr<IMFMediaType> type = zrhost::MakeFloatType(2, kRate, 32);
    const std::string mka = TestOutputPath("float.mka");
    ASSERT_EQ(RunSink(type.Get(), std::move(samples), mka), S_OK);

    const ToolResult info = RunTool({"mkvinfo", mka});
    EXPECT_TRUE(Has(info.output, "Codec ID: A_PCM/FLOAT/IEEE")) << info.output;
    EXPECT_TRUE(Has(info.output, "Bit depth: 32")) << info.output;
    const std::string probed = Probe(mka, "stream=codec_name,sample_rate,channels");
    EXPECT_TRUE(Has(probed, "codec_name=pcm_f32le")) << probed;
    EXPECT_TRUE(Decode(mka, "f32le") == all);
}

} // namespace
