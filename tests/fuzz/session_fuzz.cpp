// A whole session driven by a byte script through the host driver: one to three streams,
// then a list of operations until the script ends: clock start, pause, restart and stop,
// samples with any times, durations, key flags and payloads, markers, type changes, stream
// removal and addition, output faults (failing and short writes, refused seeks), finalize
// and shutdown. Whatever the script does, nothing may crash, leak or read out of bounds, and
// every finalize that reports success leaves a file that holds what the session gave it
// (sessionfile.h says what is checked).
#include "fuzztarget.h"
#include "sessionfile.h"

#include "codec/codecguids.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "platform/memorybytestream.h"
#include "platform/posix/mfaudioformat.h"

#include <limits>
#include <map>

namespace {

using zrfuzz::ExpectedBlock;
using zrfuzz::ExpectedTrack;
using zrfuzz::FrameKind;
using zrhost::CHostSession;
using zrhost::ComPtr;
using zrhost::SampleDesc;

constexpr size_t kMaxOperations = 96;
constexpr size_t kMaxStreams = 16;

ComPtr<IMFMediaType> NewType(REFGUID major, REFGUID subtype) {
    ComPtr<IMFMediaType> type;
    if (SUCCEEDED(MFCreateMediaType(type.Put()))) {
        type->SetGUID(MF_MT_MAJOR_TYPE, major);
        type->SetGUID(MF_MT_SUBTYPE, subtype);
    }
    return type;
}

// A type of the kinds real sources and encoders present, its details from the script; *kind
// tells how its samples become blocks.
ComPtr<IMFMediaType> MakeType(zrfuzz::CInput& input, FrameKind* kind) {
    *kind = FrameKind::Plain;
    switch (input.Pick(8)) {
    case 0: {
        const UINT32 channels = 1 + input.Pick(8);
        const UINT32 rates[] = {8000, 44100, 48000, 96000, 1};
        const UINT32 bits[] = {8, 16, 24, 32};
        return zrhost::MakePcmType(channels, rates[input.Pick(5)], bits[input.Pick(4)]);
    }
    case 1: {
        // One value after another: the order of a call's arguments is the compiler's choice.
        const UINT32 channels = 1 + static_cast<UINT32>(input.Pick(8));
        const uint8_t framing = input.Byte(); // bit 0: the rate; bit 1: ADTS frames
        ComPtr<IMFMediaType> type =
            zrhost::MakeAacType(channels, (framing & 1) != 0 ? 48000 : 44100, input.SizedBytes(64));
        if ((framing & 2) != 0) {
            type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 1);
            *kind = FrameKind::Adts;
        }
        return type;
    }
    case 2: {
        const std::vector<uint8_t> sequence = input.SizedBytes(1024);
        const UINT32 width = 16 * (1 + static_cast<UINT32>(input.Pick(120)));
        const UINT32 height = 16 * (1 + static_cast<UINT32>(input.Pick(68)));
        const UINT32 numerator = input.Bool() ? 30000 : 25;
        const UINT32 denominator = input.Bool() ? 1001 : 1;
        *kind = FrameKind::AnnexB;
        return zrhost::MakeH264Type(width, height, numerator, denominator, sequence);
    }
    case 3: {
        *kind = FrameKind::AnnexB;
        ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, MFVideoFormat_HEVC);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1280, 720);
        MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 30, 1);
        const std::vector<uint8_t> sequence = input.SizedBytes(1024);
        if (!sequence.empty()) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence.data(),
                          static_cast<UINT32>(sequence.size()));
        }
        return type;
    }
    case 4: {
        ComPtr<IMFMediaType> type =
            NewType(MFMediaType_Video, input.Bool() ? MFVideoFormat_VP90 : MFVideoFormat_VP80);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 640, 360);
        MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, input.U32(), input.U32());
        return type;
    }
    case 5: {
        ComPtr<IMFMediaType> type = NewType(MFMediaType_Audio, MFAudioFormat_Opus);
        type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 1 + input.Pick(8));
        type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        const std::vector<uint8_t> head = input.SizedBytes(64);
        if (!head.empty()) {
            type->SetBlob(MF_MT_USER_DATA, head.data(), static_cast<UINT32>(head.size()));
        }
        return type;
    }
    case 7: {
        *kind = FrameKind::Av1;
        ComPtr<IMFMediaType> type = NewType(MFMediaType_Video, CodecGuid::MFVideoFormat_AV1);
        MFSetAttributeSize(type.Get(), MF_MT_FRAME_SIZE, 1920, 1080);
        MFSetAttributeRatio(type.Get(), MF_MT_FRAME_RATE, 24, 1);
        const std::vector<uint8_t> sequence = input.SizedBytes(1024);
        if (!sequence.empty()) {
            type->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, sequence.data(),
                          static_cast<UINT32>(sequence.size()));
        }
        return type;
    }
    default:
        return zrhost::MakeUtf8SubtitleType("eng", u"Subtitles");
    }
}

