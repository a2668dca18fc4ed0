/*
 * Drives one media sink from creation to shutdown on the calling thread. Pump drains the events of
 * the stream sinks, counts their sample requests and answers them one by one from each stream's
 * source, so the sink's reply to a sample feeds the next round. Clock changes and finalization
 * report back through callbacks, which the code waits for with a time limit. CreateSink comes
 * first, then AddStream; AttachClock must succeed before a clock call, which uses the state sink
 * it makes.
 */
#include "host/hostsession.h"

#include "host/callback.h"
#include "platform/unknownimpl.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zrhost {

namespace {

// Bounds each wait for a clock notification or the finalize callback; running out gives E_ABORT.
constexpr auto WaitLimit = std::chrono::seconds(30);

} // namespace

HRESULT MakeSample(const SampleDesc& desc, IMFSample** sample) {
    ComPtr<IMFSample> made;
    HRESULT hr = MFCreateSample(made.Put());
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IMFMediaBuffer> buffer;
    hr = MFCreateMemoryBuffer(static_cast<DWORD>(desc.data.size()), buffer.Put());
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* bytes = nullptr;
    hr = buffer->Lock(&bytes, nullptr, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    if (!desc.data.empty()) {
        std::memcpy(bytes, desc.data.data(), desc.data.size());
    }
    buffer->Unlock();
    // A new memory buffer has a current length of 0 whatever was copied into it, so without this
    // the sink would see no data.
    hr = buffer->SetCurrentLength(static_cast<DWORD>(desc.data.size()));
    if (SUCCEEDED(hr)) {
        hr = made->AddBuffer(buffer.Get());
    }
    // Absent fields stay unset, so a reader gets an error and not a zero; NoteReached relies on
    // that for the time.
    if (SUCCEEDED(hr) && desc.hasTime) {
        hr = made->SetSampleTime(desc.time);
    }
    if (SUCCEEDED(hr) && desc.hasDuration) {
        hr = made->SetSampleDuration(desc.duration);
    }
    if (SUCCEEDED(hr) && desc.cleanPoint >= 0) {
        hr = made->SetUINT32(MFSampleExtension_CleanPoint, static_cast<UINT32>(desc.cleanPoint));
    }
    if (SUCCEEDED(hr)) {
        *sample = made.Detach();
    }
    return hr;
}

HRESULT ISampleSource::NextSample(IMFSample** sample) {
    SampleDesc desc;
    if (!Next(&desc)) {
        return S_FALSE;
    }
    return MakeSample(desc, sample);
}

bool CListSource::Next(SampleDesc* sample) {
    if (m_next >= m_samples.size()) {
        return false;
    }
    *sample = m_samples[m_next++];
    return true;
}

bool CGeneratedSource::Next(SampleDesc* sample) {
    if (m_next >= m_count) {
        return false;
    }
    *sample = m_make(m_next++);
    return true;
}

std::unique_ptr<ISampleSource> MakeSyntheticSource(size_t count, LONGLONG interval, size_t size,
                                                   size_t keyEvery) {
    // The lambda copies the arguments because it runs later, when this call's parameters are gone.
    // With interval 400000, size 3 and keyEvery 2, index 3 gives time 1200000, cleanPoint 0 and
    // bytes 3, 4, 5; index 4 gives cleanPoint 1.
    return std::make_unique<CGeneratedSource>(count, [=](size_t index) {
        SampleDesc desc;
        desc.time = static_cast<LONGLONG>(index) * interval;
        desc.duration = interval;
        desc.cleanPoint = keyEvery == 0 ? -1 : (index % keyEvery == 0 ? 1 : 0);
        desc.data.resize(size);
        for (size_t i = 0; i < size; ++i) {
            desc.data[i] = static_cast<uint8_t>(index + i);
        }
        return desc;
    });
}

std::string EventName(MediaEventType type) {
    switch (type) {
    case MEError:
        return "Error";
    case MEStreamSinkStarted:
        return "Started";
    case MEStreamSinkStopped:
        return "Stopped";
    case MEStreamSinkPaused:
        return "Paused";
    case MEStreamSinkRequestSample:
        return "RequestSample";
    case MEStreamSinkMarker:
        return "Marker";
    default:
        return "Event" + std::to_string(type);
    }
}

// The driver's own clock state sink, registered after the media sink: the clock tells its
// sinks in order, so once this one has heard of a change the media sink has handled it.
class CHostSession::CStateSink final
    : public CUnknownImpl<IMFClockStateSink, IID_IMFClockStateSink> {
public:
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return Count(); }
    STDMETHODIMP OnClockStop(MFTIME) override { return Count(); }
    STDMETHODIMP OnClockPause(MFTIME) override { return Count(); }
    STDMETHODIMP OnClockRestart(MFTIME) override { return Count(); }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return Count(); }

    size_t Notifications() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    // The predicate is tested before any sleep, so a notification that came before the wait is not
    // missed. False means the limit ran out.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, WaitLimit, [&] { return m_count >= count; });
    }

