// The sink alone, fed samples that sit in memory, against the floors of the same machine in
// the same run.
//
//   sinkbench throughput INPUT.mp4 TMPDIR
//     Reads the H.264 video and AAC audio of INPUT into memory, once as Annex B with 4-byte
//     start codes and once with 3-byte start codes, and runs each through the whole sink
//     (stream sinks, clock, finalization) into (a) the memory byte stream and (b) a file in
//     TMPDIR (a tmpfs). Prints the throughput beside memcpy of the same bytes and cp of the
//     written file, the byte-stream Write calls, and the bytes copied per input byte.
//   sinkbench overhead FILE...
//     Runs the streams of each FILE (H.264, AAC, Opus) through the sink into memory and
//     prints how much larger the output is than its blocks (payloads and block headers).
//   sinkbench memory PARAMS.mp4 VIDEO_BITS_PER_SECOND SECONDS [LABEL]
//     Records SECONDS of synthetic 25 fps H.264 (the picture size and parameter sets of the
//     first H.264 stream of PARAMS, key pictures every 2 s, frames of the bit rate's size)
//     and 128 kbit/s AAC through the whole sink into a byte stream that keeps nothing, and
//     prints the heap the process uses beyond what it used before the session: its peak,
//     where it ends, and for recordings past an hour its growth per recorded hour.
#include "copycount.h"

#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "io/streamwriter.h"
#include "mf/mfmkvsink.h"
#include "platform/memorybytestream.h"
#include "platform/platform.h"
#include "platform/unknownimpl.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <malloc.h>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using zrhost::ComPtr;

namespace {

struct Packet {
    int64_t time = 0; // 100 ns
    int64_t duration = 0;
    bool key = false;
    std::vector<uint8_t> data;
};

enum class Kind { H264, Aac, Opus };

struct Track {
    Kind kind = Kind::Aac;
    std::vector<uint8_t> extradata;
    int width = 0, height = 0;
    AVRational frameRate{25, 1};
    int sampleRate = 0, channels = 0;
    std::vector<Packet> packets;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "sinkbench: %s\n", message.c_str());
    std::exit(1);
}

// Every H.264, AAC and Opus stream of a file, packets in file order.
std::vector<Track> ReadTracks(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0) {
        Fail("cannot read " + path);
    }
    std::vector<Track> tracks;
    std::vector<int> trackOf(format->nb_streams, -1);
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        Track track;
        if (par->codec_id == AV_CODEC_ID_H264) {
            track.kind = Kind::H264;
            track.width = par->width;
            track.height = par->height;
            track.frameRate = format->streams[i]->avg_frame_rate;
        } else if (par->codec_id == AV_CODEC_ID_AAC) {
            track.kind = Kind::Aac;
        } else if (par->codec_id == AV_CODEC_ID_OPUS) {
            track.kind = Kind::Opus;
        } else {
            continue;
        }
        track.sampleRate = par->sample_rate;
        track.channels = par->ch_layout.nb_channels;
        track.extradata.assign(par->extradata, par->extradata + par->extradata_size);
        trackOf[i] = static_cast<int>(tracks.size());
        tracks.push_back(std::move(track));
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const int t = trackOf[packet->stream_index];
        if (t >= 0) {
            const AVRational base = format->streams[packet->stream_index]->time_base;
            const AVRational hns{1, 10000000};
            Packet p;
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            p.time = av_rescale_q(pts, base, hns);
            p.duration = av_rescale_q(packet->duration, base, hns);
            p.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            p.data.assign(packet->data, packet->data + packet->size);
            tracks[t].packets.push_back(std::move(p));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return tracks;
}

// The parameter sets of an avcC record, and its NAL length size.
struct AvcConfig {
    int lengthSize = 4;
    std::vector<std::vector<uint8_t>> parameterSets;
};

