// Whole sink sessions with small real streams, driven through the host driver as a Media
// Foundation pipeline drives a sink: H.264 from libx264 (Annex B access units, the parameter
// sets in the first one), AAC-LC (ADTS frames handed over raw, the AudioSpecificConfig in
// the media type) and UTF-8 subtitles. The files are judged only by readers no one here
// wrote: ffprobe and ffmpeg for tracks, durations, every packet, decoded pictures and sound
// against the sources, subtitle texts and times, and seeking; mkvinfo for the structure.
#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zrhost::CHostSession;
using zrhost::ComPtr;
using zrhost::SampleDesc;

// Stream identifiers; the tracks are numbered by table position, 1 to 3, whatever these are.
constexpr DWORD kVideo = 10;
constexpr DWORD kAudio = 20;
constexpr DWORD kText = 30;

constexpr LONGLONG kFramePeriod = 400000; // 25 fps, in 100 ns
constexpr LONGLONG kMs = 10000;           // 100-ns units per millisecond
constexpr UINT32 kAacFrameSamples = 1024;

// A subtitle as the host hands it over, in whole milliseconds so that the file's times are
// exact.
struct Subtitle {
    LONGLONG startMs;
    LONGLONG durationMs;
    std::string text;
};

// The samples of the three streams in one run of the clock, and what its file must decode
// to.
struct Recording {
    std::vector<SampleDesc> video; // one access unit each
    std::vector<SampleDesc> audio; // raw AAC frames
    std::vector<Subtitle> subtitles;
    std::vector<std::string> videoChecksums; // ffmpeg's decode of the same pictures
    std::string audioReference;              // an ADTS file of the same audio frames
};

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixturePath(const std::string& name) {
    return std::string(ZR_SOURCE_DIR) + "/tests/sink/fixtures/" + name;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);) {
        fields.push_back(field);
    }
    return fields;
}

// Access units of an Annex B stream, each beginning at its access unit delimiter (the
// fixture has one before every picture), with times from the frame index. A unit holding an
// IDR slice is a clean point.
std::vector<SampleDesc> AccessUnits(const Bytes& stream) {
    struct Nal {
        size_t start; // of the start code, with the leading zero of a four-byte one
        int type;
    };
    std::vector<Nal> nals;
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            nals.push_back(Nal{i > 0 && stream[i - 1] == 0 ? i - 1 : i, stream[i + 3] & 0x1F});
            i += 2;
        }
    }
    std::vector<SampleDesc> units;
    for (size_t n = 0; n < nals.size(); ++n) {
        if (nals[n].type == 9) {
            SampleDesc unit;
            unit.time = static_cast<LONGLONG>(units.size()) * kFramePeriod;
            unit.duration = kFramePeriod;
            unit.cleanPoint = 0;
            units.push_back(unit);
        }
        if (units.empty()) {
            continue; // nothing ahead of the first delimiter belongs to a picture
        }
        const size_t end = n + 1 < nals.size() ? nals[n + 1].start : stream.size();
        units.back().data.insert(units.back().data.end(), stream.begin() + nals[n].start,
                                 stream.begin() + end);
        if (nals[n].type == 5) {
            units.back().cleanPoint = 1;
        }
    }
    return units;
}