private:
    HRESULT Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_count;
        m_changed.notify_all();
        return S_OK;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

CHostSession::CHostSession(SinkMaker maker) : m_maker(std::move(maker)) {}

// Shutdown needs m_sink, so it precedes ReleaseEverything; the state sink goes last because
// ReleaseEverything still passes it to the clock.
CHostSession::~CHostSession() {
    if (m_sink && !m_shutDown) {
        m_sink->Shutdown();
    }
    ReleaseEverything();
    if (m_stateSink != nullptr) {
        m_stateSink->Release();
    }
}

HRESULT CHostSession::CreateSink(IMFByteStream* output) {
    if (!m_maker) {
        return E_UNEXPECTED;
    }
    ComPtr<IUnknown> object;
    HRESULT hr = m_maker(output, object.Put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = object.As(&m_sink, IID_IMFFinalizableMediaSink);
    if (SUCCEEDED(hr)) {
        hr = object.As(&m_clockSink, IID_IMFClockStateSink);
    }
    return hr;
}

HRESULT CHostSession::AddStream(DWORD id, IMFMediaType* type,
                                std::unique_ptr<ISampleSource> source) {
    // The entry joins m_streams only if the sink accepts the stream; otherwise it is destroyed
    // together with the source.
    auto stream = std::make_unique<StreamEntry>();
    stream->id = id;
    stream->type = ComPtr<IMFMediaType>(type);
    stream->source = std::move(source);
    HRESULT hr = m_sink->AddStreamSink(id, type, stream->sink.Put());
    if (SUCCEEDED(hr)) {
        m_streams.push_back(std::move(stream));
    }
    return hr;
}

HRESULT CHostSession::SetTypes() {
    for (auto& stream : m_streams) {
        if (!stream->type) {
            continue;
        }
        HRESULT hr = SetType(stream->id);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

HRESULT CHostSession::AttachClock() {
    ComPtr<IMFPresentationTimeSource> timeSource;
    HRESULT hr = MFCreatePresentationClock(m_clock.Put());
    if (SUCCEEDED(hr)) {
        hr = MFCreateSystemTimeSource(timeSource.Put());
    }
    if (SUCCEEDED(hr)) {
        hr = m_clock->SetTimeSource(timeSource.Get());
    }
    if (SUCCEEDED(hr)) {
        hr = m_sink->SetPresentationClock(m_clock.Get());
    }
    // A media sink registers with the clock in SetPresentationClock, so the driver's state sink is
    // added afterwards to come second. Reversed, a wait could end before the media sink was told.
    if (SUCCEEDED(hr) && m_stateSink == nullptr) {
        m_stateSink = new CStateSink();
        hr = m_clock->AddClockStateSink(m_stateSink);
    }
    return hr;
}

HRESULT CHostSession::WaitForNotifications(size_t count) {
    return m_stateSink->WaitFor(count) ? S_OK : E_ABORT;
}

HRESULT CHostSession::StartClock(LONGLONG offset) {
    // Read before Start, since the notification may arrive before Start returns. With 2 seen, the
    // wait is for 3; read afterwards, the count could be 3 already and the wait would be for a
    // fourth.
    const size_t seen = m_stateSink->Notifications();
    HRESULT hr = m_clock->Start(offset);
    return FAILED(hr) ? hr : WaitForNotifications(seen + 1);
}

HRESULT CHostSession::PauseClock() {
    const size_t seen = m_stateSink->Notifications();
    HRESULT hr = m_clock->Pause();
    return FAILED(hr) ? hr : WaitForNotifications(seen + 1);
}

HRESULT CHostSession::StopClock() {
    const size_t seen = m_stateSink->Notifications();
    HRESULT hr = m_clock->Stop();
    return FAILED(hr) ? hr : WaitForNotifications(seen + 1);
}

// Samples without a time leave reached as it is. Time 500 with duration 200 makes reached 700; a
// later sample that ends at 600 leaves it at 700, so reached never falls.
void CHostSession::NoteReached(StreamEntry* stream, IMFSample* sample) {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    if (FAILED(sample->GetSampleTime(&time))) {
        return;
    }
    if (FAILED(sample->GetSampleDuration(&duration)) || duration < 0) {
        duration = 0;
    }
    // Compares by subtraction because adding first could overflow a signed integer; duration is
    // not negative here, so the subtraction cannot.
    const LONGLONG end = time > std::numeric_limits<LONGLONG>::max() - duration
                             ? std::numeric_limits<LONGLONG>::max()
                             : time + duration;
    stream->reached = std::max(stream->reached, end);
}

HRESULT CHostSession::Answer(StreamEntry* stream) {
    if (stream->ended || !stream->source) {
        return S_OK;
    }
    ComPtr<IMFSample> sample;
    HRESULT hr = stream->source->NextSample(sample.Put());
    // Must come before the SUCCEEDED test, which S_FALSE would pass with no sample set. The stream
    // counts as ended even if the marker fails, so the marker is tried once.
    if (hr == S_FALSE) {
        stream->ended = true;
        hr = stream->sink->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
        if (m_keepDeliveryResults) {
            m_deliveryResults.push_back(hr);
        }
        return hr;
    }
    if (SUCCEEDED(hr)) {
        NoteReached(stream, sample.Get());
        hr = stream->sink->ProcessSample(sample.Get());
        if (m_keepDeliveryResults) {
            m_deliveryResults.push_back(hr);
        }
        // The observer's answer replaces the sink's result from here on, so an S_OK hides a
        // refusal from Pump, while the result kept above stays the sink's own.
        if (m_deliveryObserver) {
            hr = m_deliveryObserver(stream->id, sample.Get(), hr);
        }
    }
    ++stream->delivered;
    return hr;
}

// After a tick at 500, a source that still names 500 gets none, and one that names 700 does;
// without that test Pump would tick the same gap forever. Returns true even when the marker fails,
// so that Pump makes another round.
bool CHostSession::Tick(StreamEntry* stream, HRESULT* first) {
    LONGLONG time = 0;
    if (stream->ended || !stream->source->NothingBefore(&time) ||
        (stream->ticked && time <= stream->tickTime)) {
        return false;
    }
    stream->ticked = true;
    stream->tickTime = time;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_I8;
    value.hVal.QuadPart = time;
    const HRESULT hr = stream->sink->PlaceMarker(MFSTREAMSINK_MARKER_TICK, &value, nullptr);
    if (FAILED(hr)) {
        NoteFailure(hr, first);
    }
    return true;
}

// *first lives for one Pump, while m_stoppedBy carries over to later ones; both keep the earliest
// failure and ignore those that follow.
void CHostSession::NoteFailure(HRESULT hr, HRESULT* first) {
    if (SUCCEEDED(*first)) {
        *first = hr;
    }
    if (m_stopAtFailure && SUCCEEDED(m_stoppedBy)) {
        m_stoppedBy = hr;
    }
}

// Each round drains every stream's events, then answers at most one request. A round without an
// event, an answer or a tick leaves any false and ends the loop.
HRESULT CHostSession::Pump() {
    HRESULT first = S_OK;
    for (bool any = true; any;) {
        any = false;
        for (auto& stream : m_streams) {
            ComPtr<IMFMediaEvent> event;
            while (SUCCEEDED(stream->sink->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) {
                any = true;
                EventRecord record{stream->id, MEUnknown, S_OK, VT_EMPTY, 0};
                event->GetType(&record.type);
                event->GetStatus(&record.status);
                PROPVARIANT value;
                if (SUCCEEDED(event->GetValue(&value))) {
                    record.valueType = value.vt;
                    switch (value.vt) {
                    case VT_I4:
                        record.valueNumber = value.lVal;
                        break;
                    case VT_UI4:
                        record.valueNumber = value.ulVal;
                        break;
                    case VT_I8:
                    case VT_UI8:
                        record.valueNumber = value.hVal.QuadPart;
                        break;
                    default:
                        break;
                    }
                    PropVariantClear(&value);
                }
                // The observer runs inside the loop over m_streams, so it must not add or remove
                // streams, which would invalidate the iteration.
                if (m_observer) {
                    m_observer(record);
                }
                if (m_keepEvents) {
                    m_events.push_back(record);
                }
                if (record.type == MEError && m_stopAtFailure) {
                    // An MEError may carry a success status; E_FAIL then takes its place, since
                    // m_stoppedBy ends delivery only when it holds a failure code.
                    NoteFailure(FAILED(record.status) ? record.status : E_FAIL, &first);
                }
                // Requests are only counted here, so that the streams can be compared first. Those
                // that arrive while answering is off are not counted and get no later answer.
                if (record.type == MEStreamSinkRequestSample && m_answerRequests &&
                    SUCCEEDED(m_stoppedBy) && stream->source && !stream->ended) {
                    ++stream->outstanding;
                }
            }
        }
        if (!m_answerRequests || FAILED(m_stoppedBy)) {
            continue;
        }
        // One answer at a time, to the stream that has reached the earliest time, as the
        // streams of a pipeline run side by side: a stream the sink keeps asking must not
        // run ahead of the others, whose requests are waiting too.
        StreamEntry* next = nullptr;
        for (auto& stream : m_streams) {
            if (stream->outstanding == 0) {
                continue;
            }
            if (stream->ended) {
                stream->outstanding = 0; // nothing is left to answer with
                continue;
            }
            if (!stream->source->Ready()) {
                // Tick stands left of the || so that it runs even when any is already true.
                any = Tick(stream.get(), &first) || any;
                continue;
            }
            // The strict comparison gives a tie to the stream added first. With reached at 400 and
            // 200 the second is answered; a stream with nothing delivered yet holds the lowest
            // value and goes before both.
            if (next == nullptr || stream->reached < next->reached) {
                next = stream.get();
            }
        }
        if (next != nullptr) {
            // Taken off before the answer, so a failed delivery uses up its request too and is not
            // repeated.
            --next->outstanding;
            any = true;
            const HRESULT hr = Answer(next);
            if (FAILED(hr)) {
                NoteFailure(hr, &first);
            }
        }
    }
    return FAILED(m_stoppedBy) ? m_stoppedBy : first;
}

HRESULT CHostSession::RunToEnd() {
    HRESULT hr = Pump();
    if (FAILED(hr)) {
        return hr;
    }
    for (const auto& stream : m_streams) {
        if (stream->source && !stream->ended) {
            return S_FALSE; // nothing more was asked for
        }
    }
    return S_OK;
}

HRESULT CHostSession::Finalize() {
    // Shared with the callback, which may outlive this call if it comes too late.
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HRESULT result = E_FAIL;
        std::thread::id thread;
    };
    auto outcome = std::make_shared<Outcome>();
    ComPtr<IMFFinalizableMediaSink> sink = m_sink;
    // Attach takes over the count of 1 from new; the ComPtr constructor would add a second
    // reference that nobody releases.
    auto callback = ComPtr<IMFAsyncCallback>::Attach(
        new CFunctionCallback([outcome, sink](IMFAsyncResult* asyncResult) {
            HRESULT hr = sink->EndFinalize(asyncResult);
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->result = hr;
            outcome->thread = std::this_thread::get_id();
            outcome->finished = true;
            outcome->done.notify_all();
        }));
    HRESULT hr = m_sink->BeginFinalize(callback.Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    // Locked only after BeginFinalize, because a callback that runs inside that call takes the
    // same mutex and would deadlock. One that has already run is seen through finished.
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, WaitLimit, [&] { return outcome->finished; })) {
        return E_ABORT; // the callback never came
    }
    m_finalizeThread = outcome->thread;
    return outcome->result;
}

HRESULT CHostSession::Shutdown() {
    HRESULT hr = m_sink->Shutdown();
    // Set even when Shutdown fails, so the destructor does not call it again.
    m_shutDown = true;
    return hr;
}

void CHostSession::ReleaseEverything() {
    m_streams.clear();
    if (m_clock && m_stateSink != nullptr) {
        // Needs the clock, so it comes before m_clock is reset. m_stateSink itself stays, for the
        // destructor to release.
        m_clock->RemoveClockStateSink(m_stateSink);
    }
    m_clock.Reset();
    m_clockSink.Reset();
    m_sink.Reset();
}

HRESULT CHostSession::RunSession() {
    HRESULT hr = SetTypes();
    if (SUCCEEDED(hr)) {
        hr = AttachClock();
    }
    if (SUCCEEDED(hr)) {
        hr = StartClock(0);
    }
    if (SUCCEEDED(hr)) {
        hr = RunToEnd();
        // S_FALSE would pass the SUCCEEDED tests below, so a stall is turned into a failure code
        // here.
        if (hr == S_FALSE) {
            hr = E_FAIL; // a session that stalls never ends its streams
        }
    }
    if (SUCCEEDED(hr)) {
        hr = StopClock();
    }
    if (SUCCEEDED(hr)) {
        hr = Pump();
    }
    if (SUCCEEDED(hr)) {
        hr = Finalize();
    }
    if (SUCCEEDED(hr)) {
        hr = Shutdown();
    }
    return hr;
}

HRESULT CHostSession::SetType(DWORD id) {
    StreamEntry* stream = Find(id);
    if (stream == nullptr || !stream->type) {
        return E_INVALIDARG;
    }
    ComPtr<IMFMediaTypeHandler> handler;
    HRESULT hr = stream->sink->GetMediaTypeHandler(handler.Put());
    return FAILED(hr) ? hr : handler->SetCurrentMediaType(stream->type.Get());
}

HRESULT CHostSession::RemoveStream(DWORD id) {
    HRESULT hr = m_sink->RemoveStreamSink(id);
    // Forgets the stream, with its source and waiting requests, even when the sink refuses to
    // remove it.
    ReleaseStream(id);
    return hr;
}

std::vector<DWORD> CHostSession::Waiting() const {
    std::vector<DWORD> ids;
    for (const auto& stream : m_streams) {
        if (stream->outstanding > 0) {
            ids.push_back(stream->id);
        }
    }
    return ids;
}

HRESULT CHostSession::Deliver(DWORD id, const SampleDesc& desc) {
    StreamEntry* stream = Find(id);
    if (stream == nullptr) {
        return E_INVALIDARG;
    }
    ComPtr<IMFSample> sample;
    HRESULT hr = MakeSample(desc, sample.Put());
    if (SUCCEEDED(hr)) {
        // Moves reached as Answer does, so a sample delivered by hand also affects whom Pump
        // serves first: one that ends at 900 puts this stream behind another at 500.
        NoteReached(stream, sample.Get());
        hr = stream->sink->ProcessSample(sample.Get());
    }
    return hr;
}

HRESULT CHostSession::PlaceMarker(DWORD id, MFSTREAMSINK_MARKER_TYPE type,
                                  const PROPVARIANT* context) {
    // Leaves ended alone, which only Answer sets, so RunToEnd does not take an end-of-segment
    // marker placed by hand for the end of the stream.
    StreamEntry* stream = Find(id);
    return stream == nullptr ? E_INVALIDARG : stream->sink->PlaceMarker(type, nullptr, context);
}

void CHostSession::ReleaseStream(DWORD id) {
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        if ((*it)->id == id) {
            m_streams.erase(it);
            return;
        }
    }
}

// The pointer is borrowed: no reference is added, and it lasts only as long as something else
// holds the stream sink.
IMFStreamSink* CHostSession::Stream(DWORD id) const {
    const StreamEntry* stream = Find(id);
    return stream == nullptr ? nullptr : stream->sink.Get();
}

std::vector<MediaEventType> CHostSession::EventTypes(DWORD id) const {
    std::vector<MediaEventType> types;
    for (const EventRecord& record : m_events) {
        if (record.streamId == id) {
            types.push_back(record.type);
        }
    }
    return types;
}

size_t CHostSession::Delivered(DWORD id) const {
    const StreamEntry* stream = Find(id);
    return stream == nullptr ? 0 : stream->delivered;
}

bool CHostSession::Ended(DWORD id) const {
    const StreamEntry* stream = Find(id);
    return stream != nullptr && stream->ended;
}

// The pointer stays valid when streams are added, because m_streams holds unique_ptrs; it dies
// when that stream is released.
CHostSession::StreamEntry* CHostSession::Find(DWORD id) {
    for (auto& stream : m_streams) {
        if (stream->id == id) {
            return stream.get();
        }
    }
    return nullptr;
}

const CHostSession::StreamEntry* CHostSession::Find(DWORD id) const {
    for (const auto& stream : m_streams) {
        if (stream->id == id) {
            return stream.get();
        }
    }
    return nullptr;
}

} // namespace zrhost
