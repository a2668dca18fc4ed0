// The host driver: it plays the part of a Media Foundation pipeline around one Matroska
// media sink. It creates the sink with an output byte stream, adds stream sinks and sets
// their types, attaches a presentation clock and runs it, answers every
// MEStreamSinkRequestSample with the next sample of that stream's source, places an
// end-of-segment marker when a source runs dry, stops, finalizes through BeginFinalize and
// its callback, and shuts down. Every event any stream queued is written down, so that
// callers can check the sequences the sink produces.
//
// The driver does not make the sink itself: it is handed a function that does, so that a
// program can load the sink as a module (class factory, automation method) and the tests
// can make it in process.
//
// The driver pumps events on the calling thread (GetEvent without waiting), so a session is
// deterministic; clock notifications arrive on the clock's work-queue thread as they would
// in a real pipeline, and the driver waits for them.
#pragma once

#include "host/comptr.h"
#include "platform/platform.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zrhost {

// One sample as a source describes it.
struct SampleDesc {
    LONGLONG time = 0; // 100-ns units
    LONGLONG duration = 0;
    bool hasTime = true; // false: the sample carries no time
    bool hasDuration = true;
    int cleanPoint = -1; // MFSampleExtension_CleanPoint: -1 absent, else 0 or 1
    std::vector<uint8_t> data;
};

// A media sample with the SampleDesc's time, duration, key marking and bytes (one buffer).
HRESULT MakeSample(const SampleDesc& desc, IMFSample** sample);

// The samples of one stream, in delivery order.
class ISampleSource {
public:
    virtual ~ISampleSource() = default;
    // The next sample; false when the stream has ended.
    virtual bool Next(SampleDesc* sample) = 0;
    // Whether the source can answer a request now. A request that it cannot answer stays
    // outstanding, and a later Pump answers it once the source is ready.
    virtual bool Ready() { return true; }
    // While the source cannot answer: whether it knows a time (100 ns) before which the
    // stream has nothing more (a gap in it), in *time. The host tells the sink so by a
    // stream tick, as IMFSinkWriter::SendStreamTick does, so that the other streams need
    // not wait for this one.
    virtual bool NothingBefore(LONGLONG* time) {
        (void)time;
        return false;
    }
    // The next sample as a media sample: S_OK with *sample set, S_FALSE at the end of the
    // stream, or a failure. Made from Next by default; a source that holds the bytes in
    // memory of its own hands that memory out instead of a copy.
    virtual HRESULT NextSample(IMFSample** sample);
};

// A source that hands out a fixed list.
class CListSource : public ISampleSource {
public:
    explicit CListSource(std::vector<SampleDesc> samples) : m_samples(std::move(samples)) {}
    bool Next(SampleDesc* sample) override;

private:
    std::vector<SampleDesc> m_samples;
    size_t m_next = 0;
};

// A source that makes `count` samples with a function of their index.
class CGeneratedSource : public ISampleSource {
public:
    CGeneratedSource(size_t count, std::function<SampleDesc(size_t index)> make)
        : m_count(count), m_make(std::move(make)) {}
    bool Next(SampleDesc* sample) override;

private:
    size_t m_count;
    std::function<SampleDesc(size_t)> m_make;
    size_t m_next = 0;
};

// Evenly spaced samples of `size` bytes (each byte its index's low byte plus the offset of
// the byte), every `keyEvery`-th one a key frame (0: no CleanPoint attribute at all).
std::unique_ptr<ISampleSource> MakeSyntheticSource(size_t count, LONGLONG interval, size_t size,
                                                   size_t keyEvery);

// One event as the driver saw it.
struct EventRecord {
    DWORD streamId;
    MediaEventType type;
    HRESULT status;
    VARTYPE valueType;    // VT_EMPTY when the event had no value
    LONGLONG valueNumber; // the value of an integer value
};

// Short text for an event type ("Started", "RequestSample", ...), for messages.
std::string EventName(MediaEventType type);