// The frames of an ADTS stream (whole, headers included) and the AudioSpecificConfig that
// describes them: object type (profile + 1), sampling frequency index and channel
// configuration, as the headers give them. False when the stream is not plain ADTS with one
// raw block per frame and the same format throughout.
bool AdtsFrames(const Bytes& stream, std::vector<Bytes>* frames, std::vector<size_t>* headerSizes,
                Bytes* config, UINT32* sampleRate, UINT32* channels) {
    static const UINT32 rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    int format = -1;
    for (size_t at = 0; at < stream.size();) {
        if (stream.size() - at < 7 || stream[at] != 0xFF || (stream[at + 1] & 0xF6) != 0xF0) {
            return false;
        }
        const size_t header = (stream[at + 1] & 1) != 0 ? 7 : 9; // 9 with a CRC
        const int profile = stream[at + 2] >> 6;
        const int rateIndex = (stream[at + 2] >> 2) & 0x0F;
        const int channelConfig = ((stream[at + 2] & 1) << 2) | (stream[at + 3] >> 6);
        const size_t length = (static_cast<size_t>(stream[at + 3] & 3) << 11) |
                              (static_cast<size_t>(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
        const int blocks = (stream[at + 6] & 3) + 1;
        const int thisFormat = (profile << 8) | (rateIndex << 4) | channelConfig;
        if (blocks != 1 || length <= header || length > stream.size() - at || rateIndex > 12 ||
            (format >= 0 && thisFormat != format)) {
            return false;
        }
        format = thisFormat;
        frames->emplace_back(stream.begin() + at, stream.begin() + at + length);
        headerSizes->push_back(header);
        at += length;
    }
    if (format < 0) {
        return false;
    }
    const int objectType = (format >> 8) + 1;
    const int rateIndex = (format >> 4) & 0x0F;
    const int channelConfig = format & 0x0F;
    *config = {static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1)),
               static_cast<uint8_t>(((rateIndex & 1) << 7) | (channelConfig << 3))};
    *sampleRate = rates[rateIndex];
    *channels = static_cast<UINT32>(channelConfig);
    return true;
}

