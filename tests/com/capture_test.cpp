// Sessions of a live recorder through the host driver, with the sink made from the module as
// a host makes it: every stream hands out its samples in the order of one clock, as a capture
// can (nothing is handed out before its time has come on the other streams), while a
// microphone goes quiet, a camera stops, subtitles come seldom, the sound starts late or
// samples come without durations. Each file is judged by ffprobe, mkvinfo and ffmpeg's decode
// against what was delivered; a long gap must not make the sink hold more memory than a short
// one; and the live form, piped into ffmpeg while it is written, decodes as the sources do.
#include "common/outsidereader.h"
#include "common/pipebytestream.h"
#include "common/sessionchecks.h"
#include "common/sessionstreams.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "module.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using sessionstreams::kMs;
using zrhost::ComPtr;

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kNever = std::numeric_limits<LONGLONG>::max();

enum Track { kPictures, kSound, kText, kTracks };
constexpr DWORD kStreamIds[kTracks] = {sessionstreams::kVideo, sessionstreams::kAudio,
                                       sessionstreams::kText};

// One sample as the recorder plans it. Its bytes are made only when it is handed out, so that
// a long session holds no more than its plan.
struct PlannedSample {
    LONGLONG time = 0;
    LONGLONG duration = 0;      // what it lasts, whether or not the sample says so
    bool hasDuration = true;    // whether the sample carries its duration
    int cleanPoint = -1;        // as SampleDesc
    size_t fixture = 0;         // the fixture picture or audio frame it carries
    std::string text;           // a subtitle's text
    bool discontinuity = false; // MFSampleExtension_Discontinuity set
};

using Plan = std::array<std::vector<PlannedSample>, kTracks>;

// The fixture streams repeated for `length`: pictures at 25 fps (each repetition starts with
// the fixture's first IDR picture, so every picture decodes as the fixture's does), audio
// frames one after the other, and the fixture's subtitles.
void MakePlan(const sessionstreams::Streams& fixtures, LONGLONG length, Plan* plan) {
    const std::vector<zrhost::SampleDesc>& pictures = fixtures.whole.video;
    for (size_t n = 0; static_cast<LONGLONG>(n) * sessionstreams::kFramePeriod < length; ++n) {
        PlannedSample picture;
        picture.time = static_cast<LONGLONG>(n) * sessionstreams::kFramePeriod;
        picture.duration = sessionstreams::kFramePeriod;
        picture.fixture = n % pictures.size();
        picture.cleanPoint = pictures[picture.fixture].cleanPoint;
        (*plan)[kPictures].push_back(picture);
    }
    const LONGLONG rate = fixtures.sampleRate;
    auto at = [rate](size_t index) {
        const LONGLONG samples = static_cast<LONGLONG>(index) * sessionstreams::kAacFrameSamples;
        return (samples * kSecond + rate / 2) / rate;
    };
    for (size_t i = 0; at(i) < length; ++i) {
        PlannedSample frame;
        frame.time = at(i);
        frame.duration = at(i + 1) - at(i);
        frame.fixture = i % fixtures.whole.audio.size();
        (*plan)[kSound].push_back(frame);
    }
    for (const sessionstreams::Subtitle& subtitle : fixtures.whole.subtitles) {
        PlannedSample text;
        text.time = subtitle.startMs * kMs;
        text.duration = subtitle.durationMs * kMs;
        text.text = subtitle.text;
        (*plan)[kText].push_back(text);
    }
}

// Leaves out the samples of a track that start in [from, to).
void Gap(std::vector<PlannedSample>* track, LONGLONG from, LONGLONG to) {
    track->erase(
        std::remove_if(track->begin(), track->end(),
                       [&](const PlannedSample& s) { return s.time >= from && s.time < to; }),
        track->end());
}

void WithoutDurations(std::vector<PlannedSample>* track) {
    for (PlannedSample& sample : *track) {
        sample.hasDuration = false;
    }
}