// last + step, wrapping around as the host's own arithmetic might.
LONGLONG Step(LONGLONG last, int64_t step) {
    return static_cast<LONGLONG>(static_cast<uint64_t>(last) + static_cast<uint64_t>(step));
}

// Times a fuzzer would hardly reach by itself next to plain ones.
LONGLONG PickTime(zrfuzz::CInput& input, LONGLONG last) {
    switch (input.Pick(6)) {
    case 0:
        return Step(last, 1 + input.U16() * 1000LL);
    case 1:
        return static_cast<LONGLONG>(input.U64());
    case 2:
        return -static_cast<LONGLONG>(input.U32());
    case 3:
        return std::numeric_limits<LONGLONG>::max() - input.U16();
    case 4:
        return std::numeric_limits<LONGLONG>::min() + input.U16();
    default:
        return Step(last, -input.U16() * 1000LL); // out of order
    }
}

class CScript {
public:
    CScript(const uint8_t* data, size_t size) : m_input(data, size) {}

    void Run() {
        if (FAILED(CMemoryByteStream::Create(m_output.Put())) ||
            FAILED(m_session.CreateSink(m_output.Get()))) {
            return;
        }
        const size_t streams = 1 + m_input.Pick(3);
        for (size_t i = 0; i < streams; ++i) {
            AddStream(false);
        }
        m_session.SetTypes();
        for (size_t i = 0; i < kMaxOperations && m_input.Remaining() > 0; ++i) {
            Step();
        }
        if (!m_shutDown) {
            m_session.Shutdown();
        }
    }

private:
    // A stream of a new identifier; with setType its type is set at once, as SetTypes does
    // for the first ones.
    void AddStream(bool setType) {
        if (m_nextId >= kMaxStreams) {
            return;
        }
        FrameKind kind = FrameKind::Plain;
        ComPtr<IMFMediaType> type = MakeType(m_input, &kind);
        const DWORD id = m_nextId++;
        if (FAILED(m_session.AddStream(id, type.Get(), nullptr))) {
            return;
        }
        // Its track number is its place among the stream sinks the sink took, removed ones
        // included, plus one.
        m_models[id] = StreamModel{++m_slots, true, kind};
        m_ids.push_back(id);
        m_lastTimes.push_back(0);
        ComPtr<IMFMediaTypeHandler> handler;
        if (setType && SUCCEEDED(m_session.Stream(id)->GetMediaTypeHandler(handler.Put()))) {
            handler->SetCurrentMediaType(type.Get()); // the type it has already
        }
    }

    // A stream the driver still knows, or none.
    bool PickStream(DWORD* id, size_t* index) {
        if (m_ids.empty()) {
            return false;
        }
        *index = m_input.Pick(m_ids.size());
        *id = m_ids[*index];
        return true;
    }

