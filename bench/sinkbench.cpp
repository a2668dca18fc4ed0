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
#include "copycount.h"

#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "io/streamwriter.h"
#include "mf/mfmkvsink.h"
#include "platform/memorybytestream.h"
#include "platform/platform.h"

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
class CCountingByteStream final : public IMFByteStream {
public:
    explicit CCountingByteStream(IMFByteStream* inner) : m_inner(inner) {}

    uint64_t m_writes = 0;
    uint64_t m_written = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMFByteStream) {
            *ppv = static_cast<IMFByteStream*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the benchmark's stack, longer than every reference the sink takes.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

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
    CCountingByteStream counting(output);
    zrhost::CHostSession session(MakeSink);
    if (FAILED(session.CreateSink(&counting))) {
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
    figures.writes = counting.m_writes;
    figures.written = counting.m_written;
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
    std::fprintf(stderr, "usage: sinkbench throughput INPUT.mp4 TMPDIR\n"
                         "       sinkbench overhead FILE...\n");
    return 2;
}
