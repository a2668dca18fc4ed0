// A whole session driven by a byte script through the host driver: one to three streams,
// then a list of operations until the script ends: clock start, pause, restart and stop,
// samples with any times, durations, key flags and payloads, markers, type changes, stream
// removal and addition, output faults (failing and short writes, refused seeks), finalize
// and shutdown. Whatever the script does, nothing may crash, leak or read out of bounds, and
// a finalize that reports success on a healthy output leaves a file whose Segment size is
// right.
#include "fuzztarget.h"

#include "codec/codecguids.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "platform/memorybytestream.h"
#include "platform/posix/mfaudioformat.h"

#include <limits>

namespace {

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

// A type of the kinds real sources and encoders present, its details from the script.
ComPtr<IMFMediaType> MakeType(zrfuzz::CInput& input) {
    switch (input.Pick(8)) {
    case 0: {
        const UINT32 channels = 1 + input.Pick(8);
        const UINT32 rates[] = {8000, 44100, 48000, 96000, 1};
        const UINT32 bits[] = {8, 16, 24, 32};
        return zrhost::MakePcmType(channels, rates[input.Pick(5)], bits[input.Pick(4)]);
    }
    case 1:
        return zrhost::MakeAacType(1 + input.Pick(8), input.Bool() ? 48000 : 44100,
                                   input.SizedBytes(64));
    case 2: {
        const std::vector<uint8_t> sequence = input.SizedBytes(1024);
        return zrhost::MakeH264Type(16 * (1 + input.Pick(120)), 16 * (1 + input.Pick(68)),
                                    input.Bool() ? 30000 : 25, input.Bool() ? 1001 : 1, sequence);
    }
    case 3: {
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
        ComPtr<IMFMediaType> type = MakeType(m_input);
        const DWORD id = m_nextId++;
        if (FAILED(m_session.AddStream(id, type.Get(), nullptr))) {
            return;
        }
        m_ids.push_back(id);
        m_lastTimes.push_back(0);
        ComPtr<IMFMediaTypeHandler> handler;
        if (setType && SUCCEEDED(m_session.Stream(id)->GetMediaTypeHandler(handler.Put()))) {
            handler->SetCurrentMediaType(type.Get());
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
        m_session.Deliver(id, sample);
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
        ComPtr<IMFMediaType> type = MakeType(m_input);
        ComPtr<IMFMediaTypeHandler> handler;
        if (SUCCEEDED(m_session.Stream(id)->GetMediaTypeHandler(handler.Put()))) {
            handler->SetCurrentMediaType(type.Get());
        }
    }

    void RemoveStream() {
        DWORD id;
        size_t index;
        if (!PickStream(&id, &index)) {
            return;
        }
        m_session.Sink()->RemoveStreamSink(id);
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

    // Follows the sink's file through the clock notifications: a start, restart or pause
    // that succeeds leaves a file open (the one running, or a new one after a stop); a stop
    // that succeeds keeps it. After a failure the model no longer knows whether a file is
    // open (a start after a stop may give the file up and then fail), so it claims none
    // until the next success.
    void Clock(HRESULT hr, bool run) {
        if (m_trace) {
            std::fprintf(stderr, "  clock notification: 0x%08x\n", static_cast<unsigned>(hr));
        }
        if (FAILED(hr)) {
            m_fileOpen = false;
            return;
        }
        if (run) {
            m_fileOpen = true;
        }
        m_stopped = !run;
    }

    void Finalize() {
        const bool ends = m_fileOpen && m_stopped;
        const HRESULT hr = m_session.Finalize();
        if (m_trace) {
            std::fprintf(stderr, "  finalize: 0x%08x\n", static_cast<unsigned>(hr));
        }
        if (SUCCEEDED(hr) && ends && !m_faulted) {
            CheckSegmentSize();
        }
        if (ends || FAILED(hr)) {
            m_fileOpen = false;
        }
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

    // The Segment's size field covers the file from its end to the file's end.
    void CheckSegmentSize() {
        const std::vector<BYTE> file = m_output->GetBytes();
        size_t position = 0;
        uint64_t headerSize = 0;
        ZR_FUZZ_CHECK(ReadElement(file, &position, 0x1A45DFA3, &headerSize));
        position += headerSize;
        uint64_t segmentSize = 0;
        ZR_FUZZ_CHECK(ReadElement(file, &position, 0x18538067, &segmentSize));
        if (m_trace) {
            std::fprintf(stderr, "file %zu bytes, segment data at %zu, size %llu\n", file.size(),
                         position, static_cast<unsigned long long>(segmentSize));
        }
        ZR_FUZZ_CHECK(position + segmentSize == file.size());
    }

    static bool ReadElement(const std::vector<BYTE>& file, size_t* position, uint32_t id,
                            uint64_t* size) {
        if (*position + 4 > file.size()) {
            return false;
        }
        const uint32_t found = (uint32_t{file[*position]} << 24) | (file[*position + 1] << 16) |
                               (file[*position + 2] << 8) | file[*position + 3];
        if (found != id) {
            return false;
        }
        *position += 4;
        if (*position >= file.size() || file[*position] == 0) {
            return false;
        }
        int length = 1;
        while ((file[*position] & (0x80 >> (length - 1))) == 0) {
            ++length;
        }
        if (*position + length > file.size()) {
            return false;
        }
        uint64_t value = file[*position] & ((0x80 >> (length - 1)) - 1);
        for (int i = 1; i < length; ++i) {
            value = (value << 8) | file[*position + i];
        }
        *position += length;
        *size = value;
        return true;
    }

    zrfuzz::CInput m_input;
    ComPtr<CMemoryByteStream> m_output;
    CHostSession m_session{MakeInProcessSink};
    std::vector<DWORD> m_ids;
    std::vector<LONGLONG> m_lastTimes;
    DWORD m_nextId = 0;
    bool m_faulted = false;
    bool m_fileOpen = false; // a file header was written and its end is still to come
    bool m_stopped = false;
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