// A recorder whose streams share one clock: a stream hands out its next sample only once
// every other stream that has not ended has reached that sample's time, so the streams come
// out in global time order, as from a live capture, whatever order the sink asks them in.
// With ticks, a stream in a gap names the time the others have reached, as a recorder that
// calls SendStreamTick does.
class CLiveRecorder {
public:
    // pictureSize: pictures shorter than this are made up to it with filler data.
    CLiveRecorder(const sessionstreams::Streams& fixtures, bool ticks, size_t pictureSize = 0)
        : m_fixtures(fixtures), m_ticks(ticks), m_pictureSize(pictureSize) {}

    // The samples each track hands out, in order: made and edited before the session.
    Plan& Schedule() { return m_plan; }
    // What each track handed out, in order.
    const std::vector<PlannedSample>& Delivered(Track track) const { return m_delivered[track]; }
    std::unique_ptr<zrhost::ISampleSource> Source(Track track);
    // Makes room for the record of every planned sample, so that the record does not grow
    // while a session's memory is measured.
    void ReserveDelivered() {
        for (int track = 0; track < kTracks; ++track) {
            m_delivered[track].reserve(m_plan[track].size());
        }
    }

    // How many new times the streams in a gap named, over all streams.
    size_t TimesNamed() const { return m_timesNamed; }
    // The bytes a sample carries.
    Bytes Data(Track track, const PlannedSample& sample) const;

private:
    class CSource;

    bool Ended(int track) const { return m_next[track] >= m_plan[track].size(); }
    LONGLONG NextTime(int track) const {
        return Ended(track) ? kNever : m_plan[track][m_next[track]].time;
    }
    // The earliest time another stream has not yet handed out.
    LONGLONG Reached(int track) const {
        LONGLONG reached = kNever;
        for (int other = 0; other < kTracks; ++other) {
            if (other != track) {
                reached = std::min(reached, NextTime(other));
            }
        }
        return reached;
    }
    bool Ready(int track) const { return Ended(track) || NextTime(track) <= Reached(track); }
    bool NothingBefore(int track, LONGLONG* time) {
        // In a gap: not started yet, or the next sample does not follow on the last one.
        const bool inGap = m_lastEnd[track] == kNever || NextTime(track) > m_lastEnd[track] + kMs;
        if (!m_ticks || Ended(track) || !inGap) {
            return false;
        }
        *time = Reached(track);
        if (*time >= NextTime(track)) {
            return false;
        }
        if (*time > m_lastNamed[track]) {
            m_lastNamed[track] = *time;
            ++m_timesNamed;
        }
        return true;
    }
    HRESULT Take(int track, IMFSample** sample);

    const sessionstreams::Streams& m_fixtures;
    bool m_ticks;
    size_t m_pictureSize;
    Plan m_plan;
    size_t m_next[kTracks] = {};
    LONGLONG m_lastEnd[kTracks] = {kNever, kNever, kNever};
    LONGLONG m_lastNamed[kTracks] = {-kNever, -kNever, -kNever};
    size_t m_timesNamed = 0;
    std::vector<PlannedSample> m_delivered[kTracks];
};

class CLiveRecorder::CSource : public zrhost::ISampleSource {
public:
    CSource(CLiveRecorder* recorder, Track track) : m_recorder(recorder), m_track(track) {}
    bool Next(zrhost::SampleDesc*) override { return false; } // NextSample hands them out
    bool Ready() override { return m_recorder->Ready(m_track); }
    bool NothingBefore(LONGLONG* time) override { return m_recorder->NothingBefore(m_track, time); }
    HRESULT NextSample(IMFSample** sample) override { return m_recorder->Take(m_track, sample); }

private:
    CLiveRecorder* m_recorder;
    Track m_track;
};

std::unique_ptr<zrhost::ISampleSource> CLiveRecorder::Source(Track track) {
    return std::make_unique<CSource>(this, track);
}

