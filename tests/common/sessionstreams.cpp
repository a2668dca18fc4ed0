/*
 * Turns an H.264 and an ADTS file into timed sample lists and feeds them to a host session, either
 * through sources that answer requests or by direct delivery. Loading cuts the video at its
 * delimiters and the sound at its frame headers, derives times from frame and sample counts, and
 * slices a shorter run, rebased to 0, out of the longer one. Times are in 100 ns units until a
 * result is asked for in milliseconds. A load that fails returns early with a problem text and
 * `ok` still false, so callers check `ok` before using the runs.
 */
#include "common/sessionstreams.h"

#include "codec/codecguids.h"
#include "api/izrmfmkvsink.h"
#include "host/mediatypes.h"

#include <fstream>
#include <iterator>

namespace sessionstreams {

// A file that cannot be opened gives an empty buffer, not an error; the parsers then find no units
// or frames, and LoadStreams reports that as its problem.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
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
    // The bound keeps the byte after the start code readable, since its low five bits are the NAL
    // type. For 00 00 00 01 65 the match comes at i = 1, start moves back to 0, and the type is
    // 0x65 & 0x1F = 5.
    for (size_t i = 0; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            nals.push_back(Nal{i > 0 && stream[i - 1] == 0 ? i - 1 : i, stream[i + 3] & 0x1F});
            i += 2;
        }
    }
    std::vector<SampleDesc> units;
    for (size_t n = 0; n < nals.size(); ++n) {
        // Type 9 is the delimiter and opens a new unit. Its time uses the count before the push,
        // so unit 25 starts at 25 * 400000 = 10000000, which is 1 s.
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
        // A NAL runs up to the next start code, or to the end of the stream for the last one.
        // Start codes are copied along, so the unit's data stays in Annex B form.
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
        // Seven bytes is the shortest header, so every header read below stays in bounds. The mask
        // 0xF6 tests the rest of the sync word and the two layer bits, and lets the MPEG version
        // and CRC bits vary.
        if (stream.size() - at < 7 || stream[at] != 0xFF || (stream[at + 1] & 0xF6) != 0xF0) {
            return false;
        }
        const size_t header = (stream[at + 1] & 1) != 0 ? 7 : 9; // 9 with a CRC
        const int profile = stream[at + 2] >> 6;
        const int rateIndex = (stream[at + 2] >> 2) & 0x0F;
        const int channelConfig = ((stream[at + 2] & 1) << 2) | (stream[at + 3] >> 6);
        // The 13-bit frame length is spread over three bytes and counts the header too.
        const size_t length = (static_cast<size_t>(stream[at + 3] & 3) << 11) |
                              (static_cast<size_t>(stream[at + 4]) << 3) | (stream[at + 5] >> 5);
        const int blocks = (stream[at + 6] & 3) + 1;
        const int thisFormat = (profile << 8) | (rateIndex << 4) | channelConfig;
        // A length beyond the header guarantees that the loop advances, and the limit of 12 keeps
        // the index inside the rate table. On failure the frames gathered so far stay in the
        // output vectors, while config, rate and channels are untouched.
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
    // Unpacks the shared format. Profile 1, rate index 3 and 2 channels were packed as 0x132; they
    // give object type 2 and the config bytes 0x11 0x90, at 48000 Hz.
    const int objectType = (format >> 8) + 1;
    const int rateIndex = (format >> 4) & 0x0F;
    const int channelConfig = format & 0x0F;
    *config = {static_cast<uint8_t>((objectType << 3) | (rateIndex >> 1)),
               static_cast<uint8_t>(((rateIndex & 1) << 7) | (channelConfig << 3))};
    *sampleRate = rates[rateIndex];
    *channels = static_cast<UINT32>(channelConfig);
    return true;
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
    // The offset is read from the source list, not the slice, so it stays the same while the
    // slice's own times change. An empty range never reads it.
    for (SampleDesc& desc : slice) {
        desc.time -= from[first].time;
    }
    return slice;
}

// Adding 5000, half a millisecond, rounds to the nearest one. Fifty pictures end at 19600000 +
// 400000, giving 2000 ms. The last sample is taken to be the one that ends last.
long long EndMs(const std::vector<SampleDesc>& samples) {
    return samples.empty() ? 0 : (samples.back().time + samples.back().duration + 5000) / kMs;
}