AvcConfig ParseAvcC(const std::vector<uint8_t>& record) {
    AvcConfig config;
    if (record.size() < 7 || record[0] != 1) {
        Fail("the H.264 stream carries no avcC record");
    }
    config.lengthSize = (record[4] & 3) + 1;
    size_t at = 5;
    for (int list = 0; list < 2; ++list) {
        if (at >= record.size()) {
            Fail("short avcC record");
        }
        const int count = list == 0 ? record[at] & 0x1F : record[at];
        ++at;
        for (int i = 0; i < count; ++i) {
            if (at + 2 > record.size()) {
                Fail("short avcC record");
            }
            const size_t length = (size_t{record[at]} << 8) | record[at + 1];
            at += 2;
            if (at + length > record.size()) {
                Fail("short avcC record");
            }
            config.parameterSets.emplace_back(record.begin() + static_cast<long>(at),
                                              record.begin() + static_cast<long>(at + length));
            at += length;
        }
    }
    return config;
}

// A length-prefixed frame as Annex B, with the parameter sets in front of key frames, as
// Windows' H.264 encoder delivers them.
std::vector<uint8_t> ToAnnexB(const AvcConfig& config, const Packet& packet, int codeLength) {
    static const uint8_t code[4] = {0, 0, 0, 1};
    const uint8_t* prefix = code + (4 - codeLength);
    std::vector<uint8_t> out;
    out.reserve(packet.data.size() + 256);
    if (packet.key) {
        for (const auto& set : config.parameterSets) {
            out.insert(out.end(), prefix, prefix + codeLength);
            out.insert(out.end(), set.begin(), set.end());
        }
    }
    size_t at = 0;
    const std::vector<uint8_t>& in = packet.data;
    while (at + static_cast<size_t>(config.lengthSize) <= in.size()) {
        size_t length = 0;
        for (int i = 0; i < config.lengthSize; ++i) {
            length = (length << 8) | in[at + i];
        }
        at += config.lengthSize;
        if (at + length > in.size()) {
            Fail("a NAL unit runs past its packet");
        }
        out.insert(out.end(), prefix, prefix + codeLength);
        out.insert(out.end(), in.begin() + static_cast<long>(at),
                   in.begin() + static_cast<long>(at + length));
        at += length;
    }
    return out;
}

ComPtr<IMFMediaType> TypeOf(const Track& track) {
    switch (track.kind) {
    case Kind::H264:
        return zrhost::MakeH264Type(
            static_cast<UINT32>(track.width), static_cast<UINT32>(track.height),
            static_cast<UINT32>(track.frameRate.num), static_cast<UINT32>(track.frameRate.den));
    case Kind::Aac:
        return zrhost::MakeAacType(static_cast<UINT32>(track.channels),
                                   static_cast<UINT32>(track.sampleRate), track.extradata);
    case Kind::Opus: {
        ComPtr<IMFMediaType> type;
        if (FAILED(MFCreateMediaType(type.Put()))) {
            Fail("MFCreateMediaType");
        }
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Opus);
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(track.channels));
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        type->SetBlob(MF_MT_USER_DATA, track.extradata.data(),
                      static_cast<UINT32>(track.extradata.size()));
        return type;
    }
    }
    return {};
}

// One stream as the sink gets it: its type and its samples, made before the clock starts.
struct StreamSamples {
    ComPtr<IMFMediaType> type;
    std::vector<ComPtr<IMFSample>> samples;
    uint64_t bytes = 0;
    // Bytes of the samples too large for the writer to gather, which it writes straight
    // from the frames (a rewritten frame is its sample's size, give or take its 3-byte codes).
    uint64_t directBytes = 0;
};

// The samples of a track; H.264 as Annex B with codeLength-byte start codes. The packets'
// bytes are let go as they are made into samples.
StreamSamples MakeSamples(Track* track, int codeLength) {
    StreamSamples stream;
    stream.type = TypeOf(*track);
    AvcConfig config;
    if (track->kind == Kind::H264) {
        config = ParseAvcC(track->extradata);
    }
    const int64_t frameDuration =
        track->kind == Kind::H264 && track->frameRate.num > 0
            ? av_rescale(10000000, track->frameRate.den, track->frameRate.num)
            : 0;
    for (Packet& packet : track->packets) {
        zrhost::SampleDesc desc;
        desc.time = packet.time;
        desc.duration = packet.duration > 0 ? packet.duration : frameDuration;
        if (track->kind == Kind::H264) {
            desc.cleanPoint = packet.key ? 1 : 0;
            desc.data = ToAnnexB(config, packet, codeLength);
        } else {
            desc.data = packet.data;
        }
        stream.bytes += desc.data.size();
        if (desc.data.size() >= StreamWriter::DIRECT_WRITE_SIZE) {
            stream.directBytes += desc.data.size();
        }
        ComPtr<IMFSample> sample;
        if (FAILED(zrhost::MakeSample(desc, sample.Put()))) {
            Fail("MakeSample");
        }
        stream.samples.push_back(std::move(sample));
    }
    return stream;
}