// The checksum of every picture ffmpeg decodes from the file's video, after `before` (input
// options such as a seek).
std::vector<std::string> FrameChecksums(const std::string& path,
                                        const std::vector<std::string>& before = {}) {
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error"};
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), {"-i", path, "-map", "0:v:0", "-f", "framecrc", "-"});
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<std::string> sums;
    for (const std::string& line : Lines(result.output)) {
        if (!line.empty() && line[0] != '#') {
            sums.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return sums;
}

// The checksum of the whole decoded sound.
std::string AudioChecksum(const std::string& path) {
    ToolResult result = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-f", "md5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::string Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {"ffprobe", "-v", "error"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    ToolResult result = RunTool(args);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

// One packet as ffprobe lists it; times in the file's milliseconds.
struct Packet {
    long long pts = 0;
    long long duration = 0;
    size_t size = 0;
    bool key = false;
};

std::vector<Packet> Packets(const std::string& path, const std::string& stream,
                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {
        "-select_streams", stream, "-show_entries", "packet=pts,duration,size,flags", "-of",
        "csv=p=0"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(path);
    std::vector<Packet> packets;
    for (const std::string& line : Lines(Probe(args))) {
        const std::vector<std::string> fields = Split(line, ',');
        if (fields.size() != 4) {
            ADD_FAILURE() << "unexpected packet line: " << line;
            continue;
        }
        Packet packet;
        packet.pts = std::atoll(fields[0].c_str());
        packet.duration = fields[1] == "N/A" ? -1 : std::atoll(fields[1].c_str());
        packet.size = static_cast<size_t>(std::atoll(fields[2].c_str()));
        packet.key = !fields[3].empty() && fields[3][0] == 'K';
        packets.push_back(packet);
    }
    return packets;
}

// "HH:MM:SS,mmm" in milliseconds.
long long SrtTime(const std::string& text) {
    if (text.size() != 12) {
        ADD_FAILURE() << "unexpected SubRip time: " << text;
        return -1;
    }
    return std::atoll(text.substr(0, 2).c_str()) * 3600000 +
           std::atoll(text.substr(3, 2).c_str()) * 60000 +
           std::atoll(text.substr(6, 2).c_str()) * 1000 + std::atoll(text.substr(9, 3).c_str());
}

// The subtitle track as ffmpeg copies it out into SubRip: each subtitle's times and text.
std::vector<Subtitle> ExtractedSubtitles(const std::string& path) {
    ToolResult result = RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:s:0",
                                 "-c:s", "copy", "-f", "srt", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::vector<Subtitle> subtitles;
    const std::vector<std::string> lines = Lines(result.output);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const size_t arrow = lines[i + 1].find(" --> ");
        if (lines[i].empty() || arrow == std::string::npos) {
            continue;
        }
        Subtitle subtitle;
        subtitle.startMs = SrtTime(lines[i + 1].substr(0, arrow));
        subtitle.durationMs = SrtTime(lines[i + 1].substr(arrow + 5)) - subtitle.startMs;
        for (i += 2; i < lines.size() && !lines[i].empty(); ++i) {
            subtitle.text += (subtitle.text.empty() ? "" : "\n") + lines[i];
        }
        subtitles.push_back(subtitle);
    }
    return subtitles;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// One cue point of the video track as mkvextract lists it: its time and the file position
// of the cluster it names.
struct CuePoint {
    long long timeMs;
    long long clusterPosition;
};

std::vector<CuePoint> CuePoints(const std::string& path) {
    const std::string listing = path + ".subtitles.txt";
    ToolResult result = RunTool({"mkvextract", path, "cues", "0:" + listing});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::ifstream in(listing);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<CuePoint> points;
    for (const std::string& line : Lines(text)) {
        // timestamp=HH:MM:SS.nnnnnnnnn duration=... cluster_position=N relative_position=...
        const size_t position = line.find("cluster_position=");
        if (!StartsWith(line, "timestamp=") || line.size() < 28 || position == std::string::npos) {
            ADD_FAILURE() << "unexpected cue line: " << line;
            continue;
        }
        const long long ms = std::atoll(line.substr(10, 2).c_str()) * 3600000 +
                             std::atoll(line.substr(13, 2).c_str()) * 60000 +
                             std::atoll(line.substr(16, 2).c_str()) * 1000 +
                             std::atoll(line.substr(19, 3).c_str());
        points.push_back(CuePoint{ms, std::atoll(line.c_str() + position + 17)});
    }
    return points;
}

SampleDesc SubtitleSample(const Subtitle& subtitle) {
    SampleDesc desc;
    desc.time = subtitle.startMs * kMs;
    desc.duration = subtitle.durationMs * kMs;
    desc.data.assign(subtitle.text.begin(), subtitle.text.end());
    return desc;
}

std::vector<SampleDesc> SubtitleSamples(const std::vector<Subtitle>& subtitles) {
    std::vector<SampleDesc> samples;
    for (const Subtitle& subtitle : subtitles) {
        samples.push_back(SubtitleSample(subtitle));
    }
    return samples;
}

// The samples of `from` in [first, last), moved in time so that the first one is at 0.
std::vector<SampleDesc> Slice(const std::vector<SampleDesc>& from, size_t first, size_t last) {
    std::vector<SampleDesc> slice(from.begin() + static_cast<long>(first),
                                  from.begin() + static_cast<long>(last));
    for (SampleDesc& desc : slice) {
        desc.time -= from[first].time;
    }
    return slice;
}

// The fixtures, read and split once: the whole of both as the first run, and as a second,
// shorter and different one half a second from 1 s on (the IDR picture there carries its
// parameter sets), moved to start at 0.
struct Fixtures {
    bool ok = false;
    std::string problem;
    Bytes audioConfig;
    UINT32 sampleRate = 0;
    UINT32 channels = 0;
    Recording whole;
    Recording second;
};

// Writes the ADTS frames [first, last) as a file of their own, the reference for the sound.
// Every test program that loads the fixtures writes it, so it is written aside and renamed
// into place: a test that runs in parallel never reads it half-written.
std::string WriteAdts(const std::vector<Bytes>& frames, size_t first, size_t last,
                      const std::string& name) {
    Bytes bytes;
    for (size_t i = first; i < last; ++i) {
        bytes.insert(bytes.end(), frames[i].begin(), frames[i].end());
    }
    const std::string path = TestOutputPath(name);
    const std::string aside = path + "." + std::to_string(getpid());
    return WriteFileBytes(aside, bytes) && std::rename(aside.c_str(), path.c_str()) == 0
               ? path
               : std::string();
}

Fixtures LoadFixtures() {
    Fixtures fixtures;
    const std::string videoPath = FixturePath("video.h264");
    const std::string audioPath = FixturePath("audio.aac");
    fixtures.whole.video = AccessUnits(ReadFile(videoPath));
    std::vector<Bytes> adts;
    std::vector<size_t> headers;
    if (!AdtsFrames(ReadFile(audioPath), &adts, &headers, &fixtures.audioConfig,
                    &fixtures.sampleRate, &fixtures.channels)) {
        fixtures.problem = audioPath + " is not plain ADTS";
        return fixtures;
    }
    for (size_t i = 0; i < adts.size(); ++i) {
        // Times from the sample count, rounded to 100 ns; each lasts up to the next.
        auto at = [&](size_t index) {
            const LONGLONG samples = static_cast<LONGLONG>(index) * kAacFrameSamples;
            return (samples * 10000000 + fixtures.sampleRate / 2) / fixtures.sampleRate;
        };
        SampleDesc frame;
        frame.time = at(i);
        frame.duration = at(i + 1) - at(i);
        frame.data.assign(adts[i].begin() + static_cast<long>(headers[i]), adts[i].end());
        fixtures.whole.audio.push_back(frame);
    }
    fixtures.whole.videoChecksums = FrameChecksums(videoPath);
    fixtures.whole.audioReference = audioPath;
    // Subtitles over the whole picture, non-ASCII text and a two-line subtitle among them; the
    // first at 0, since every track's times are counted from its own first sample.
    fixtures.whole.subtitles = {{0, 800, "Hello, world"},
                                {900, 450, "Grüße aus Köln — ça va?"},
                                {1400, 350, "日本語の字幕\nЛиния два"},
                                {1800, 200, "¡Adiós! ✓"}};

    // The second run: pictures 25 to 37 and the sound over the same half second.
    const std::vector<SampleDesc>& video = fixtures.whole.video;
    const std::vector<SampleDesc>& audio = fixtures.whole.audio;
    if (video.size() != 50 || fixtures.whole.videoChecksums.size() != 50 ||
        video[25].cleanPoint != 1) {
        fixtures.problem = videoPath + " is not 50 pictures with an IDR picture at 1 s";
        return fixtures;
    }
    const size_t videoFirst = 25;
    const size_t videoLast = 38;
    auto audioAt = [&](LONGLONG time) {
        size_t index = 0;
        while (index < audio.size() && audio[index].time < time) {
            ++index;
        }
        return index;
    };
    const size_t audioFirst = audioAt(video[videoFirst].time);
    const size_t audioLast = audioAt(video[videoLast].time);
    fixtures.second.video = Slice(video, videoFirst, videoLast);
    fixtures.second.audio = Slice(audio, audioFirst, audioLast);
    fixtures.second.subtitles = {{0, 300, "Zweiter Teil: Straße"}, {350, 150, "Fin — è finito"}};
    fixtures.second.videoChecksums.assign(
        fixtures.whole.videoChecksums.begin() + static_cast<long>(videoFirst),
        fixtures.whole.videoChecksums.begin() + static_cast<long>(videoLast));
    fixtures.second.audioReference = WriteAdts(adts, audioFirst, audioLast, "sink-e2e-second.aac");
    fixtures.ok = !fixtures.second.audioReference.empty();
    return fixtures;
}

const Fixtures& GetFixtures() {
    static const Fixtures fixtures = LoadFixtures();
    return fixtures;
}

// The output file of a session, opened as a host opens it: made anew, read and write.
ComPtr<IMFByteStream> OpenOutput(const std::string& path) {
    const std::u16string widePath(path.begin(), path.end());
    ComPtr<IMFByteStream> output;
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put()),
              S_OK);
    return output;
}

// The three streams, in this order, with the types a pipeline would set: H.264 whose
// parameter sets come with the first picture, raw AAC with its config, UTF-8 subtitles.
// With a run, each stream answers its requests from that run's samples.
void AddStreams(CHostSession& session, const Recording* run) {
    const Fixtures& fixtures = GetFixtures();
    auto source =
        [&](const std::vector<SampleDesc>& samples) -> std::unique_ptr<zrhost::ISampleSource> {
        if (run == nullptr) {
            return nullptr;
        }
        return std::make_unique<zrhost::CListSource>(samples);
    };
    ASSERT_EQ(session.AddStream(kVideo, zrhost::MakeH264Type(320, 240, 25, 1).Get(),
                                source(run ? run->video : std::vector<SampleDesc>{})),
              S_OK);
    ASSERT_EQ(
        session.AddStream(
            kAudio,
            zrhost::MakeAacType(fixtures.channels, fixtures.sampleRate, fixtures.audioConfig).Get(),
            source(run ? run->audio : std::vector<SampleDesc>{})),
        S_OK);
    ASSERT_EQ(session.AddStream(
                  kText, zrhost::MakeUtf8SubtitleType("ger", u"Untertitel ü").Get(),
                  source(run ? SubtitleSamples(run->subtitles) : std::vector<SampleDesc>{})),
              S_OK);
}

// Hands the samples over by hand, as a source that pushes them would, in time order across
// the streams (video, audio, subtitles at equal times), answering nothing.
void DeliverInOrder(CHostSession& session, const std::vector<SampleDesc>& video,
                    const std::vector<SampleDesc>& audio, const std::vector<SampleDesc>& text) {
    struct Next {
        DWORD id;
        const std::vector<SampleDesc>* samples;
        size_t at;
    };
    Next streams[] = {{kVideo, &video, 0}, {kAudio, &audio, 0}, {kText, &text, 0}};
    for (;;) {
        Next* earliest = nullptr;
        for (Next& stream : streams) {
            if (stream.at < stream.samples->size() &&
                (earliest == nullptr ||
                 (*stream.samples)[stream.at].time < (*earliest->samples)[earliest->at].time)) {
                earliest = &stream;
            }
        }
        if (earliest == nullptr) {
            return;
        }
        ASSERT_EQ(session.Deliver(earliest->id, (*earliest->samples)[earliest->at++]), S_OK);
        session.Pump();
    }
}

// The end of the last sample of a list, in milliseconds.
long long EndMs(const std::vector<SampleDesc>& samples) {
    return samples.empty() ? 0 : (samples.back().time + samples.back().duration + 5000) / kMs;
}

// Everything the readers must find in a finished file of one run.
void ExpectFileHolds(const std::string& path, const Recording& run) {
    // Three tracks, with the codecs of the streams.
    EXPECT_EQ(Probe({"-show_entries", "stream=codec_name,codec_type", "-of", "csv=p=0", path}),
              "h264,video\naac,audio\nsubrip,subtitle\n");

    // The file lasts as long as its longest track.
    const long long longest = std::max(EndMs(run.video), EndMs(run.audio));
    const double duration =
        std::atof(Probe({"-show_entries", "format=duration", "-of", "csv=p=0", path}).c_str());
    EXPECT_NEAR(duration, longest / 1000.0, 0.0015);

    // Every picture, at its time, key pictures where the source has them, and the video track
    // ends where its last picture ends.
    const std::vector<Packet> video = Packets(path, "v");
    ASSERT_EQ(video.size(), run.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_EQ(video[i].pts, run.video[i].time / kMs);
        EXPECT_EQ(video[i].key, run.video[i].cleanPoint == 1);
    }
    EXPECT_EQ(video.back().pts + video.back().duration, EndMs(run.video));

    // Every audio frame, byte for byte in size, within the millisecond of its time.
    const std::vector<Packet> audio = Packets(path, "a");
    ASSERT_EQ(audio.size(), run.audio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(audio[i].size, run.audio[i].data.size());
        EXPECT_NEAR(static_cast<double>(audio[i].pts), run.audio[i].time / 10000.0, 0.5);
    }

    // Every subtitle with its text, start and duration.
    const std::vector<Subtitle> subtitles = ExtractedSubtitles(path);
    ASSERT_EQ(subtitles.size(), run.subtitles.size());
    for (size_t i = 0; i < subtitles.size(); ++i) {
        SCOPED_TRACE("subtitle " + std::to_string(i));
        EXPECT_EQ(subtitles[i].text, run.subtitles[i].text);
        EXPECT_EQ(subtitles[i].startMs, run.subtitles[i].startMs);
        EXPECT_EQ(subtitles[i].durationMs, run.subtitles[i].durationMs);
    }

    // The pictures and the sound decode exactly as the sources do.
    EXPECT_EQ(FrameChecksums(path), run.videoChecksums);
    EXPECT_EQ(AudioChecksum(path), AudioChecksum(run.audioReference));

    // mkvinfo reads the whole structure: a Segment of known size, three tracks, Cues.
    ToolResult info = RunTool({"mkvinfo", "--all", "--positions", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    size_t tracks = 0;
    size_t cuesElements = 0;
    std::set<long long> clusters;
    for (const std::string& line : Lines(info.output)) {
        tracks += StartsWith(line, "| + Track at ") ? 1 : 0;
        cuesElements += StartsWith(line, "|+ Cues at ") ? 1 : 0;
        if (StartsWith(line, "|+ Cluster at ")) {
            clusters.insert(std::atoll(line.c_str() + std::strlen("|+ Cluster at ")));
        }
    }
    EXPECT_EQ(tracks, 3u) << info.output;
    EXPECT_EQ(cuesElements, 1u) << info.output;
    EXPECT_EQ(info.output.find("size unknown"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Name: Untertitel ü"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Language: ger"), std::string::npos) << info.output;
    for (const char* codec : {"V_MPEG4/ISO/AVC", "A_AAC", "S_TEXT/UTF8"}) {
        EXPECT_NE(info.output.find(std::string("Codec ID: ") + codec), std::string::npos)
            << info.output;
    }
    EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;

    // The Cues, as mkvextract reads them, index the video track from its first picture on:
    // each cue point names a key picture and the position where mkvinfo finds a cluster.
    const std::vector<CuePoint> points = CuePoints(path);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points[0].timeMs, 0);
    for (const CuePoint& point : points) {
        SCOPED_TRACE("cue point at " + std::to_string(point.timeMs) + " ms");
        EXPECT_EQ(clusters.count(point.clusterPosition), 1u);
        EXPECT_TRUE(std::any_of(video.begin(), video.end(), [&](const Packet& packet) {
            return packet.key && packet.pts == point.timeMs;
        }));
    }
}

class SinkEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "ffprobe", "mkvinfo", "mkvextract"}) {
            ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
        }
        ASSERT_EQ(m_platform.Result(), S_OK);
        ASSERT_TRUE(GetFixtures().ok) << GetFixtures().problem;
    }

    zrhost::CPlatformScope m_platform;
};