    void Deliver() {
        DWORD id;
        size_t index;
        if (!PickStream(&id, &index)) {
            return;
        }
        SampleDesc sample;
        const uint8_t flags = m_input.Byte();
        sample.hasTime = (flags & 1) == 0;
        sample.hasDuration = (flags & 2) == 0;
        sample.cleanPoint = static_cast<int>((flags >> 2) % 3) - 1;
        sample.time = PickTime(m_input, m_lastTimes[index]);
        sample.duration = (flags & 0x10) != 0 ? static_cast<LONGLONG>(m_input.U64())
                                              : static_cast<LONGLONG>(m_input.U16()) * 1000;
        if ((flags & 0x20) != 0) {
            // A large frame without spending the script on it.
            sample.data.assign(1 + m_input.U16() * 4, static_cast<uint8_t>(flags));
        } else {
            sample.data = m_input.SizedBytes(8192);
        }
        m_lastTimes[index] = sample.time;
        const HRESULT hr = m_session.Deliver(id, sample);
        if (m_trace) {
            std::fprintf(stderr, "  sample on %u: time %lld duration %lld, %zu bytes: 0x%08x\n",
                         static_cast<unsigned>(id), static_cast<long long>(sample.time),
                         static_cast<long long>(sample.duration), sample.data.size(),
                         static_cast<unsigned>(hr));
        }
        const auto track = m_fileTracks.find(m_models[id].track);
        if (hr != S_OK || m_file != FileModel::Open || track == m_fileTracks.end()) {
            return; // refused, or not for a file this session can check
        }
        ExpectedBlock block;
        block.sample = track->second.accepted++;
        if (!zrfuzz::Expect(m_models[id].kind, sample.data, &block)) {
            return;
        }
        block.hasTime = sample.hasTime;
        block.time = sample.time;
        block.hasDuration = sample.hasDuration;
        block.duration = sample.duration;
        track->second.blocks.push_back(std::move(block));
    }

    void PlaceMarker() {
        DWORD id;
        size_t index;
        if (!PickStream(&id, &index)) {
            return;
        }
        const auto type = static_cast<MFSTREAMSINK_MARKER_TYPE>(m_input.Pick(4));
        PROPVARIANT context;
        PropVariantInit(&context);
        context.vt = VT_I8;
        context.hVal.QuadPart = static_cast<LONGLONG>(m_input.U64());
        m_session.PlaceMarker(id, type, m_input.Bool() ? &context : nullptr);
    }