// Makes a new media sink and binds the output byte stream to it (a null output: none bound),
// handing back the sink's IUnknown with one reference.
using SinkMaker = std::function<HRESULT(IMFByteStream* output, IUnknown** sink)>;

class CHostSession {
public:
    explicit CHostSession(SinkMaker maker);
    // Shuts the sink down if that has not happened, and releases everything.
    ~CHostSession();
    CHostSession(const CHostSession&) = delete;
    CHostSession& operator=(const CHostSession&) = delete;

    // Creates the media sink through the maker, which binds the output. A null output
    // leaves the sink without a byte stream.
    HRESULT CreateSink(IMFByteStream* output);
    // Adds a stream sink; its media type is set later by SetTypes (a null type: never).
    // The source answers the stream's requests; null: requests are only written down.
    HRESULT AddStream(DWORD id, IMFMediaType* type, std::unique_ptr<ISampleSource> source);
    // SetCurrentMediaType on every stream that has a type, in the order they were added.
    HRESULT SetTypes();
    // Creates a presentation clock with the system time source and attaches the sink.
    HRESULT AttachClock();

    // The clock calls, through the presentation clock; each returns once the media sink
    // has been told (the clock notifies it before the driver's own state sink).
    HRESULT StartClock(LONGLONG offset = 0);
    HRESULT PauseClock();
    HRESULT StopClock();

    // Takes every event waiting on every stream, in stream order, writing each down, and
    // answers requests from the sources one at a time, first the stream whose samples have
    // reached the earliest time (a request waits while its source is not ready), until no
    // stream has an event or an answerable request left. A stream whose request waits on a
    // source that knows it has a gap gets a stream tick at each new time the source names.
    // Returns the first
    // failure of ProcessSample or PlaceMarker (the pumping goes on; see SetStopAtFailure).
    HRESULT Pump();
    // Pumps until every stream with a source has placed its end-of-segment marker: S_OK;
    // S_FALSE when nothing more is asked for while some stream has not ended; or the
    // first delivery failure.
    HRESULT RunToEnd();
    // BeginFinalize, waits for the callback (which calls EndFinalize) and returns what
    // EndFinalize returned, or the failure of BeginFinalize.
    HRESULT Finalize();
    HRESULT Shutdown();
    // Lets go of every reference the driver holds (sink, stream sinks, clock) without
    // shutting anything down, as a host that simply forgets the sink would.
    void ReleaseEverything();

    // A whole session from the types on: types, clock, start, every sample, stop,
    // finalize, shutdown. Stops at the first failure and returns it.
    HRESULT RunSession();

    // Sets the type of one stream (SetCurrentMediaType), for a host that decides per stream.
    HRESULT SetType(DWORD id);
    // Removes a stream from the sink (RemoveStreamSink) and forgets it.
    HRESULT RemoveStream(DWORD id);
    // Streams with a request that their source could not answer yet.
    std::vector<DWORD> Waiting() const;
    // Called with every event as it is taken, on the pumping thread.
    void SetEventObserver(std::function<void(const EventRecord&)> observer) {
        m_observer = std::move(observer);
    }
    // Whether events are kept for Events() (true at the start); a long session turns it off.
    void SetKeepEvents(bool keep) { m_keepEvents = keep; }
    // Whether each delivery's result is kept for DeliveryResults (true at the start); a long
    // session turns it off, so that the driver's memory does not grow with it.
    void SetKeepDeliveryResults(bool keep) { m_keepDeliveryResults = keep; }
    // Called with every sample the pump delivers in answer to a request: its stream, the
    // sample and what ProcessSample returned, on the pumping thread. What it returns is the
    // result the pump counts, so a host that leaves out what the sink refuses returns S_OK
    // for a refusal it goes on from (DeliveryResults still holds what the sink said).
    using DeliveryObserver = std::function<HRESULT(DWORD id, IMFSample* sample, HRESULT result)>;
    void SetDeliveryObserver(DeliveryObserver observer) {
        m_deliveryObserver = std::move(observer);
    }
    // Whether the first failure ends delivery (false at the start: an MEError is only written
    // down, and requests are answered after a failed delivery). On, an MEError fails the pump
    // with its status, and once anything has failed no request is answered again: every
    // later Pump takes the events and returns that failure.
    void SetStopAtFailure(bool stop) { m_stopAtFailure = stop; }