TEST_F(SinkEndToEnd, FinalizedSessionHoldsEveryTrackAndSeeks) {
    const Recording& run = GetFixtures().whole;
    const std::string path = TestOutputPath("sink-e2e-session.mkv");
    ComPtr<IMFByteStream> output = OpenOutput(path);
    ASSERT_TRUE(output);
    {
        CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        AddStreams(session, &run);
        ASSERT_EQ(session.RunSession(), S_OK);
        EXPECT_EQ(session.Delivered(kVideo), run.video.size());
        EXPECT_EQ(session.Delivered(kAudio), run.audio.size());
        EXPECT_EQ(session.Delivered(kText), run.subtitles.size());
    }
    output->Close();
    ExpectFileHolds(path, run);

    // A seek lands on the key picture at or before its target: the first packet read after
    // it is that picture.
    struct SeekCase {
        const char* target;
        long long landing;
    };
    for (const SeekCase& seek :
         {SeekCase{"0.5", 0}, SeekCase{"1.2", 1000}, SeekCase{"1.96", 1000}}) {
        SCOPED_TRACE(std::string("seek to ") + seek.target);
        const std::vector<Packet> read =
            Packets(path, "v", {"-read_intervals", std::string(seek.target) + "%+#1"});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].pts, seek.landing);
        EXPECT_TRUE(read[0].key);
    }
    // Decoding from a seek gives the source's pictures from there on.
    const std::vector<std::string> fromSeek = FrameChecksums(path, {"-ss", "1.2"});
    ASSERT_EQ(fromSeek.size(), 20u);
    EXPECT_TRUE(std::equal(fromSeek.begin(), fromSeek.end(), run.videoChecksums.begin() + 30));
}