// An IMFByteStream in front of another that counts the Write calls and the bytes they carry.
class CCountingByteStream final : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    explicit CCountingByteStream(IMFByteStream* inner) : m_inner(inner) {}

    uint64_t m_writes = 0;
    uint64_t m_written = 0;

    STDMETHODIMP GetCapabilities(DWORD* c) override { return m_inner->GetCapabilities(c); }
    STDMETHODIMP GetLength(QWORD* l) override { return m_inner->GetLength(l); }
    STDMETHODIMP SetLength(QWORD l) override { return m_inner->SetLength(l); }
    STDMETHODIMP GetCurrentPosition(QWORD* p) override { return m_inner->GetCurrentPosition(p); }
    STDMETHODIMP SetCurrentPosition(QWORD p) override { return m_inner->SetCurrentPosition(p); }
    STDMETHODIMP IsEndOfStream(BOOL* e) override { return m_inner->IsEndOfStream(e); }
    STDMETHODIMP Read(BYTE* pb, ULONG cb, ULONG* read) override {
        return m_inner->Read(pb, cb, read);
    }
    STDMETHODIMP BeginRead(BYTE* pb, ULONG cb, IMFAsyncCallback* callback,
                           IUnknown* state) override {
        return m_inner->BeginRead(pb, cb, callback, state);
    }
    STDMETHODIMP EndRead(IMFAsyncResult* result, ULONG* read) override {
        return m_inner->EndRead(result, read);
    }
    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* written) override {
        ++m_writes;
        m_written += cb;
        return m_inner->Write(pb, cb, written);
    }
    STDMETHODIMP BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* callback,
                            IUnknown* state) override {
        ++m_writes;
        m_written += cb;
        return m_inner->BeginWrite(pb, cb, callback, state);
    }
    STDMETHODIMP EndWrite(IMFAsyncResult* result, ULONG* written) override {
        return m_inner->EndWrite(result, written);
    }
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                      QWORD* position) override {
        return m_inner->Seek(origin, offset, flags, position);
    }
    STDMETHODIMP Flush() override { return m_inner->Flush(); }
    STDMETHODIMP Close() override { return m_inner->Close(); }

private:
    IMFByteStream* m_inner;
};

HRESULT MakeSink(IMFByteStream* output, IUnknown** sink) {
    ComPtr<IUnknown> object;
    HRESULT hr = CreateSinkInstance(nullptr, IID_IUnknown, object.PutVoid());
    if (SUCCEEDED(hr) && output != nullptr) {
        ComPtr<IMFFinalizableMediaSink> media;
        hr = object.As(&media, IID_IMFFinalizableMediaSink);
        ComPtr<IMFMediaSink> bound;
        if (SUCCEEDED(hr)) {
            hr = static_cast<CMFMkvSink*>(media.Get())->CreateMKVSink(output, bound.Put());
        }
    }
    if (SUCCEEDED(hr)) {
        *sink = object.Detach();
    }
    return hr;
}

double Now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct RunFigures {
    double seconds = 0;
    uint64_t writes = 0;
    uint64_t written = 0;
    uint64_t copied = 0; // bytes of memcpy/memmove calls while the session ran
};