Bytes CLiveRecorder::Data(Track track, const PlannedSample& sample) const {
    if (track == kText) {
        return Bytes(sample.text.begin(), sample.text.end());
    }
    if (track == kSound) {
        return m_fixtures.whole.audio[sample.fixture].data;
    }
    Bytes bytes = m_fixtures.whole.video[sample.fixture].data;
    if (bytes.size() + 6 <= m_pictureSize) {
        // A filler data unit, which decoders skip: start code, type 12, 0xFF bytes, the
        // trailing bits.
        const size_t fill = m_pictureSize - bytes.size() - 6;
        bytes.insert(bytes.end(), {0, 0, 0, 1, 12});
        bytes.insert(bytes.end(), fill, 0xFF);
        bytes.push_back(0x80);
    }
    return bytes;
}

HRESULT CLiveRecorder::Take(int track, IMFSample** sample) {
    if (Ended(track)) {
        return S_FALSE;
    }
    const PlannedSample& planned = m_plan[track][m_next[track]++];
    zrhost::SampleDesc desc;
    desc.time = planned.time;
    desc.duration = planned.duration;
    desc.hasDuration = planned.hasDuration;
    desc.cleanPoint = planned.cleanPoint;
    desc.data = Data(static_cast<Track>(track), planned);
    ComPtr<IMFSample> made;
    HRESULT hr = zrhost::MakeSample(desc, made.Put());
    if (SUCCEEDED(hr) && planned.discontinuity) {
        hr = made->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    }
    if (FAILED(hr)) {
        return hr;
    }
    m_lastEnd[track] = planned.time + planned.duration;
    m_delivered[track].push_back(planned);
    *sample = made.Detach();
    return S_OK;
}

// Records a whole session into `output`: every stream to its end, stop, finalize, shut down.
// `afterDelivery` is called after each sample the sink is handed.
void Record(CLiveRecorder* recorder, IMFByteStream* output,
            const std::function<void()>& afterDelivery = {}) {
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    CModule module;
    zrhost::CHostSession session(ModuleSinkMaker(module));
    session.SetKeepEvents(false);
    bool error = false;
    session.SetEventObserver(
        [&error](const zrhost::EventRecord& event) { error = error || event.type == MEError; });
    if (afterDelivery) {
        session.SetDeliveryObserver([&](DWORD, IMFSample*, HRESULT hr) {
            afterDelivery();
            return hr;
        });
    }
    ASSERT_EQ(session.CreateSink(output), S_OK);
    const ComPtr<IMFMediaType> types[kTracks] = {
        zrhost::MakeH264Type(sessionstreams::kWidth, sessionstreams::kHeight, 25, 1),
        zrhost::MakeAacType(fixtures.channels, fixtures.sampleRate, fixtures.audioConfig),
        zrhost::MakeUtf8SubtitleType(sessionstreams::kSubtitleLanguage,
                                     sessionstreams::kSubtitleName)};
    for (int track = 0; track < kTracks; ++track) {
        ASSERT_EQ(session.AddStream(kStreamIds[track], types[track].Get(),
                                    recorder->Source(static_cast<Track>(track))),
                  S_OK);
    }
    ASSERT_EQ(session.SetTypes(), S_OK);
    ASSERT_EQ(session.AttachClock(), S_OK);
    ASSERT_EQ(session.StartClock(0), S_OK);
    const HRESULT run = session.RunToEnd();
    for (int track = 0; track < kTracks; ++track) {
        EXPECT_EQ(recorder->Delivered(static_cast<Track>(track)).size(),
                  recorder->Schedule()[track].size())
            << "track " << track << " stalled (waiting: " << session.Waiting().size()
            << " streams)";
    }
    ASSERT_EQ(run, S_OK) << "the session did not run to its end";
    for (HRESULT hr : session.DeliveryResults()) {
        EXPECT_EQ(hr, S_OK);
    }
    ASSERT_EQ(session.StopClock(), S_OK);
    ASSERT_EQ(session.Finalize(), S_OK);
    session.Pump();
    EXPECT_FALSE(error) << "a stream reported MEError";
    ASSERT_EQ(session.Shutdown(), S_OK);
}