    // Delivers one sample or marker on a stream by hand (not counted against requests).
    HRESULT Deliver(DWORD id, const SampleDesc& desc);
    HRESULT PlaceMarker(DWORD id, MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* context);
    // Forgets a stream: the driver lets go of its stream sink (which the media sink may
    // still hold) and no longer pumps it.
    void ReleaseStream(DWORD id);
    // Whether requests are answered from the sources (true at the start).
    void SetAnswerRequests(bool answer) { m_answerRequests = answer; }

    IMFFinalizableMediaSink* Sink() const { return m_sink.Get(); }
    IMFClockStateSink* ClockSink() const { return m_clockSink.Get(); }
    IMFPresentationClock* Clock() const { return m_clock.Get(); }
    IMFStreamSink* Stream(DWORD id) const;

    const std::vector<EventRecord>& Events() const { return m_events; }
    // The event types one stream received, in order.
    std::vector<MediaEventType> EventTypes(DWORD id) const;
    void ClearEvents() { m_events.clear(); }
    // Samples delivered on a stream in answer to requests, and whether it has ended.
    size_t Delivered(DWORD id) const;
    bool Ended(DWORD id) const;
    // The result of each ProcessSample and PlaceMarker the driver made, in order.
    const std::vector<HRESULT>& DeliveryResults() const { return m_deliveryResults; }
    // The thread the finalization callback ran on (for checks), and the last result.
    std::thread::id FinalizeThread() const { return m_finalizeThread; }

private:
    struct StreamEntry {
        DWORD id = 0;
        ComPtr<IMFStreamSink> sink;
        ComPtr<IMFMediaType> type;
        std::unique_ptr<ISampleSource> source;
        size_t delivered = 0;
        size_t outstanding = 0; // requests not answered yet
        // The latest end (time plus duration) of a sample delivered, 100 ns.
        LONGLONG reached = std::numeric_limits<LONGLONG>::min();
        bool ended = false;
        bool ticked = false; // whether a tick was placed, at tickTime
        LONGLONG tickTime = 0;
    };
    class CStateSink;

    StreamEntry* Find(DWORD id);
    const StreamEntry* Find(DWORD id) const;
    // Moves the stream's reached time on to the end of a sample it delivers.
    void NoteReached(StreamEntry* stream, IMFSample* sample);
    // Answers one request of the stream: its next sample, or the end-of-segment marker.
    HRESULT Answer(StreamEntry* stream);
    // Places a stream tick on a stream whose request waits, when its source names a later
    // time before which it has nothing; whether it did.
    bool Tick(StreamEntry* stream, HRESULT* first);
    // Keeps `hr` as the pump's first failure, and as the one that ends delivery when the
    // first failure does.
    void NoteFailure(HRESULT hr, HRESULT* first);
    // Waits until the driver's state sink has seen `count` notifications.
    HRESULT WaitForNotifications(size_t count);

    SinkMaker m_maker;
    ComPtr<IMFFinalizableMediaSink> m_sink;
    ComPtr<IMFClockStateSink> m_clockSink;
    ComPtr<IMFPresentationClock> m_clock;
    CStateSink* m_stateSink = nullptr; // one reference held
    std::vector<std::unique_ptr<StreamEntry>> m_streams;
    std::vector<EventRecord> m_events;
    std::vector<HRESULT> m_deliveryResults;
    std::function<void(const EventRecord&)> m_observer;
    DeliveryObserver m_deliveryObserver;
    bool m_stopAtFailure = false;
    HRESULT m_stoppedBy = S_OK; // the failure that ended delivery
    bool m_keepEvents = true;
    bool m_keepDeliveryResults = true;
    bool m_answerRequests = true;
    bool m_shutDown = false;
    std::thread::id m_finalizeThread;
};

} // namespace zrhost