// One whole session: stream sinks, types, clock, every sample on request, the
// end-of-segment markers, stop, finalize, shutdown. Timed from the clock's start to the end
// of finalization.
RunFigures RunSession(IMFByteStream* output, const std::vector<StreamSamples>& streams) {
    // Outlives the session, so that its counts can be read once the session is shut down.
    const auto counting = ComPtr<CCountingByteStream>::Attach(new CCountingByteStream(output));
    zrhost::CHostSession session(MakeSink);
    if (FAILED(session.CreateSink(counting.Get()))) {
        Fail("CreateSink");
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        if (FAILED(session.AddStream(static_cast<DWORD>(i + 1), streams[i].type.Get(), nullptr))) {
            Fail("AddStream");
        }
    }
    if (FAILED(session.SetTypes()) || FAILED(session.AttachClock())) {
        Fail("SetTypes/AttachClock");
    }
    session.SetAnswerRequests(false);
    std::vector<size_t> next(streams.size(), 0);
    std::vector<bool> ended(streams.size(), false);
    size_t endedCount = 0;

    RunFigures figures;
    const uint64_t copiedBefore = bench::CopiedBytes();
    const double start = Now();
    if (FAILED(session.StartClock())) {
        Fail("StartClock");
    }
    while (endedCount < streams.size()) {
        session.ClearEvents();
        session.Pump();
        bool asked = false;
        for (const zrhost::EventRecord& event : session.Events()) {
            if (event.type != MEStreamSinkRequestSample) {
                continue;
            }
            asked = true;
            const size_t i = event.streamId - 1;
            if (ended[i]) {
                continue;
            }
            IMFStreamSink* sink = session.Stream(event.streamId);
            if (next[i] < streams[i].samples.size()) {
                if (FAILED(sink->ProcessSample(streams[i].samples[next[i]++].Get()))) {
                    Fail("ProcessSample");
                }
            } else {
                sink->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
                ended[i] = true;
                ++endedCount;
            }
        }
        if (!asked && endedCount < streams.size()) {
            Fail("the sink stopped asking for samples");
        }
    }
    session.Pump();
    if (FAILED(session.StopClock()) || FAILED(session.Finalize())) {
        Fail("StopClock/Finalize");
    }
    figures.seconds = Now() - start;
    figures.copied = bench::CopiedBytes() - copiedBefore;
    session.Shutdown();
    figures.writes = counting->m_writes;
    figures.written = counting->m_written;
    return figures;
}

double TimeCommand(const std::vector<std::string>& args) {
    const double start = Now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("command failed: " + args[0]);
    }
    return Now() - start;
}

// memcpy of every sample's bytes into one buffer of their total size, touched beforehand.
double TimeMemcpy(const std::vector<StreamSamples>& streams, uint64_t total) {
    std::vector<uint8_t> target(total, 1);
    const double start = Now();
    size_t at = 0;
    for (const StreamSamples& stream : streams) {
        for (const auto& sample : stream.samples) {
            ComPtr<IMFMediaBuffer> buffer;
            sample->ConvertToContiguousBuffer(buffer.Put());
            BYTE* bytes = nullptr;
            DWORD length = 0;
            buffer->Lock(&bytes, nullptr, &length);
            std::memcpy(target.data() + at, bytes, length);
            at += length;
            buffer->Unlock();
        }
    }
    const double seconds = Now() - start;
    if (target[total / 2] == 0xEE && target[0] == 0xEE) {
        std::printf(" "); // keeps the copy observable
    }
    return seconds;
}

double Best(int rounds, const std::function<double()>& run) {
    double best = 1e100;
    for (int i = 0; i < rounds; ++i) {
        best = std::min(best, run());
    }
    return best;
}