// The delivered pictures as an Annex B stream and the delivered audio frames as ADTS: the
// sources the file must decode as.
struct SourceFiles {
    std::string video;
    std::string audio;
};

SourceFiles WriteSources(const CLiveRecorder& recorder, const std::string& name) {
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    Bytes video;
    for (const PlannedSample& picture : recorder.Delivered(kPictures)) {
        const Bytes& bytes = fixtures.whole.video[picture.fixture].data;
        video.insert(video.end(), bytes.begin(), bytes.end());
    }
    Bytes audio;
    for (const PlannedSample& frame : recorder.Delivered(kSound)) {
        const Bytes& bytes = fixtures.adtsFrames[frame.fixture];
        audio.insert(audio.end(), bytes.begin(), bytes.end());
    }
    SourceFiles files{TestOutputPath(name + ".source.h264"), TestOutputPath(name + ".source.aac")};
    EXPECT_TRUE(WriteFileBytes(files.video, video));
    EXPECT_TRUE(WriteFileBytes(files.audio, audio));
    return files;
}

// The checksum column of ffmpeg's framemd5 lines.
std::vector<std::string> Hashes(const std::string& framemd5) {
    std::vector<std::string> hashes;
    for (const std::string& line : sessionstreams::Lines(framemd5)) {
        if (!line.empty() && line[0] != '#') {
            hashes.push_back(line.substr(line.rfind(',') + 1));
        }
    }
    return hashes;
}

// ffmpeg's framemd5 of one stream of a file.
std::string FrameMd5(const std::string& path, const char* map) {
    ToolResult result = RunTool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", map, "-f", "framemd5", "-"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return result.output;
}

