// The streams of the whole-session tests, read from the committed fixtures (tests/mf/
// fixtures): H.264 access units from libx264, raw AAC-LC frames from an ADTS file and UTF-8
// subtitles, as a first run (the whole of both) and a second, shorter one. Plain C++ over
// the host driver's samples, so that the Linux suite and the Windows suite (built with
// mingw-w64 and run under Wine) hand the sink exactly the same samples.
#pragma once

#include "common/hex.h"
#include "host/hostsession.h"

#include <string>
#include <vector>

namespace sessionstreams {

using zrhost::SampleDesc;

// Stream identifiers; the tracks are numbered by table position, 1 to 3, whatever these are.
constexpr DWORD kVideo = 10;
constexpr DWORD kAudio = 20;
constexpr DWORD kText = 30;

constexpr LONGLONG kFramePeriod = 400000; // 25 fps, in 100 ns
constexpr LONGLONG kMs = 10000;           // 100-ns units per millisecond
constexpr UINT32 kAacFrameSamples = 1024;

// The video stream's format and the subtitle track's language and name.
constexpr UINT32 kWidth = 320;
constexpr UINT32 kHeight = 240;
constexpr const char* kSubtitleLanguage = "ger";
constexpr const char16_t* kSubtitleName = u"Untertitel ü";
// What the types say of the tracks beyond their codecs, as a host copies it from Windows'
// stream descriptors: the video's language, name and pixel shape (4:3 pixels, a 16:9
// picture), the sound's language and that it is the original, the subtitles forced.
constexpr const char16_t* kVideoLanguage = u"ja";
constexpr const char16_t* kVideoName = u"映像 — Bild";
constexpr UINT32 kVideoPixelAspectX = 4;
constexpr UINT32 kVideoPixelAspectY = 3;
constexpr const char16_t* kAudioLanguage = u"pt-BR";

// A subtitle as the host hands it over, in whole milliseconds so that the file's times are
// exact.
struct Subtitle {
    LONGLONG startMs;
    LONGLONG durationMs;
    std::string text;
};

// The samples of the three streams in one run of the clock, and what its file must decode
// to (the checksums and the reference are filled by the judging side).
struct Recording {
    std::vector<SampleDesc> video; // one access unit each
    std::vector<SampleDesc> audio; // raw AAC frames
    std::vector<Subtitle> subtitles;
    std::vector<std::string> videoChecksums; // ffmpeg's decode of the same pictures
    std::string audioReference;              // an ADTS file of the same audio frames
};

// The fixtures, read and split: the whole of both as the first run, and as a second, shorter
// and different one half a second from 1 s on (the IDR picture there carries its parameter
// sets), moved to start at 0.
struct Streams {
    bool ok = false;
    std::string problem;
    Bytes audioConfig;
    UINT32 sampleRate = 0;
    UINT32 channels = 0;
    Recording whole;
    Recording second;
    // The ADTS frames as the file has them, and the second run's share of them.
    std::vector<Bytes> adtsFrames;
    size_t secondAudioFirst = 0;
    size_t secondAudioLast = 0;
};

// Puts on the three streams' types what they say of their tracks beyond the codecs (the
// languages, names, pixel shape and flags above), as a host copies it from the stream
// descriptors.
void DescribeTracks(IMFMediaType* video, IMFMediaType* audio, IMFMediaType* subtitles);

// Adds the three streams, in this order, with the types a pipeline would set: H.264 whose
// parameter sets come with the first picture, raw AAC with its config, UTF-8 subtitles. With
// a run, each stream answers its requests from that run's samples. The first failure.
HRESULT AddStreams(zrhost::CHostSession& session, const Streams& streams, const Recording* run);
// Hands the samples over by hand, as a source that pushes them would, in time order across
// the streams (video, audio, subtitles at equal times), answering nothing. The first failure.
HRESULT DeliverInOrder(zrhost::CHostSession& session, const std::vector<SampleDesc>& video,
                       const std::vector<SampleDesc>& audio, const std::vector<SampleDesc>& text);

// Reads the two fixture files from `folder` (with a trailing separator).
Streams LoadStreams(const std::string& folder);

Bytes ReadFile(const std::string& path);

// Access units of an Annex B stream, each beginning at its access unit delimiter.
std::vector<SampleDesc> AccessUnits(const Bytes& stream);
// The frames of an ADTS stream and the AudioSpecificConfig that describes them.
bool AdtsFrames(const Bytes& stream, std::vector<Bytes>* frames, std::vector<size_t>* headerSizes,
                Bytes* config, UINT32* sampleRate, UINT32* channels);

SampleDesc SubtitleSample(const Subtitle& subtitle);
std::vector<SampleDesc> SubtitleSamples(const std::vector<Subtitle>& subtitles);
// The samples of `from` in [first, last), moved in time so that the first one is at 0.
std::vector<SampleDesc> Slice(const std::vector<SampleDesc>& from, size_t first, size_t last);
// The end of the last sample of a list, in milliseconds.
long long EndMs(const std::vector<SampleDesc>& samples);

} // namespace sessionstreams