Streams LoadStreams(const std::string& folder) {
    Streams fixtures;
    const std::string videoPath = folder + "video.h264";
    const std::string audioPath = folder + "audio.aac";
    fixtures.whole.video = AccessUnits(ReadFile(videoPath));
    std::vector<Bytes>& adts = fixtures.adtsFrames;
    std::vector<size_t> headers;
    if (!AdtsFrames(ReadFile(audioPath), &adts, &headers, &fixtures.audioConfig,
                    &fixtures.sampleRate, &fixtures.channels)) {
        fixtures.problem = audioPath + " is not plain ADTS";
        return fixtures;
    }
    for (size_t i = 0; i < adts.size(); ++i) {
        // Times from the sample count, rounded to 100 ns; each lasts up to the next.
        auto at = [&](size_t index) {
            // Each time is computed from the total count, so rounding errors do not add up. At
            // 48000 Hz the frames start at 0, 213333 and 426667, and the durations 213333 and
            // 213334 leave no gaps.
            const LONGLONG samples = static_cast<LONGLONG>(index) * kAacFrameSamples;
            return (samples * 10000000 + fixtures.sampleRate / 2) / fixtures.sampleRate;
        };
        SampleDesc frame;
        frame.time = at(i);
        frame.duration = at(i + 1) - at(i);
        // The sample carries only the raw frame; the copy in adtsFrames keeps its header so that
        // it can be written out as ADTS again.
        frame.data.assign(adts[i].begin() + static_cast<long>(headers[i]), adts[i].end());
        fixtures.whole.audio.push_back(frame);
    }
    // Subtitles over the whole picture, non-ASCII text and a two-line subtitle among them; the
    // first at 0, since every track's times are counted from its own first sample.
    fixtures.whole.subtitles = {{0, 800, "Hello, world"},
                                {900, 450, "Grüße aus Köln — ça va?"},
                                {1400, 350, "日本語の字幕\nЛиния два"},
                                {1800, 200, "¡Adiós! ✓"}};

    // The second run: pictures 25 to 37 and the sound over the same half second.
    const std::vector<SampleDesc>& video = fixtures.whole.video;
    const std::vector<SampleDesc>& audio = fixtures.whole.audio;
    // The fixed indices 25 and 38 below rely on this check, and the second run must open on a
    // picture that decodes by itself.
    if (video.size() != 50 || video[25].cleanPoint != 1) {
        fixtures.problem = videoPath + " is not 50 pictures with an IDR picture at 1 s";
        return fixtures;
    }
    const size_t videoFirst = 25;
    const size_t videoLast = 38;
    // Finds the first audio frame starting at or after the time, or the list's size if there is
    // none. At 48000 Hz, 1 s gives frame 47, since frame 46 starts at 9813333.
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
    // These indices also fit adtsFrames, which has one entry per audio sample in the same order.
    fixtures.secondAudioFirst = audioFirst;
    fixtures.secondAudioLast = audioLast;
    fixtures.ok = true;
    return fixtures;
}

void DescribeTracks(IMFMediaType* video, IMFMediaType* audio, IMFMediaType* subtitles) {
    // The cast reinterprets the 16-bit strings without converting them, so the receiver has to
    // read 16-bit units.
    const auto text = [](const char16_t* value) { return reinterpret_cast<LPCWSTR>(value); };
    video->SetString(CodecGuid::MF_SD_LANGUAGE, text(kVideoLanguage));
    video->SetString(CodecGuid::MF_SD_STREAM_NAME, text(kVideoName));
    // The attribute packs the horizontal part into the high 32 bits and the vertical part into the
    // low ones.
    video->SetUINT64(CodecGuid::MF_MT_PIXEL_ASPECT_RATIO,
                     (static_cast<UINT64>(kVideoPixelAspectX) << 32) | kVideoPixelAspectY);
    audio->SetString(CodecGuid::MF_SD_LANGUAGE, text(kAudioLanguage));
    audio->SetUINT32(ZRMKV_TRACK_FLAG_ORIGINAL, 1);
    subtitles->SetUINT32(ZRMKV_TRACK_FLAG_FORCED, 1);
}

HRESULT AddStreams(zrhost::CHostSession& session, const Streams& streams, const Recording* run) {
    auto source =
        [&](const std::vector<SampleDesc>& samples) -> std::unique_ptr<zrhost::ISampleSource> {
        // Without a run, the streams are added with a null source, and the samples have to come by
        // another way, such as DeliverInOrder.
        if (run == nullptr) {
            return nullptr;
        }
        return std::make_unique<zrhost::CListSource>(samples);
    };
    zrhost::ComPtr<IMFMediaType> video = zrhost::MakeH264Type(kWidth, kHeight, 25, 1);
    zrhost::ComPtr<IMFMediaType> audio =
        zrhost::MakeAacType(streams.channels, streams.sampleRate, streams.audioConfig);
    zrhost::ComPtr<IMFMediaType> subtitles =
        zrhost::MakeUtf8SubtitleType(kSubtitleLanguage, kSubtitleName);
    // Checked before anything is added, so a type that could not be made leaves the session
    // without any of the three streams.
    if (!video || !audio || !subtitles) {
        return E_OUTOFMEMORY;
    }
    DescribeTracks(video.Get(), audio.Get(), subtitles.Get());
    HRESULT hr = session.AddStream(kVideo, video.Get(),
                                   source(run ? run->video : std::vector<SampleDesc>{}));
    if (SUCCEEDED(hr)) {
        hr = session.AddStream(kAudio, audio.Get(),
                               source(run ? run->audio : std::vector<SampleDesc>{}));
    }
    if (SUCCEEDED(hr)) {
        hr = session.AddStream(
            kText, subtitles.Get(),
            source(run ? SubtitleSamples(run->subtitles) : std::vector<SampleDesc>{}));
    }
    return hr;
}

// Merges the three lists by always taking the earliest pending sample. Each list must already be
// in time order, because only its next sample is compared.
HRESULT DeliverInOrder(zrhost::CHostSession& session, const std::vector<SampleDesc>& video,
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
            // The strict comparison leaves ties with the stream listed first, so samples at 0 go
            // out as video, audio, text. A used-up or empty list is passed over.
            if (stream.at < stream.samples->size() &&
                (earliest == nullptr ||
                 (*stream.samples)[stream.at].time < (*earliest->samples)[earliest->at].time)) {
                earliest = &stream;
            }
        }
        if (earliest == nullptr) {
            return S_OK;
        }
        // The position moves on before the result is known, so no sample is offered twice. A
        // failure ends the merge at once, without the Pump that follows each accepted sample.
        const HRESULT hr = session.Deliver(earliest->id, (*earliest->samples)[earliest->at++]);
        if (FAILED(hr)) {
            return hr;
        }
        session.Pump();
    }
}

} // namespace sessionstreams