int Throughput(const std::string& input, const std::string& directory) {
    constexpr int kRounds = 5;
    std::printf("input: %s; best of %d rounds each\n", input.c_str(), kRounds);
    for (int codeLength : {4, 3}) {
        std::vector<Track> tracks = ReadTracks(input);
        std::vector<StreamSamples> streams;
        uint64_t total = 0;
        size_t frames = 0;
        for (Track& track : tracks) {
            streams.push_back(MakeSamples(&track, codeLength));
            total += streams.back().bytes;
            if (track.kind == Kind::H264) {
                frames = track.packets.size();
            }
            track.packets.clear();
        }
        const double mb = static_cast<double>(total) / 1e6;
        std::printf("\n== H.264 with %d-byte start codes + AAC: %.1f MB in %zu video frames\n",
                    codeLength, mb, frames);
        const double copy = Best(kRounds, [&] { return TimeMemcpy(streams, total); });
        std::printf("  memcpy of the same bytes         %7.3f s  %8.0f MB/s\n", copy, mb / copy);

        RunFigures memory;
        memory.seconds = 1e100;
        for (int r = 0; r < kRounds; ++r) {
            CMemoryByteStream* stream = nullptr;
            CMemoryByteStream::Create(&stream);
            // Storage for the whole file up front, as a host that knows the size would
            // keep it: the sink's truncation to 0 keeps the room.
            stream->SetLength(total + (8u << 20));
            RunFigures run = RunSession(stream, streams);
            if (run.seconds < memory.seconds) {
                memory = run;
            }
            stream->Release();
        }
        std::printf("  sink into the memory byte stream %7.3f s  %8.0f MB/s  %.2fx memcpy\n",
                    memory.seconds, mb / memory.seconds, copy / memory.seconds);

        const std::string path = directory + "/sinkbench-" + std::to_string(codeLength) + ".mkv";
        const std::string copyPath = path + ".cp";
        // The sink's run and cp of what it wrote alternate, so that both meet the same load
        // of the machine; the best of each counts.
        RunFigures file;
        file.seconds = 1e100;
        double cp = 1e100;
        for (int r = 0; r < kRounds; ++r) {
            std::u16string wide(path.begin(), path.end());
            IMFByteStream* stream = nullptr;
            if (FAILED(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST,
                                    MF_FILEFLAGS_NONE, wide.c_str(), &stream))) {
                Fail("cannot create " + path);
            }
            RunFigures run = RunSession(stream, streams);
            stream->Close();
            stream->Release();
            if (run.seconds < file.seconds) {
                file = run;
            }
            unlink(copyPath.c_str());
            cp = std::min(cp, TimeCommand({"cp", path, copyPath}));
        }
        unlink(copyPath.c_str());
        const double outMb = static_cast<double>(file.written) / 1e6;
        std::printf("  cp of the written file (%.1f MB) %7.3f s  %8.0f MB/s\n", outMb, cp,
                    outMb / cp);
        std::printf("  sink into a file in %s   %7.3f s  %8.0f MB/s  %.2fx cp (target >= 0.70)\n",
                    directory.c_str(), file.seconds, outMb / file.seconds,
                    (outMb / file.seconds) / (outMb / cp));
        const double per64k = static_cast<double>(file.written) / 65536.0;
        std::printf("  byte-stream Write calls          %7llu  for %.1f MB: %.3f per 64 KiB "
                    "(target <= 1 plus a constant)\n",
                    static_cast<unsigned long long>(file.writes), outMb,
                    static_cast<double>(file.writes) / per64k);
        // Into the file nothing but the sink copies; into memory the byte stream copies
        // each written byte once more (its own storage), which is the host's part. Of the
        // sink's copies, the writer's are what it gathers: everything written but the
        // frames that go straight through.
        uint64_t direct = 0;
        for (const StreamSamples& stream : streams) {
            direct += stream.directBytes;
        }
        const double perByte = static_cast<double>(file.copied) / static_cast<double>(total);
        const double gathered = static_cast<double>(file.written - std::min(direct, file.written)) /
                                static_cast<double>(total);
        std::printf("  bytes copied per input byte      %7.3f  into the file: the intake %.3f "
                    "(target <= 1), the writer gathering pieces under %u KiB %.3f\n",
                    perByte, perByte - gathered, StreamWriter::DIRECT_WRITE_SIZE / 1024, gathered);
        std::printf("                                   %7.3f  into memory, of which the memory "
                    "stream's own copy %.3f\n",
                    static_cast<double>(memory.copied) / static_cast<double>(total),
                    static_cast<double>(memory.written) / static_cast<double>(total));
        unlink(path.c_str());
    }
    return 0;
}

// The total size of every SimpleBlock and BlockGroup (ID, size field and payload) in a
// Matroska file, found by walking the Segment and its Clusters.
uint64_t ReadVint(const std::vector<BYTE>& bytes, size_t* at, bool keepMarker, bool* unknown) {
    const uint8_t first = bytes.at(*at);
    int length = 1;
    while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    uint64_t value = keepMarker ? first : first & ((0x80u >> (length - 1)) - 1);
    bool allOnes = (value == ((0x80u >> (length - 1)) - 1));
    for (int i = 1; i < length; ++i) {
        const uint8_t b = bytes.at(*at + i);
        allOnes = allOnes && b == 0xFF;
        value = (value << 8) | b;
    }
    *at += length;
    if (unknown) {
        *unknown = !keepMarker && allOnes;
    }
    return value;
}

