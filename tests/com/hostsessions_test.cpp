// Whole sessions of the kind real hosts run, through the host driver, with the sink made from
// the module as a host makes it (dlopen, class factory, automation method): sources whose
// clocks start late, start before zero or jump, samples a sink must refuse or that carry
// nothing, a host that finalizes without stopping. Each file is judged by the outside
// readers against what the host meant: every picture and every sound at its place in the
// file, decoded exactly as the source.
#include "common/outsidereader.h"
#include "common/sessionchecks.h"
#include "common/sessionstreams.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using sessionstreams::kMs;
using sessionstreams::Recording;
using sessionstreams::SampleDesc;
using zrhost::ComPtr;

constexpr LONGLONG kSecond = 10000000;

// The index of the first key picture after the first: where a source's clock may jump.
size_t SecondKeyPicture(const Recording& run) {
    for (size_t i = 1; i < run.video.size(); ++i) {
        if (run.video[i].cleanPoint == 1) {
            return i;
        }
    }
    return run.video.size();
}

// Moves every sample at or after `from` (100 ns, in the recording's own times) by `by`.
void Move(Recording* run, LONGLONG from, LONGLONG by) {
    for (std::vector<SampleDesc>* samples : {&run->video, &run->audio}) {
        for (SampleDesc& sample : *samples) {
            if (sample.time >= from) {
                sample.time += by;
            }
        }
    }
    for (sessionstreams::Subtitle& subtitle : run->subtitles) {
        if (subtitle.startMs * kMs >= from) {
            subtitle.startMs += by / kMs;
        }
    }
}

// Where a source's clock may jump: at the second key picture. A subtitle track is sparse:
// after a jump it can only follow on its own last subtitle, so the runs with a jump keep only
// the subtitles before it.
LONGLONG JumpPoint(Recording* run) {
    const LONGLONG at = run->video[SecondKeyPicture(*run)].time;
    run->subtitles.erase(
        std::remove_if(run->subtitles.begin(), run->subtitles.end(),
                       [at](const sessionstreams::Subtitle& s) { return s.startMs * kMs >= at; }),
        run->subtitles.end());
    return at;
}

// The samples before the jump point from `start`, the rest from `jumpTo` on.
void Jump(Recording* run, LONGLONG start, LONGLONG jumpTo) {
    const LONGLONG at = JumpPoint(run);
    for (std::vector<SampleDesc>* samples : {&run->video, &run->audio}) {
        for (SampleDesc& sample : *samples) {
            sample.time += sample.time < at ? start : jumpTo - at;
        }
    }
    for (sessionstreams::Subtitle& subtitle : run->subtitles) {
        subtitle.startMs += start / kMs;
    }
}

struct SessionCase {
    const char* name;
    // Turns the fixture recording into what the host delivers, and what the file must hold.
    std::function<void(Recording* delivered, Recording* expected)> make;
    bool stopBeforeFinalize = true;
    // Results ProcessSample must have given, beyond S_OK, in order.
    std::vector<HRESULT> refusals = {};
};

const SessionCase kCases[] = {
    // A capture whose clock has run for a minute: the file starts at its first sample.
    {"StartsAfterAMinute", [](Recording* d, Recording*) { Move(d, 0, 60 * kSecond); }},
    // Times from -2 s: the whole file is moved once, so that it starts at 0.
    {"StartsBeforeZero", [](Recording* d, Recording*) { Move(d, 0, -2 * kSecond); }},
    // Video from -0.5 s, sound and text from 0: the file starts with the picture and every
    // track keeps its place against the others.
    {"VideoStartsHalfASecondBeforeTheSound",
     [](Recording* d, Recording* e) {
         for (SampleDesc& picture : d->video) {
             picture.time -= kSecond / 2;
         }
         Move(e, 0, kSecond / 2);
         for (SampleDesc& picture : e->video) {
             picture.time -= kSecond / 2;
         }
     }},
    // The source's clock jumps back by 38 s, or by 10 s: each track
    // follows on from where it had reached, so nothing overlaps and nothing is lost.
    {"ClockJumpsBack38Seconds",
     [](Recording* d, Recording* e) {
         Jump(d, 60 * kSecond, 22 * kSecond);
         JumpPoint(e);
     }},
    {"ClockJumpsBack10Seconds",
     [](Recording* d, Recording* e) {
         Jump(d, 12 * kSecond, 3 * kSecond);
         JumpPoint(e);
     }},
    // A jump forward leaves the gap in the file. (This host hands out the sound and the
    // pictures well beyond the gap before it asks its subtitle source, which would make the
    // subtitles late: the run has none.)
    {"ClockJumpsForward",
     [](Recording* d, Recording* e) {
         Jump(d, 0, 100 * kSecond);
         d->subtitles.clear();
         *e = *d;
     }},
    // Samples a sink cannot take (a first sample without a time) are refused by ProcessSample
    // alone, and the session goes on; samples with no bytes write nothing, not even a cue point.
    {"RefusedAndEmptySamplesInBetween",
     [](Recording* d, Recording*) {
         SampleDesc untimed = d->audio[0];
         untimed.hasTime = false; // the first has nothing to follow on
         d->audio.insert(d->audio.begin(), untimed);
         SampleDesc empty = d->video[10];
         empty.data.clear();
         empty.cleanPoint = 1;
         d->video.insert(d->video.begin() + 11, empty);
         SampleDesc emptyAudio = d->audio[5];
         emptyAudio.data.clear();
         d->audio.insert(d->audio.begin() + 6, emptyAudio);
     },
     true,
     {MF_E_NO_SAMPLE_TIMESTAMP}},
    // A host that finalizes without stopping the clock gets a finished file all the same.
    {"FinalizedWithoutAStop", [](Recording*, Recording*) {}, false},
};