// A session stopped and started again without finalization gives up the first file: the
// second run's file begins at byte 0 of the same byte stream, holds nothing of the first
// past its own end and only the second run's samples. Whether the first run ended its
// streams, or was stopped with pictures still waiting in the sink for sound that never
// came, makes no difference.
TEST_F(SinkEndToEnd, RestartWithoutFinalizationWritesANewFileFromByteZero) {
    const Fixtures& fixtures = GetFixtures();
    for (bool firstRunEnded : {true, false}) {
        SCOPED_TRACE(firstRunEnded ? "first run ended its streams"
                                   : "first run stopped with samples waiting");
        const std::string path = TestOutputPath(firstRunEnded ? "sink-e2e-restart-ended.mkv"
                                                              : "sink-e2e-restart-waiting.mkv");
        ComPtr<IMFByteStream> output = OpenOutput(path);
        ASSERT_TRUE(output);
        QWORD firstLength = 0;
        QWORD secondLength = 0;
        {
            CHostSession session(MakeInProcessSink);
            ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
            AddStreams(session, firstRunEnded ? &fixtures.whole : nullptr);
            ASSERT_EQ(session.SetTypes(), S_OK);
            ASSERT_EQ(session.AttachClock(), S_OK);

            ASSERT_EQ(session.StartClock(0), S_OK);
            if (firstRunEnded) {
                ASSERT_EQ(session.RunToEnd(), S_OK);
            } else {
                // All the pictures but only the first 1.5 s of sound: the pictures after
                // that wait in the sink for sound that does not come.
                const Recording& whole = fixtures.whole;
                DeliverInOrder(
                    session, whole.video,
                    std::vector<SampleDesc>(whole.audio.begin(), whole.audio.begin() + 70),
                    SubtitleSamples(std::vector<Subtitle>(whole.subtitles.begin(),
                                                          whole.subtitles.begin() + 2)));
            }
            ASSERT_EQ(session.StopClock(), S_OK);
            session.Pump();
            ASSERT_EQ(output->GetLength(&firstLength), S_OK);

            // The second run, through the same stream sinks.
            session.SetAnswerRequests(false);
            ASSERT_EQ(session.StartClock(0), S_OK);
            session.Pump();
            const Recording& second = fixtures.second;
            DeliverInOrder(session, second.video, second.audio, SubtitleSamples(second.subtitles));
            for (DWORD id : {kVideo, kAudio, kText}) {
                ASSERT_EQ(session.PlaceMarker(id, MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr), S_OK);
            }
            ASSERT_EQ(session.StopClock(), S_OK);
            session.Pump();
            ASSERT_EQ(session.Finalize(), S_OK);
            ASSERT_EQ(output->GetLength(&secondLength), S_OK);
            ASSERT_EQ(session.Shutdown(), S_OK);
        }
        output->Close();

        // The first file was the longer one, so only a new file from byte 0 that drops the
        // rest passes what follows.
        EXPECT_GT(firstLength, secondLength);
        const Bytes bytes = ReadFile(path);
        ASSERT_EQ(bytes.size(), secondLength);
        bool complete = false;
        const std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
        ASSERT_EQ(top.size(), 2u);
        EXPECT_EQ(top[0].offset, 0u);
        EXPECT_EQ(top[0].id, MkvId::EBML);
        EXPECT_EQ(top[1].id, MkvId::Segment);
        EXPECT_FALSE(top[1].unknownSize);
        // The Segment ends exactly where the byte stream does.
        EXPECT_TRUE(complete);
        EXPECT_EQ(top[1].End(), secondLength);

        ExpectFileHolds(path, fixtures.second);
    }
}

} // namespace