uint64_t BlockBytes(const std::vector<BYTE>& bytes, size_t begin, size_t end, int depth) {
    uint64_t total = 0;
    size_t at = begin;
    while (at < end) {
        const size_t start = at;
        const uint64_t id = ReadVint(bytes, &at, true, nullptr);
        bool unknown = false;
        uint64_t size = ReadVint(bytes, &at, false, &unknown);
        if (unknown) {
            size = end - at;
        }
        if (id == 0xA3 || id == 0xA0) {
            total += at + size - start;
        } else if (id == 0x18538067 || (depth == 1 && id == 0x1F43B675)) {
            total += BlockBytes(bytes, at, at + size, depth + 1);
        }
        at += size;
    }
    return total;
}

int Overhead(int argc, char** argv) {
    for (int i = 2; i < argc; ++i) {
        std::vector<Track> tracks = ReadTracks(argv[i]);
        std::vector<StreamSamples> streams;
        uint64_t samples = 0;
        for (Track& track : tracks) {
            streams.push_back(MakeSamples(&track, 4));
            samples += streams.back().bytes;
        }
        CMemoryByteStream* stream = nullptr;
        CMemoryByteStream::Create(&stream);
        RunSession(stream, streams);
        const std::vector<BYTE> bytes = stream->GetBytes();
        stream->Release();
        const uint64_t blocks = BlockBytes(bytes, 0, bytes.size(), 0);
        const long long overhead =
            static_cast<long long>(bytes.size()) - static_cast<long long>(blocks);
        std::printf("%s: output %zu bytes, samples %llu bytes, blocks with their headers %llu "
                    "bytes: overhead %lld bytes (target <= 4096)\n",
                    argv[i], bytes.size(), static_cast<unsigned long long>(samples),
                    static_cast<unsigned long long>(blocks), overhead);
    }
    return 0;
}

// A seekable byte stream that keeps only its length and position, so that a day's
// recording costs no memory of its own.
class CDiscardByteStream final : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    STDMETHODIMP GetCapabilities(DWORD* c) override {
        *c = MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE;
        return S_OK;
    }
    STDMETHODIMP GetLength(QWORD* l) override {
        *l = m_length;
        return S_OK;
    }
    STDMETHODIMP SetLength(QWORD l) override {
        m_length = l;
        return S_OK;
    }
    STDMETHODIMP GetCurrentPosition(QWORD* p) override {
        *p = m_position;
        return S_OK;
    }
    STDMETHODIMP SetCurrentPosition(QWORD p) override {
        m_position = p;
        return S_OK;
    }
    STDMETHODIMP IsEndOfStream(BOOL* e) override {
        *e = m_position >= m_length ? TRUE : FALSE;
        return S_OK;
    }
    STDMETHODIMP Read(BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP EndRead(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const BYTE*, ULONG cb, ULONG* written) override {
        m_position += cb;
        m_length = std::max(m_length, m_position);
        if (written != nullptr) {
            *written = cb;
        }
        return S_OK;
    }
    STDMETHODIMP BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP EndWrite(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD,
                      QWORD* position) override {
        const LONGLONG base = origin == msoBegin ? 0 : static_cast<LONGLONG>(m_position);
        if (base + offset < 0) {
            return E_INVALIDARG;
        }
        m_position = static_cast<QWORD>(base + offset);
        if (position != nullptr) {
            *position = m_position;
        }
        return S_OK;
    }
    STDMETHODIMP Flush() override { return S_OK; }
    STDMETHODIMP Close() override { return S_OK; }

    QWORD m_length = 0;

private:
    QWORD m_position = 0;
};

// Bytes the process's heap holds now: chunks in use and mapped blocks.
uint64_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the heap did while a recording ran.
struct HeapWatch {
    uint64_t base = 0;
    uint64_t peak = 0;
    uint64_t atHour = 0; // after the first recorded hour
    bool hourSeen = false;