std::string ReadText(const std::string& path) {
    const Bytes bytes = sessionstreams::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// What a sample's block must last: its own duration, or the rule for one without: up to the
// next sample of its track, else what the type gives (a frame at 25 fps, an AAC frame of
// 1024 samples), else nothing (-1) for a subtitle. In milliseconds.
double ExpectedDurationMs(Track track, const std::vector<PlannedSample>& samples, size_t i,
                          UINT32 sampleRate) {
    if (samples[i].hasDuration) {
        return samples[i].duration / 10000.0;
    }
    if (i + 1 < samples.size()) {
        return (samples[i + 1].time - samples[i].time) / 10000.0;
    }
    switch (track) {
    case kPictures:
        return 40.0;
    case kSound:
        return 1024.0 * 1000.0 / sampleRate;
    default:
        return -1;
    }
}

// For each block group of a track, as mkvinfo lists them, whether it holds a BlockDuration.
std::vector<bool> BlockDurations(const std::string& path, int trackNumber) {
    ToolResult info = RunTool({"mkvinfo", "-v", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    const std::string block = "+ Block: track number " + std::to_string(trackNumber) + ",";
    std::vector<bool> durations;
    bool inGroup = false;
    bool duration = false;
    bool ofTrack = false;
    auto close = [&] {
        if (inGroup && ofTrack) {
            durations.push_back(duration);
        }
        inGroup = duration = ofTrack = false;
    };
    for (const std::string& line : sessionstreams::Lines(info.output)) {
        if (sessionstreams::StartsWith(line, "| + ") || sessionstreams::StartsWith(line, "|+ ")) {
            close(); // an element of the cluster or the segment ends the group
            inGroup = line.find("+ Block group") != std::string::npos;
        } else if (inGroup && line.find("+ Block duration") != std::string::npos) {
            duration = true;
        } else if (inGroup && line.find(block) != std::string::npos) {
            ofTrack = true;
        }
    }
    close();
    return durations;
}

// Every delivered sample in the file at its time with its duration, key pictures where the
// recorder had them, a file that ends where its last sample does (a live file has no
// Duration), a structure mkvinfo reads without a complaint, and pictures and sound that decode
// as the sources.
void ExpectFileHoldsDelivered(const std::string& path, const CLiveRecorder& recorder,
                              const std::string& name, bool live = false) {
    using sessionstreams::Packet;
    EXPECT_EQ(sessionstreams::Probe(
                  {"-show_entries", "stream=codec_name,codec_type", "-of", "csv=p=0", path}),
              "h264,video\naac,audio\nsubrip,subtitle\n");
    const char* selectors[kTracks] = {"v", "a", "s"};
    double endMs = 0;
    for (int track = 0; track < kTracks; ++track) {
        SCOPED_TRACE(std::string("stream ") + selectors[track]);
        const std::vector<PlannedSample>& delivered = recorder.Delivered(static_cast<Track>(track));
        const std::vector<Packet> packets = sessionstreams::Packets(path, selectors[track]);
        ASSERT_EQ(packets.size(), delivered.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE("sample " + std::to_string(i) + " at " +
                         std::to_string(delivered[i].time / 10000.0) + " ms");
            EXPECT_NEAR(static_cast<double>(packets[i].pts), delivered[i].time / 10000.0, 1.0);
            const double duration = ExpectedDurationMs(static_cast<Track>(track), delivered, i,
                                                       sessionstreams::GetFixtures().sampleRate);
            endMs = std::max(endMs, delivered[i].time / 10000.0 + std::max(duration, 0.0));
            // An audio block carries no duration (readers take it from the codec): it shows
            // only in where the file ends.
            if (track == kPictures) {
                EXPECT_NEAR(static_cast<double>(packets[i].duration), duration, 1.0);
                EXPECT_EQ(packets[i].key, delivered[i].cleanPoint == 1);
            } else if (track == kText && duration < 0) {
                EXPECT_LE(packets[i].duration, 0) << "a subtitle without a known end";
                // and its block says nothing of one
                const std::vector<bool> durations = BlockDurations(path, 3);
                ASSERT_EQ(durations.size(), packets.size());
                EXPECT_FALSE(durations[i]) << "a BlockDuration where the end is not known";
            } else if (track == kText) {
                EXPECT_NEAR(static_cast<double>(packets[i].duration), duration, 1.0);
            }
        }
    }
    if (!live) {
        const double seconds = std::atof(
            sessionstreams::Probe({"-show_entries", "format=duration", "-of", "csv=p=0", path})
                .c_str());
        EXPECT_NEAR(seconds * 1000.0, endMs, 1.0);
    }

    ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_EQ(info.output.find("rror"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("arning"), std::string::npos) << info.output;

    const SourceFiles sources = WriteSources(recorder, name);
    const std::vector<std::string> pictures = Hashes(FrameMd5(path, "0:v:0"));
    EXPECT_EQ(pictures.size(), recorder.Delivered(kPictures).size());
    EXPECT_EQ(pictures, Hashes(FrameMd5(sources.video, "0:v:0")));
    const std::vector<std::string> sound = Hashes(FrameMd5(path, "0:a:0"));
    EXPECT_FALSE(sound.empty());
    EXPECT_EQ(sound, Hashes(FrameMd5(sources.audio, "0:a:0")));
}

bool ToolsAvailable() {
    for (const char* tool : {"ffprobe", "ffmpeg", "mkvinfo"}) {
        if (!ToolAvailable(tool)) {
            return false;
        }
    }
    return true;
}

struct CaptureCase {
    const char* name;
    LONGLONG length; // of the recording
    bool ticks;      // whether a stream in a gap names the time the others have reached
    std::function<void(Plan*)> edit;
};

// The sound is quiet from 3 s to 9 s (a muted microphone).
void SoundGap(Plan* plan) {
    Gap(&(*plan)[kSound], 3 * kSecond, 9 * kSecond);
}

const CaptureCase kCases[] = {
    {"SoundGapWithTicks", 12 * kSecond, true, SoundGap},
    {"SoundGapWithoutTicks", 12 * kSecond, false, SoundGap},
    // The camera stops from 3 s to 9 s and starts again with a key picture.
    {"PictureGap", 12 * kSecond, false,
     [](Plan* plan) { Gap(&(*plan)[kPictures], 3 * kSecond, 9 * kSecond); }},
    // Three subtitles over 18 s, seconds apart.
    {"SparseSubtitles", 18 * kSecond, false,
     [](Plan* plan) {
         std::vector<PlannedSample>& text = (*plan)[kText];
         text.clear();
         const LONGLONG starts[] = {1 * kSecond, 8 * kSecond, 15 * kSecond};
         const char* lines[] = {"Eins", "Zwei — später", "Drei, ganz spät"};
         for (size_t i = 0; i < 3; ++i) {
             PlannedSample subtitle;
             subtitle.time = starts[i];
             subtitle.duration = 1500 * kMs;
             subtitle.text = lines[i];
             text.push_back(subtitle);
         }
     }},
    // The microphone comes on 5 s after the camera.
    {"SoundStartsFiveSecondsLate", 12 * kSecond, false,
     [](Plan* plan) {
         for (PlannedSample& frame : (*plan)[kSound]) {
             frame.time += 5 * kSecond;
         }
         Gap(&(*plan)[kSound], 12 * kSecond, kNever);
     }},
    {"PicturesWithoutDurations", 6 * kSecond, false,
     [](Plan* plan) { WithoutDurations(&(*plan)[kPictures]); }},
    {"SoundWithoutDurations", 6 * kSecond, false,
     [](Plan* plan) { WithoutDurations(&(*plan)[kSound]); }},
    {"SubtitlesWithoutDurations", 6 * kSecond, false,
     [](Plan* plan) { WithoutDurations(&(*plan)[kText]); }},
    // The first sound after the gap says that it follows one.
    {"DiscontinuityAfterTheGap", 12 * kSecond, false,
     [](Plan* plan) {
         SoundGap(plan);
         for (PlannedSample& frame : (*plan)[kSound]) {
             if (frame.time >= 9 * kSecond) {
                 frame.discontinuity = true;
                 break;
             }
         }
     }},
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class Capture : public ::testing::TestWithParam<CaptureCase> {};

TEST_P(Capture, EverySampleIsInTheFileAtItsTime) {
    const CaptureCase& c = GetParam();
    if (!ToolsAvailable()) {
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    CLiveRecorder recorder(fixtures, c.ticks);
    MakePlan(fixtures, c.length, &recorder.Schedule());
    c.edit(&recorder.Schedule());

    zrhost::CPlatformScope platform;
    const std::string path = TestOutputPath(std::string(c.name) + ".mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        ASSERT_TRUE(output);
        Record(&recorder, output.Get());
        if (HasFatalFailure()) {
            return;
        }
        output->Close();
    }
    EXPECT_EQ(recorder.TimesNamed() > 0, c.ticks) << "ticks placed in a gap";
    ExpectFileHoldsDelivered(path, recorder, c.name);
}

INSTANTIATE_TEST_SUITE_P(Cases, Capture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CaptureCase>& info) {
                             return std::string(info.param.name);
                         });

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))

// The heap in use: small blocks and the large ones malloc maps on its own.
size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The most the heap held beyond what it held before the session, over a session whose sound
// is quiet for `gap` from 3 s on (no ticks), with 20 KB pictures, and whether the file holds
// every picture.
size_t PeakGrowthOverGap(LONGLONG gap, const std::string& name) {
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    CLiveRecorder recorder(fixtures, false, 20000);
    const LONGLONG length = 3 * kSecond + gap + 2 * kSecond;
    MakePlan(fixtures, length, &recorder.Schedule());
    Gap(&recorder.Schedule()[kSound], 3 * kSecond, 3 * kSecond + gap);
    recorder.ReserveDelivered();
    const std::string path = TestOutputPath(name);
    size_t peak = 0;
    size_t before = 0;
    {
        zrhost::CPlatformScope platform;
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        before = HeapInUse();
        Record(&recorder, output.Get(), [&peak] { peak = std::max(peak, HeapInUse()); });
        output->Close();
    }
    const std::vector<sessionstreams::Packet> packets = sessionstreams::Packets(path, "v");
    EXPECT_EQ(packets.size(), recorder.Schedule()[kPictures].size());
    std::remove(path.c_str());
    return peak > before ? peak - before : 0;
}

// A microphone that stays quiet holds the pictures for the interleave window only, whatever
// the length of its silence: with 20 KB pictures a sink that kept the pictures of a 60-s gap
// would hold 50 s (1250 pictures, 25 MB) more than one of a 10-s gap. The window is 2 s or
// 50 blocks, 1 MB of these pictures; a peak one window higher would show that the sink
// keeps more for the longer gap, so the peaks must differ by less than half of one.
TEST(CaptureMemory, PeakDuringAGapDoesNotGrowWithTheGap) {
    if (!ToolsAvailable()) {
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo is not installed";
    }
    ASSERT_TRUE(sessionstreams::GetFixtures().ok) << sessionstreams::GetFixtures().problem;
    {
        // A sanitizer's allocator keeps its own books, which mallinfo2 does not see.
        const size_t before = HeapInUse();
        std::vector<uint8_t> probe(1 << 20, 1);
        if (HeapInUse() < before + probe.size()) {
            GTEST_SKIP() << "mallinfo2 does not see this process's allocations";
        }
    }
    const size_t shortGap = PeakGrowthOverGap(10 * kSecond, "gap-10s.mkv");
    const size_t longGap = PeakGrowthOverGap(60 * kSecond, "gap-60s.mkv");
    RecordProperty("PeakGrowth10s", std::to_string(shortGap));
    RecordProperty("PeakGrowth60s", std::to_string(longGap));
    std::printf("peak heap growth: 10-s gap %zu bytes, 60-s gap %zu bytes\n", shortGap, longGap);
    EXPECT_GT(shortGap, 0u); // the measure sees the sink at all
    const size_t bound = 500 * 1000;
    EXPECT_LT(longGap, shortGap + bound);
}

#endif

// A byte stream that cannot seek whose bytes also go into a pipe as they are written.
class CFifoByteStream : public CPipeByteStream {
public:
    explicit CFifoByteStream(int fifo) : m_fifo(fifo) {}

    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) override {
        HRESULT hr = CPipeByteStream::Write(pb, cb, pcbWritten);
        for (size_t done = 0; SUCCEEDED(hr) && done < cb;) {
            const ssize_t n = write(m_fifo, pb + done, cb - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno != EINTR) {
                hr = E_FAIL; // the reader has gone
            }
        }
        return hr;
    }

private:
    int m_fifo;
};

// ffmpeg reading a pipe on a thread of its own, into framemd5 lists of the pictures and the
// sound; the writing end is opened once ffmpeg has opened its end.
class CPipedReader {
public:
    CPipedReader(const std::string& fifo, const std::string& pictures, const std::string& sound) {
        m_thread = std::thread([this, fifo, pictures, sound] {
            m_result =
                RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", fifo, "-map", "0:v:0",
                         "-f", "framemd5", pictures, "-map", "0:a:0", "-f", "framemd5", sound});
        });
        // Without a reader a pipe cannot be opened for writing without blocking.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_fd < 0 && std::chrono::steady_clock::now() < until) {
            m_fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (m_fd >= 0) {
            fcntl(m_fd, F_SETFL, fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
        }
    }
    ~CPipedReader() { Finish(); }

    int Fd() const { return m_fd; }
    // Closes the pipe, so that ffmpeg reads its end, and waits for ffmpeg.
    const ToolResult& Finish() {
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
        if (m_thread.joinable()) {
            m_thread.join();
        }
        return m_result;
    }

private:
    std::thread m_thread;
    ToolResult m_result;
    int m_fd = -1;
};

// The first block of each cluster, as mkvinfo lists it.
std::vector<std::string> FirstBlocks(const std::string& path) {
    ToolResult info = RunTool({"mkvinfo", "-v", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    std::vector<std::string> first;
    bool clusterBegun = false;
    for (const std::string& line : sessionstreams::Lines(info.output)) {
        if (sessionstreams::StartsWith(line, "|+ Cluster")) {
            clusterBegun = true;
        } else if (clusterBegun && (line.find("+ Simple block:") != std::string::npos ||
                                    line.find("+ Block:") != std::string::npos)) {
            first.push_back(line);
            clusterBegun = false;
        }
    }
    return first;
}

// The gap sessions written to a pipe as a live recorder writes them, read by ffmpeg while they
// are written: the file's pictures and sound decode frame for frame as the source streams do,
// the file as the pipe carried it holds every sample at its time, and, its pictures having a
// key picture every second, every cluster starts with one, so that a player can join at any.
TEST(CaptureLive, AGapSessionPipedIntoFfmpegDecodesAsTheSources) {
    if (!ToolsAvailable()) {
        GTEST_SKIP() << "ffprobe, ffmpeg or mkvinfo is not installed";
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    signal(SIGPIPE, SIG_IGN); // a reader that fails shows as a failed write, not a dead test
    for (bool ticks : {false, true}) {
        const std::string name = ticks ? "live-gap-ticks" : "live-gap";
        SCOPED_TRACE(name);
        CLiveRecorder recorder(fixtures, ticks);
        MakePlan(fixtures, 12 * kSecond, &recorder.Schedule());
        SoundGap(&recorder.Schedule());

        const std::string fifo = TestOutputPath(name + ".pipe");
        const std::string pictures = TestOutputPath(name + ".video.framemd5");
        const std::string sound = TestOutputPath(name + ".audio.framemd5");
        std::remove(fifo.c_str());
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Bytes written;
        {
            CPipedReader reader(fifo, pictures, sound);
            ASSERT_GE(reader.Fd(), 0) << "ffmpeg never opened the pipe";
            zrhost::CPlatformScope platform;
            CFifoByteStream pipe(reader.Fd());
            Record(&recorder, &pipe);
            EXPECT_EQ(pipe.RefusedCalls(), 0);
            written = pipe.Data();
            const ToolResult& result = reader.Finish();
            EXPECT_EQ(result.exitCode, 0) << result.output;
            if (HasFatalFailure()) {
                return;
            }
        }
        EXPECT_EQ(recorder.TimesNamed() > 0, ticks);
        const SourceFiles sources = WriteSources(recorder, name);
        const std::vector<std::string> decoded = Hashes(ReadText(pictures));
        EXPECT_EQ(decoded.size(), recorder.Delivered(kPictures).size());
        EXPECT_EQ(decoded, Hashes(FrameMd5(sources.video, "0:v:0")));
        const std::vector<std::string> heard = Hashes(ReadText(sound));
        EXPECT_FALSE(heard.empty());
        EXPECT_EQ(heard, Hashes(FrameMd5(sources.audio, "0:a:0")));

        const std::string path = TestOutputPath(name + ".mkv");
        ASSERT_TRUE(WriteFileBytes(path, written));
        ExpectFileHoldsDelivered(path, recorder, name, true);
        const std::vector<std::string> first = FirstBlocks(path);
        EXPECT_EQ(first.size(), 12u); // one a second
        for (const std::string& block : first) {
            EXPECT_TRUE(sessionstreams::StartsWith(block, "| + Simple block: key, track number 1,"))
                << block;
        }
    }
}

} // namespace