    void ChangeType() {
        DWORD id;
        size_t index;
        if (!PickStream(&id, &index)) {
            return;
        }
        FrameKind kind = FrameKind::Plain;
        ComPtr<IMFMediaType> type = MakeType(m_input, &kind);
        ComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(m_session.Stream(id)->GetMediaTypeHandler(handler.Put())) &&
            SUCCEEDED(handler->SetCurrentMediaType(type.Get()))) {
            m_models[id].kind = kind;
        }
    }

    void RemoveStream() {
        DWORD id;
        size_t index;
        if (!PickStream(&id, &index)) {
            return;
        }
        if (SUCCEEDED(m_session.Sink()->RemoveStreamSink(id))) {
            // Its track stays in the file being written, and is in no later one.
            m_models[id].live = false;
        }
        if (m_input.Bool()) {
            m_session.ReleaseStream(id);
            m_ids.erase(m_ids.begin() + static_cast<std::ptrdiff_t>(index));
            m_lastTimes.erase(m_lastTimes.begin() + static_cast<std::ptrdiff_t>(index));
        }
    }

    void Flush() {
        DWORD id;
        size_t index;
        if (PickStream(&id, &index)) {
            m_session.Stream(id)->Flush();
        }
    }

    // What a host asks the sink and its streams about themselves; whatever the state, the
    // answers hold no dangling stream.
    void Query() {
        IMFFinalizableMediaSink* sink = m_session.Sink();
        DWORD count = 0;
        DWORD characteristics = 0;
        sink->GetCharacteristics(&characteristics);
        if (SUCCEEDED(sink->GetStreamSinkCount(&count))) {
            ZR_FUZZ_CHECK(count <= kMaxStreams);
        }
        ComPtr<IMFStreamSink> byIndex;
        if (SUCCEEDED(sink->GetStreamSinkByIndex(m_input.Pick(kMaxStreams + 1), byIndex.Put()))) {
            DWORD id = 0;
            ComPtr<IMFMediaSink> owner;
            byIndex->GetIdentifier(&id);
            byIndex->GetMediaSink(owner.Put());
            ComPtr<IMFStreamSink> byId;
            ZR_FUZZ_CHECK(SUCCEEDED(sink->GetStreamSinkById(id, byId.Put())) &&
                          byId.Get() == byIndex.Get());
            ComPtr<IMFMediaTypeHandler> handler;
            if (SUCCEEDED(byIndex->GetMediaTypeHandler(handler.Put()))) {
                GUID major = GUID_NULL;
                DWORD types = 0;
                ComPtr<IMFMediaType> current;
                handler->GetMajorType(&major);
                handler->GetMediaTypeCount(&types);
                handler->GetCurrentMediaType(current.Put());
            }
        }
    }

    void Fault() {
        const uint8_t kind = m_input.Byte();
        if ((kind & 1) != 0) {
            m_output->RefuseSeeks((kind & 2) != 0);
        } else {
            const QWORD limit = m_output->GetBytesWritten() + m_input.U16() * 16ULL;
            m_output->LimitWrites(limit, (kind & 2) != 0 ? CMemoryByteStream::WriteLimitShortens
                                                         : CMemoryByteStream::WriteLimitFails);
        }
        m_faulted = true;
    }

    // Follows the sink's file through the clock notifications. A start, restart or pause
    // that succeeds on a ready or stopped sink begins a new file (a stopped file is given up)
    // whose tracks are the stream sinks the sink holds then; on a running sink it goes on
    // with the file. A stop keeps the file. After a failure the model no longer knows the
    // sink's state; a stop and a start, or a finalization, make it known again.
    void Clock(HRESULT hr, bool run) {
        if (m_trace) {
            std::fprintf(stderr, "  clock notification: 0x%08x\n", static_cast<unsigned>(hr));
        }
        if (m_sink == SinkModel::ShutDown) {
            return;
        }
        if (FAILED(hr)) {
            m_sink = SinkModel::Unknown;
            m_file = FileModel::Unknown;
            m_fileTracks.clear();
            return;
        }
        if (!run) {
            m_sink = SinkModel::Stopped;
            return;
        }
        if (m_sink == SinkModel::Ready || m_sink == SinkModel::Stopped) {
            m_file = FileModel::Open;
            m_fileTracks.clear();
            for (const auto& stream : m_models) {
                if (stream.second.live) {
                    m_fileTracks[stream.second.track].number = stream.second.track;
                }
            }
        } else if (m_sink == SinkModel::Unknown) {
            m_file = FileModel::Unknown;
            m_fileTracks.clear();
        }
        m_sink = SinkModel::Running;
    }

    // Every finalization that succeeds is held to the file it left; afterwards no file is
    // open (a failed one gave its file up). With nothing begun since a file ended, the sink
    // may only report how that one ended: success only when it was finished.
    void Finalize() {
        const HRESULT hr = m_session.Finalize();
        if (m_trace) {
            std::fprintf(stderr, "  finalize: 0x%08x\n", static_cast<unsigned>(hr));
        }
        if (SUCCEEDED(hr)) {
            ZR_FUZZ_CHECK(m_sink != SinkModel::ShutDown);
            if (m_file == FileModel::None && !m_lastFinished) {
                zrfuzz::sessionfile::Violation(
                    5, "a finalization succeeded with no file begun since none was finished");
            }
            const std::vector<BYTE> file = m_output->GetBytes();
            if (m_file == FileModel::Open) {
                std::vector<ExpectedTrack> tracks;
                for (auto& track : m_fileTracks) {
                    tracks.push_back(std::move(track.second));
                }
                zrfuzz::CheckSessionFile(file, &tracks, !m_faulted);
            } else {
                zrfuzz::CheckSessionFile(file, nullptr, !m_faulted);
            }
            m_sink = SinkModel::Ready;
        } else if (m_sink == SinkModel::Running) {
            m_sink = SinkModel::Unknown; // whether it stopped is the sink's own business
        } else if (m_sink != SinkModel::ShutDown && m_sink != SinkModel::Unknown) {
            m_sink = SinkModel::Stopped;
        }
        // Only a finalization is followed by no file; one that found none may repeat how the
        // last one ended.
        if (SUCCEEDED(hr) || m_file != FileModel::None) {
            m_lastFinished = SUCCEEDED(hr);
        }
        m_file = FileModel::None;
        m_fileTracks.clear();
    }

    void Step() {
        IMFClockStateSink* clock = m_session.ClockSink();
        const uint8_t op = m_input.Byte() % 20;
        if (m_trace) {
            std::fprintf(stderr, "op %d (%zu bytes left)\n", op, m_input.Remaining());
        }
        switch (op) {
        case 0:
            Clock(clock->OnClockStart(0, m_input.Bool() ? PRESENTATION_CURRENT_POSITION
                                                        : static_cast<LONGLONG>(m_input.U64())),
                  true);
            break;
        case 1:
            Clock(clock->OnClockPause(0), true);
            break;
        case 2:
            Clock(clock->OnClockStop(0), false);
            break;
        case 3:
            Clock(clock->OnClockRestart(0), true);
            break;
        case 4:
        case 5:
        case 6:
        case 7:
            Deliver();
            break;
        case 8:
            PlaceMarker();
            break;
        case 9:
            ChangeType();
            break;
        case 10:
            RemoveStream();
            break;
        case 11:
            AddStream(true);
            break;
        case 12:
            Fault();
            break;
        case 13:
            Finalize();
            break;
        case 14:
            m_session.Shutdown();
            m_shutDown = true;
            m_sink = SinkModel::ShutDown;
            m_file = FileModel::None; // given up
            m_fileTracks.clear();
            break;
        case 16:
            Flush();
            break;
        case 17:
            Query();
            break;
        case 18:
            if (m_input.Bool()) {
                m_session.AttachClock();
            } else {
                m_session.Sink()->SetPresentationClock(nullptr);
            }
            break;
        default:
            m_session.Pump();
            m_session.ClearEvents();
            break;
        }
    }

    zrfuzz::CInput m_input;
    ComPtr<CMemoryByteStream> m_output;
    CHostSession m_session{MakeInProcessSink};
    std::vector<DWORD> m_ids;
    std::vector<LONGLONG> m_lastTimes;
    DWORD m_nextId = 0;
    bool m_faulted = false;

    // What the script knows of the sink: its state, its stream sinks, and the file being
    // written with the samples accepted for each of its tracks.
    enum class SinkModel { Ready, Running, Stopped, ShutDown, Unknown };
    enum class FileModel { None, Open, Unknown };
    struct StreamModel {
        uint64_t track = 0;
        bool live = false; // not removed: the next file gets its track
        FrameKind kind = FrameKind::Plain;
    };
    SinkModel m_sink = SinkModel::Ready;
    FileModel m_file = FileModel::None;
    bool m_lastFinished = false; // the last file to end was finished, not given up
    std::map<DWORD, StreamModel> m_models;
    uint64_t m_slots = 0;
    std::map<uint64_t, ExpectedTrack> m_fileTracks;
    // ZR_FUZZ_TRACE=1 in the environment: each operation is written to stderr, to read a
    // failing script.
    const bool m_trace = std::getenv("ZR_FUZZ_TRACE") != nullptr;
    bool m_shutDown = false;
};

} // namespace

ZR_FUZZ_TARGET(session) {
    static zrhost::CPlatformScope platform;
    CScript script(data, size);
    script.Run();
    return 0;
}