    void Look(int64_t mediaTime) {
        const uint64_t now = HeapInUse();
        peak = std::max(peak, now);
        if (!hourSeen && mediaTime >= 36000000000LL) {
            hourSeen = true;
            atHour = now;
        }
    }
};

// A buffer of `size` bytes that every sample of its kind shares (the sink only reads it).
ComPtr<IMFMediaBuffer> SharedBuffer(const std::vector<uint8_t>& bytes) {
    ComPtr<IMFMediaBuffer> buffer;
    BYTE* at = nullptr;
    if (FAILED(MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer.Put())) ||
        FAILED(buffer->Lock(&at, nullptr, nullptr))) {
        Fail("MFCreateMemoryBuffer");
    }
    std::memcpy(at, bytes.data(), bytes.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
    return buffer;
}

// Synthetic samples of one stream: evenly spaced, each a new sample over a shared buffer.
class CSyntheticSource final : public zrhost::ISampleSource {
public:
    // Video when keyBuffer is set: every keyEvery-th sample is a clean point over it.
    CSyntheticSource(int64_t count, int64_t rateNum, int64_t rateDen, ComPtr<IMFMediaBuffer> buffer,
                     ComPtr<IMFMediaBuffer> keyBuffer, int64_t keyEvery, HeapWatch* watch)
        : m_count(count), m_rateNum(rateNum), m_rateDen(rateDen), m_buffer(std::move(buffer)),
          m_keyBuffer(std::move(keyBuffer)), m_keyEvery(keyEvery), m_watch(watch) {}

    bool Next(zrhost::SampleDesc*) override { return false; }
    HRESULT NextSample(IMFSample** sample) override {
        if (m_next >= m_count) {
            return S_FALSE;
        }
        // Times from the sample index, so that they do not drift over a day.
        const int64_t time = m_next * 10000000 * m_rateDen / m_rateNum;
        const int64_t end = (m_next + 1) * 10000000 * m_rateDen / m_rateNum;
        const bool key = m_keyBuffer && m_next % m_keyEvery == 0;
        ComPtr<IMFSample> made;
        HRESULT hr = MFCreateSample(made.Put());
        if (SUCCEEDED(hr)) {
            hr = made->AddBuffer(key ? m_keyBuffer.Get() : m_buffer.Get());
        }
        if (SUCCEEDED(hr)) {
            hr = made->SetSampleTime(time);
        }
        if (SUCCEEDED(hr)) {
            hr = made->SetSampleDuration(end - time);
        }
        if (SUCCEEDED(hr) && m_keyBuffer) {
            hr = made->SetUINT32(MFSampleExtension_CleanPoint, key ? TRUE : FALSE);
        }
        if (FAILED(hr)) {
            return hr;
        }
        if (m_keyBuffer && m_next % m_lookEvery == 0) {
            m_watch->Look(time);
        }
        ++m_next;
        *sample = made.Detach();
        return S_OK;
    }

private:
    int64_t m_count;
    int64_t m_rateNum;
    int64_t m_rateDen;
    ComPtr<IMFMediaBuffer> m_buffer;
    ComPtr<IMFMediaBuffer> m_keyBuffer;
    int64_t m_keyEvery;
    HeapWatch* m_watch;
    // Every second of a short recording, every ten of a long one: the heap's walk grows with
    // it.
    int64_t m_lookEvery = m_count > 25 * 3600 ? 250 : 25;
    int64_t m_next = 0;
};