class HostSessions : public ::testing::TestWithParam<SessionCase> {};

TEST_P(HostSessions, TheFileHoldsWhatTheHostMeant) {
    const SessionCase& c = GetParam();
    for (const char* tool : {"ffprobe", "ffmpeg", "mkvinfo", "mkvextract"}) {
        if (!ToolAvailable(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    const sessionstreams::Streams& fixtures = sessionstreams::GetFixtures();
    ASSERT_TRUE(fixtures.ok) << fixtures.problem;
    Recording delivered = fixtures.whole;
    Recording expected = fixtures.whole;
    c.make(&delivered, &expected);

    zrhost::CPlatformScope platform;
    CModule module;
    const std::string path = TestOutputPath(std::string(c.name) + ".mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        std::vector<HRESULT> refusals;
        bool error = false;
        session.SetEventObserver(
            [&error](const zrhost::EventRecord& event) { error = error || event.type == MEError; });
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(sessionstreams::AddStreams(session, fixtures, &delivered), S_OK);
        ASSERT_EQ(session.SetTypes(), S_OK);
        ASSERT_EQ(session.AttachClock(), S_OK);
        ASSERT_EQ(session.StartClock(0), S_OK);
        // A refused sample is reported by its call, so the first failure comes back; the
        // session still runs to the end of every stream.
        const HRESULT run = session.RunToEnd();
        EXPECT_EQ(run, c.refusals.empty() ? S_OK : c.refusals.front());
        for (HRESULT hr : session.DeliveryResults()) {
            if (hr != S_OK) {
                refusals.push_back(hr);
            }
        }
        EXPECT_EQ(refusals, c.refusals);
        for (DWORD id : {sessionstreams::kVideo, sessionstreams::kAudio, sessionstreams::kText}) {
            EXPECT_TRUE(session.Ended(id)) << id;
        }
        if (c.stopBeforeFinalize) {
            ASSERT_EQ(session.StopClock(), S_OK);
        }
        ASSERT_EQ(session.Finalize(), S_OK);
        session.Pump();
        EXPECT_FALSE(error) << "a stream reported MEError";
        ASSERT_EQ(session.Shutdown(), S_OK);
    }
    sessionstreams::ExpectFileHolds(path, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostSessions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SessionCase>& info) {
                             return std::string(info.param.name);
                         });

// A finalization with no file begun says so, and writes nothing.
TEST(HostSessionsWithoutAFile, FinalizingASinkThatNeverStartedFails) {
    zrhost::CPlatformScope platform;
    CModule module;
    const std::string path = TestOutputPath("never-started.mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(session.AddStream(1, zrhost::MakePcmType(2, 48000, 16).Get(), nullptr), S_OK);
        ASSERT_EQ(session.SetTypes(), S_OK);
        EXPECT_EQ(session.Finalize(), MF_E_INVALIDREQUEST);
        ASSERT_EQ(session.Shutdown(), S_OK);
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fseek(file, 0, SEEK_END);
    EXPECT_EQ(std::ftell(file), 0);
    std::fclose(file);
}

// Forty microphones or languages and a picture: every track is in the file with all its
// samples, track numbers past 127 (a two-byte number in every block) included.
TEST(HostSessionsWithManyTracks, EveryTrackOfAHundredAndThirtyIsWritten) {
    for (const char* tool : {"ffprobe", "mkvinfo"}) {
        if (!ToolAvailable(tool)) {
            GTEST_SKIP() << tool << " is not installed";
        }
    }
    constexpr DWORD kTracks = 130;
    constexpr size_t kSamples = 25; // half a second of 20-ms PCM
    zrhost::CPlatformScope platform;
    CModule module;
    const std::string path = TestOutputPath("many-tracks.mkv");
    {
        ComPtr<IMFByteStream> output = CreateFileStream(path);
        zrhost::CHostSession session(ModuleSinkMaker(module));
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        for (DWORD id = 0; id < kTracks; ++id) {
            ASSERT_EQ(session.AddStream(id, zrhost::MakePcmType(1, 8000, 16).Get(),
                                        zrhost::MakeSyntheticSource(kSamples, 200000, 320, 1)),
                      S_OK)
                << id;
        }
        ASSERT_EQ(session.RunSession(), S_OK);
    }
    ToolResult probe = RunTool(
        {"ffprobe", "-v", "error", "-show_entries", "packet=stream_index", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.output;
    std::vector<size_t> perTrack(kTracks, 0);
    for (const std::string& line : NonEmptyLines(probe.output)) {
        const size_t index = static_cast<size_t>(std::stoul(line));
        ASSERT_LT(index, perTrack.size());
        ++perTrack[index];
    }
    EXPECT_EQ(perTrack, std::vector<size_t>(kTracks, kSamples));
    ToolResult info = RunTool({"mkvinfo", path});
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Track number: 130"), std::string::npos);
}

} // namespace