int Memory(const char* params, const char* bitsPerSecond, const char* seconds, const char* label) {
    const int64_t bits = std::atoll(bitsPerSecond);
    const int64_t duration = std::atoll(seconds);
    if (bits <= 0 || duration <= 0) {
        Fail("the bit rate and the duration must be positive");
    }
    Track video;
    bool found = false;
    for (Track& track : ReadTracks(params)) {
        if (track.kind == Kind::H264) {
            video = std::move(track);
            video.packets = {}; // only its parameter sets and picture size are used
            found = true;
            break;
        }
    }
    if (!found) {
        Fail(std::string(params) + " has no H.264 stream");
    }
    const AvcConfig config = ParseAvcC(video.extradata);
    // A picture is one slice NAL unit of the frame's size; bytes that never make a start code.
    const size_t frameBytes = static_cast<size_t>(std::max<int64_t>(bits / 8 / 25, 16));
    std::vector<uint8_t> delta = {0, 0, 0, 1, 0x41};
    delta.resize(frameBytes, 0x5A);
    std::vector<uint8_t> key;
    for (const auto& set : config.parameterSets) {
        key.insert(key.end(), {0, 0, 0, 1});
        key.insert(key.end(), set.begin(), set.end());
    }
    key.insert(key.end(), {0, 0, 0, 1, 0x65});
    key.resize(key.size() + frameBytes - 5, 0x5A);
    const std::vector<uint8_t> aac(341, 0x21); // 128 kbit/s at 48 kHz, 1024 samples a frame

    HeapWatch watch;
    const auto output = ComPtr<CDiscardByteStream>::Attach(new CDiscardByteStream());
    {
        zrhost::CHostSession session(MakeSink);
        if (FAILED(session.CreateSink(output.Get()))) {
            Fail("CreateSink");
        }
        const std::vector<uint8_t> aacConfig = {0x11, 0x90}; // AAC-LC, 48 kHz, stereo
        auto videoSource = std::make_unique<CSyntheticSource>(
            duration * 25, 25, 1, SharedBuffer(delta), SharedBuffer(key), 50, &watch);
        auto audioSource = std::make_unique<CSyntheticSource>(duration * 48000 / 1024, 48000, 1024,
                                                              SharedBuffer(aac),
                                                              ComPtr<IMFMediaBuffer>(), 0, &watch);
        if (FAILED(session.AddStream(1,
                                     zrhost::MakeH264Type(static_cast<UINT32>(video.width),
                                                          static_cast<UINT32>(video.height), 25, 1)
                                         .Get(),
                                     std::move(videoSource))) ||
            FAILED(session.AddStream(2, zrhost::MakeAacType(2, 48000, aacConfig).Get(),
                                     std::move(audioSource)))) {
            Fail("AddStream");
        }
        session.SetKeepEvents(false);
        session.SetKeepDeliveryResults(false);
        watch.base = HeapInUse();
        watch.peak = watch.base;
        const double start = Now();
        if (FAILED(session.SetTypes()) || FAILED(session.AttachClock()) ||
            FAILED(session.StartClock()) || session.RunToEnd() != S_OK) {
            Fail("the recording did not run to its end");
        }
        const uint64_t atEnd = HeapInUse();
        watch.peak = std::max(watch.peak, atEnd);
        if (FAILED(session.StopClock()) || FAILED(session.Pump()) || FAILED(session.Finalize()) ||
            FAILED(session.Shutdown())) {
            Fail("StopClock/Finalize");
        }
        const double elapsed = Now() - start;
        const double mib = 1024.0 * 1024.0;
        std::printf("  %-28s frames of %zu bytes: heap above the host's: peak %.2f MiB, at the "
                    "end %.2f MiB",
                    label, frameBytes, (watch.peak - watch.base) / mib,
                    (static_cast<double>(atEnd) - watch.base) / mib);
        if (watch.hourSeen && duration >= 7200) {
            const double hours = (duration - 3600) / 3600.0;
            std::printf(", after the first hour %.2f MiB, growth %.1f KiB per recorded hour "
                        "(target <= 100)",
                        (static_cast<double>(watch.atHour) - watch.base) / mib,
                        (static_cast<double>(atEnd) - static_cast<double>(watch.atHour)) / 1024.0 /
                            hours);
        }
        std::printf("; file %.1f MB in %.1f s\n", output->m_length / 1e6, elapsed);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    zrhost::CPlatformScope platform;
    if (FAILED(platform.Result())) {
        Fail("MFStartup");
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "throughput" && argc == 4) {
        return Throughput(argv[2], argv[3]);
    }
    if (mode == "overhead" && argc > 2) {
        return Overhead(argc, argv);
    }
    if (mode == "memory" && (argc == 5 || argc == 6)) {
        return Memory(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");
    }
    std::fprintf(stderr, "usage: sinkbench throughput INPUT.mp4 TMPDIR\n"
                         "       sinkbench overhead FILE...\n"
                         "       sinkbench memory PARAMS.mp4 VIDEO_BITS_PER_SECOND SECONDS "
                         "[LABEL]\n");
    return 2;
}
