// One media sink driven from many threads at once, as a Media Foundation pipeline drives it:
// a delivering thread per stream answers that stream's sample requests and places markers,
// other threads wait for the events, the clock changes state on its own thread, and the file
// is finished on the work queue. Nothing may be lost, doubled or reordered, and readers no
// one here wrote must find every block of every track.
#include "sinkfixture.h"

#include "common/ebmlreader.h"
#include "common/outsidereader.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sinktest {
namespace {

using namespace std::chrono_literals;

// Long enough for a sanitizer build on a busy machine; a stall fails instead of hanging.
constexpr auto Patience = 20s;

// One PCM stream: its format, the spacing of its samples and how many it gets.
struct StreamPlan {
    DWORD id;
    UINT32 channels;
    UINT32 sampleRate;
    LONGLONG interval; // 100-ns units, a whole number of milliseconds
    size_t count;
};

// Three streams of different spacing and length (2.4 s to 2.5 s, so about three clusters),
// which the multiplexer has to interleave.
const std::vector<StreamPlan> kDeliveryPlans = {
    {1, 2, 48000, 100000, 250},
    {2, 1, 44100, 200000, 120},
    {3, 2, 32000, 150000, 160},
};
const std::vector<StreamPlan> kClockPlans = {
    {1, 2, 48000, 100000, 200},
    {2, 1, 44100, 200000, 100},
};

size_t SampleSize(const StreamPlan& plan) {
    const LONGLONG frames = static_cast<LONGLONG>(plan.sampleRate) * plan.interval / 10000000;
    return static_cast<size_t>(frames) * plan.channels * 2;
}

// Bytes that differ from stream to stream and from sample to sample, so that a frame in the
// wrong place or on the wrong track changes a checksum.
SampleDesc PlannedSample(const StreamPlan& plan, size_t index) {
    SampleDesc desc;
    desc.time = static_cast<LONGLONG>(index) * plan.interval;
    desc.duration = plan.interval;
    desc.data.resize(SampleSize(plan));
    for (size_t i = 0; i < desc.data.size(); ++i) {
        desc.data[i] = static_cast<uint8_t>(plan.id * 89 + index * 13 + i * 7);
    }
    return desc;
}

uint32_t Adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1;
    uint32_t b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

HRESULT DeliverSample(IMFStreamSink* stream, const StreamPlan& plan, size_t index) {
    ComPtr<IMFSample> sample;
    HRESULT hr = zrhost::MakeSample(PlannedSample(plan, index), sample.Put());
    return FAILED(hr) ? hr : stream->ProcessSample(sample.Get());
}

// A marker's context value names its stream and its place among the stream's markers.
ULONGLONG MarkerValue(DWORD streamId, size_t ordinal) {
    return (static_cast<ULONGLONG>(streamId) << 32) | ordinal;
}

HRESULT PlaceMarker(IMFStreamSink* stream, MFSTREAMSINK_MARKER_TYPE type, ULONGLONG value) {
    PROPVARIANT context;
    PropVariantInit(&context);
    context.vt = VT_UI8;
    context.uhVal.QuadPart = value;
    return stream->PlaceMarker(type, nullptr, &context);
}

// What the event thread of one stream sink saw, and how its waiting ended. The requests it
// receives are handed on to the stream's delivering thread, as a pipeline's event loop hands
// them to its source.
class CEventLog {
public:
    void Record(IMFMediaEvent* event) {
        MediaEventType type = MEUnknown;
        HRESULT status = E_FAIL;
        event->GetType(&type);
        event->GetStatus(&status);
        ULONGLONG context = 0;
        PROPVARIANT value;
        PropVariantInit(&value);
        if (SUCCEEDED(event->GetValue(&value))) {
            context = value.vt == VT_UI8 ? value.uhVal.QuadPart : 0;
            PropVariantClear(&value);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_types.push_back(type);
        m_failedStatuses += FAILED(status) ? 1 : 0;
        if (type == MEStreamSinkMarker) {
            m_markers.push_back(context);
        }
        if (type == MEStreamSinkRequestSample) {
            ++m_requests;
        }
        m_changed.notify_all();
    }
    void Finish(HRESULT hr) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_end = hr;
        m_finished = true;
        m_changed.notify_all();
    }

    // Waits for a request that nothing has answered yet, and takes it.
    bool TakeRequest() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, Patience, [this] { return m_requests > m_taken || m_finished; });
        if (m_requests == m_taken) {
            return false;
        }
        ++m_taken;
        return true;
    }
    bool WaitForEvent(MediaEventType type) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Patience, [&] {
            return std::find(m_types.begin(), m_types.end(), type) != m_types.end();
        });
    }
    bool WaitForFinish() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Patience, [this] { return m_finished; });
    }

    // Read once the waiting has ended.
    const std::vector<MediaEventType>& Types() const { return m_types; }
    const std::vector<ULONGLONG>& Markers() const { return m_markers; }
    size_t FailedStatuses() const { return m_failedStatuses; }
    HRESULT End() const { return m_end; }
    size_t Count(MediaEventType type) const {
        return static_cast<size_t>(std::count(m_types.begin(), m_types.end(), type));
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<MediaEventType> m_types;
    std::vector<ULONGLONG> m_markers;
    size_t m_failedStatuses = 0;
    size_t m_requests = 0;
    size_t m_taken = 0;
    HRESULT m_end = S_OK;
    bool m_finished = false;
};

// Blocks in GetEvent until the waiting fails (MF_E_SHUTDOWN once the sink is shut down).
void WaitForEvents(IMFStreamSink* stream, CEventLog* log) {
    for (;;) {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = stream->GetEvent(0, event.Put());
        if (FAILED(hr)) {
            log->Finish(hr);
            return;
        }
        log->Record(event.Get());
    }
}

// Listens with BeginGetEvent instead: each completion, on a work-queue thread, takes its
// event and asks for the next one.
class CEventListener {
public:
    CEventListener(IMFStreamSink* stream, CEventLog* log) : m_stream(stream), m_log(log) {
        m_callback = ComPtr<IMFAsyncCallback>::Attach(
            new zrhost::CFunctionCallback([this](IMFAsyncResult* result) { OnEvent(result); }));
    }
    HRESULT Listen() { return m_stream->BeginGetEvent(m_callback.Get(), nullptr); }

private:
    void OnEvent(IMFAsyncResult* result) {
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = m_stream->EndGetEvent(result, event.Put());
        if (SUCCEEDED(hr)) {
            m_log->Record(event.Get());
            hr = Listen();
        }
        if (FAILED(hr)) {
            m_log->Finish(hr); // the last use of this object
        }
    }

    IMFStreamSink* m_stream;
    CEventLog* m_log;
    ComPtr<IMFAsyncCallback> m_callback;
};

// The results of one delivering thread.
struct Delivery {
    std::vector<HRESULT> results; // of every ProcessSample and PlaceMarker, in order
    std::vector<ULONGLONG> markers;
    std::string stall; // set when a request never came
};

// Answers each request of one stream with its next sample, places a marker of every kind now
// and then, and answers the last request with the end of the segment.
void DeliverOnRequest(IMFStreamSink* stream, const StreamPlan& plan, CEventLog* log,
                      Delivery* delivery) {
    static const MFSTREAMSINK_MARKER_TYPE kinds[] = {
        MFSTREAMSINK_MARKER_DEFAULT, MFSTREAMSINK_MARKER_TICK, MFSTREAMSINK_MARKER_EVENT};
    for (size_t i = 0; i <= plan.count; ++i) {
        if (!log->TakeRequest()) {
            delivery->stall = "no request came for sample " + std::to_string(i);
            return;
        }
        const size_t ordinal = delivery->markers.size();
        const ULONGLONG value = MarkerValue(plan.id, ordinal);
        if (i == plan.count) {
            delivery->results.push_back(
                PlaceMarker(stream, MFSTREAMSINK_MARKER_ENDOFSEGMENT, value));
            delivery->markers.push_back(value);
            return;
        }
        if (i % 30 == 15) {
            delivery->results.push_back(PlaceMarker(stream, kinds[ordinal % 3], value));
            delivery->markers.push_back(value);
        }
        delivery->results.push_back(DeliverSample(stream, plan, i));
    }
}

std::string ResultsText(const std::vector<HRESULT>& results) {
    std::ostringstream text;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i] != S_OK) {
            text << " #" << i << "=0x" << std::hex << static_cast<uint32_t>(results[i]) << std::dec;
        }
    }
    return text.str();
}

// One frame as a reader lists it: time in milliseconds, size and Adler-32 checksum.
struct Frame {
    int64_t time;
    size_t size;
    uint32_t adler;
    bool operator==(const Frame& other) const {
        return time == other.time && size == other.size && adler == other.adler;
    }
};

std::string FrameText(const Frame& frame) {
    char text[80];
    std::snprintf(text, sizeof(text), "%lld ms, %zu bytes, adler %08x",
                  static_cast<long long>(frame.time), frame.size, frame.adler);
    return text;
}

// Compares what a reader found on one track with what was delivered, naming the first
// difference instead of printing two long lists.
void ExpectFrames(const std::vector<Frame>& found, const std::vector<Frame>& expected,
                  const std::string& what) {
    EXPECT_EQ(found.size(), expected.size()) << what;
    for (size_t i = 0; i < found.size() && i < expected.size(); ++i) {
        if (!(found[i] == expected[i])) {
            ADD_FAILURE() << what << ": frame " << i << " is " << FrameText(found[i])
                          << ", delivered " << FrameText(expected[i]);
            return;
        }
    }
}

// Checks a finished file: it has its end (the segment's size is written only then), and
// mkvinfo's summary lists every frame of every track with its time and checksum, in delivery
// order within each track. ffprobe, when asked (it takes longer to start than the rest of a
// round), must list the same packets with their times.
void ExpectEveryBlock(const std::vector<BYTE>& bytes, const std::vector<StreamPlan>& plans,
                      const std::string& fileName, bool withFfprobe) {
    bool complete = false;
    const std::vector<EbmlElement> top = ReadElements(bytes, 0, bytes.size(), &complete);
    ASSERT_TRUE(complete);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[1].id, 0x18538067u);
    EXPECT_FALSE(top[1].unknownSize) << "the file was not finished";

    const std::string path = TestOutputPath(fileName);
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    std::vector<std::vector<Frame>> expected;
    for (const StreamPlan& plan : plans) {
        std::vector<Frame> frames;
        for (size_t i = 0; i < plan.count; ++i) {
            const SampleDesc desc = PlannedSample(plan, i);
            frames.push_back({desc.time / 10000, desc.data.size(), Adler32(desc.data)});
        }
        expected.push_back(std::move(frames));
    }

    ToolResult summary = RunTool({"mkvinfo", "-s", path});
    ASSERT_EQ(summary.exitCode, 0) << summary.output;
    std::vector<std::vector<Frame>> listed(plans.size());
    size_t tracks = 0;
    std::istringstream lines(summary.output);
    for (std::string line; std::getline(lines, line);) {
        unsigned track = 0;
        int hours = 0;
        int minutes = 0;
        int seconds = 0;
        long long nanoseconds = 0;
        size_t size = 0;
        unsigned adler = 0;
        char kind = 0;
        if (std::sscanf(line.c_str(),
                        "%c frame, track %u, timestamp %d:%d:%d.%lld, size %zu, adler 0x%x", &kind,
                        &track, &hours, &minutes, &seconds, &nanoseconds, &size, &adler) == 8 &&
            track >= 1 && track <= plans.size()) {
            const int64_t time =
                ((hours * 60LL + minutes) * 60 + seconds) * 1000 + nanoseconds / 1000000;
            listed[track - 1].push_back({time, size, adler});
            continue;
        }
        if (std::sscanf(line.c_str(), "Track %u: audio", &track) == 1 && track == tracks + 1 &&
            track <= plans.size()) {
            const StreamPlan& plan = plans[track - 1];
            for (const std::string& field : {std::string("codec ID: A_PCM/INT/LIT"),
                                             "channels: " + std::to_string(plan.channels),
                                             "sampling freq: " + std::to_string(plan.sampleRate),
                                             std::string("bits per sample: 16")}) {
                EXPECT_NE(line.find(field), std::string::npos) << line;
            }
            ++tracks;
            continue;
        }
        ADD_FAILURE() << "mkvinfo: " << line;
    }
    EXPECT_EQ(tracks, plans.size());
    for (size_t t = 0; t < plans.size(); ++t) {
        ExpectFrames(listed[t], expected[t], "mkvinfo, track " + std::to_string(t + 1));
    }

    if (!withFfprobe) {
        return;
    }
    ToolResult packets = RunTool({"ffprobe", "-v", "error", "-show_entries",
                                  "packet=stream_index,pts", "-of", "csv=p=0", path});
    ASSERT_EQ(packets.exitCode, 0) << packets.output;
    std::vector<std::vector<int64_t>> times(plans.size());
    std::istringstream rows(packets.output);
    for (std::string row; std::getline(rows, row);) {
        unsigned index = 0;
        long long pts = 0;
        char rest = 0;
        if (std::sscanf(row.c_str(), "%u,%lld%c", &index, &pts, &rest) != 2 ||
            index >= plans.size()) {
            ADD_FAILURE() << "ffprobe: " << row;
            continue;
        }
        times[index].push_back(pts);
    }
    for (size_t t = 0; t < plans.size(); ++t) {
        std::vector<int64_t> delivered;
        for (const Frame& frame : expected[t]) {
            delivered.push_back(frame.time);
        }
        EXPECT_TRUE(times[t] == delivered) << "ffprobe, stream " << t << ": " << times[t].size()
                                           << " packets, " << delivered.size() << " delivered";
    }
}

class Concurrency : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_platform.Result(), S_OK); }

    // Output, sink and stream sinks with their types, and the clock, ready to start.
    void Prepare(CHostSession* session, CMemoryByteStream** output,
                 const std::vector<StreamPlan>& plans, std::vector<IMFStreamSink*>* streams) {
        ASSERT_EQ(CMemoryByteStream::Create(output), S_OK);
        ASSERT_EQ(session->CreateSink(*output), S_OK);
        for (const StreamPlan& plan : plans) {
            ASSERT_EQ(session->AddStream(
                          plan.id, zrhost::MakePcmType(plan.channels, plan.sampleRate, 16).Get(),
                          nullptr),
                      S_OK);
            streams->push_back(session->Stream(plan.id));
        }
        ASSERT_EQ(session->SetTypes(), S_OK);
        ASSERT_EQ(session->AttachClock(), S_OK);
    }

    void DeliveryRound(int round);
    void ClockRound(int round);

    zrhost::CPlatformScope m_platform;
};

// Per stream: a thread (or, for one stream, BeginGetEvent) waits for events while another
// thread answers the requests; then the clock stops, the file is finished on the work queue,
// and the shutdown ends every wait.
void Concurrency::DeliveryRound(int round) {
    const std::vector<StreamPlan>& plans = kDeliveryPlans;
    ComPtr<CMemoryByteStream> output;
    CHostSession session(MakeInProcessSink);
    std::vector<IMFStreamSink*> streams;
    Prepare(&session, output.Put(), plans, &streams);
    if (HasFatalFailure()) {
        return;
    }

    std::vector<CEventLog> logs(plans.size());
    const size_t listening = static_cast<size_t>(round) % plans.size();
    CEventListener listener(streams[listening], &logs[listening]);
    std::vector<std::thread> waiters;
    for (size_t s = 0; s < plans.size(); ++s) {
        if (s == listening) {
            EXPECT_EQ(listener.Listen(), S_OK);
        } else {
            waiters.emplace_back(WaitForEvents, streams[s], &logs[s]);
        }
    }
    // The deliverers wait already, so the first samples meet the rest of the start.
    std::vector<Delivery> deliveries(plans.size());
    std::vector<std::thread> deliverers;
    for (size_t s = 0; s < plans.size(); ++s) {
        deliverers.emplace_back(DeliverOnRequest, streams[s], std::cref(plans[s]), &logs[s],
                                &deliveries[s]);
    }
    EXPECT_EQ(session.StartClock(0), S_OK);
    for (std::thread& thread : deliverers) {
        thread.join();
    }

    EXPECT_EQ(session.StopClock(), S_OK);
    for (CEventLog& log : logs) {
        EXPECT_TRUE(log.WaitForEvent(MEStreamSinkStopped));
    }
    EXPECT_EQ(session.Finalize(), S_OK);
    EXPECT_EQ(session.Shutdown(), S_OK);
    for (std::thread& thread : waiters) {
        thread.join();
    }
    EXPECT_TRUE(logs[listening].WaitForFinish());

    for (size_t s = 0; s < plans.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(plans[s].id));
        const Delivery& delivery = deliveries[s];
        const CEventLog& log = logs[s];
        EXPECT_EQ(delivery.stall, "");
        EXPECT_EQ(ResultsText(delivery.results), "");
        EXPECT_EQ(log.End(), MF_E_SHUTDOWN);
        EXPECT_EQ(log.FailedStatuses(), 0u);
        // Started first, Stopped last, and between them only what the deliveries asked
        // for: one request per sample and one for the end of the segment, every marker once.
        const std::vector<MediaEventType>& types = log.Types();
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(types.front(), MEStreamSinkStarted);
        EXPECT_EQ(types.back(), MEStreamSinkStopped);
        EXPECT_EQ(log.Count(MEStreamSinkStarted), 1u);
        EXPECT_EQ(log.Count(MEStreamSinkStopped), 1u);
        EXPECT_EQ(log.Count(MEStreamSinkRequestSample), plans[s].count + 1);
        EXPECT_EQ(log.Count(MEStreamSinkMarker), delivery.markers.size());
        EXPECT_EQ(types.size(), 2 + plans[s].count + 1 + delivery.markers.size());
        EXPECT_EQ(log.Markers(), delivery.markers);
    }
    ExpectEveryBlock(output->GetBytes(), plans, "concurrency-deliveries.mkv", round % 5 == 0);
}

// One thread delivers to both streams in time order without waiting for requests, while
// another pauses and restarts the clock and a third reads the stream table; threads wait for
// the events meanwhile.
void Concurrency::ClockRound(int round) {
    const std::vector<StreamPlan>& plans = kClockPlans;
    ComPtr<CMemoryByteStream> output;
    CHostSession session(MakeInProcessSink);
    std::vector<IMFStreamSink*> streams;
    Prepare(&session, output.Put(), plans, &streams);
    if (HasFatalFailure()) {
        return;
    }

    std::vector<CEventLog> logs(plans.size());
    std::vector<std::thread> waiters;
    for (size_t s = 0; s < plans.size(); ++s) {
        waiters.emplace_back(WaitForEvents, streams[s], &logs[s]);
    }
    EXPECT_EQ(session.StartClock(0), S_OK);

    std::atomic<bool> delivering{true};
    std::vector<HRESULT> results;
    std::thread deliverer([&] {
        std::vector<size_t> next(plans.size(), 0);
        for (;;) {
            // The stream whose next sample comes first (the first stream on a tie).
            size_t pick = plans.size();
            for (size_t s = 0; s < plans.size(); ++s) {
                if (next[s] < plans[s].count &&
                    (pick == plans.size() ||
                     next[s] * plans[s].interval < next[pick] * plans[pick].interval)) {
                    pick = s;
                }
            }
            if (pick == plans.size()) {
                break;
            }
            results.push_back(DeliverSample(streams[pick], plans[pick], next[pick]++));
        }
        for (size_t s = 0; s < plans.size(); ++s) {
            results.push_back(PlaceMarker(streams[s], MFSTREAMSINK_MARKER_ENDOFSEGMENT,
                                          MarkerValue(plans[s].id, 0)));
        }
        delivering = false;
    });

    size_t pauses = 0;
    size_t restarts = 0;
    std::thread clock([&] {
        // At least one pause even if the deliveries are over before this thread runs.
        do {
            pauses += session.PauseClock() == S_OK ? 1 : 0;
            std::this_thread::yield();
            restarts += session.StartClock(PRESENTATION_CURRENT_POSITION) == S_OK ? 1 : 0;
        } while (delivering);
    });

    size_t queries = 0;
    size_t wrong = 0;
    std::thread table([&] {
        IMFFinalizableMediaSink* sink = session.Sink();
        do {
            DWORD count = 0;
            wrong += sink->GetStreamSinkCount(&count) == S_OK && count == plans.size() ? 0 : 1;
            for (size_t s = 0; s < plans.size(); ++s) {
                ComPtr<IMFStreamSink> stream;
                DWORD id = 0;
                const bool right =
                    sink->GetStreamSinkByIndex(static_cast<DWORD>(s), stream.Put()) == S_OK &&
                    stream.Get() == streams[s] && stream->GetIdentifier(&id) == S_OK &&
                    id == plans[s].id;
                wrong += right ? 0 : 1;
            }
            ++queries;
            std::this_thread::yield();
        } while (delivering);
    });

    deliverer.join();
    clock.join();
    table.join();
    EXPECT_EQ(session.StopClock(), S_OK);
    for (CEventLog& log : logs) {
        EXPECT_TRUE(log.WaitForEvent(MEStreamSinkStopped));
    }
    EXPECT_EQ(session.Finalize(), S_OK);
    EXPECT_EQ(session.Shutdown(), S_OK);
    for (std::thread& thread : waiters) {
        thread.join();
    }

    // Samples are accepted while paused as well as while running.
    EXPECT_EQ(ResultsText(results), "");
    EXPECT_GT(queries, 0u);
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(pauses, 0u);
    for (size_t s = 0; s < plans.size(); ++s) {
        SCOPED_TRACE("stream " + std::to_string(plans[s].id));
        const CEventLog& log = logs[s];
        EXPECT_EQ(log.End(), MF_E_SHUTDOWN);
        EXPECT_EQ(log.FailedStatuses(), 0u);
        const std::vector<MediaEventType>& types = log.Types();
        ASSERT_GE(types.size(), 2u);
        EXPECT_EQ(types.front(), MEStreamSinkStarted);
        EXPECT_EQ(types.back(), MEStreamSinkStopped);
        EXPECT_EQ(log.Count(MEStreamSinkStarted), restarts + 1);
        EXPECT_EQ(log.Count(MEStreamSinkPaused), pauses);
        EXPECT_EQ(log.Markers(), std::vector<ULONGLONG>{MarkerValue(plans[s].id, 0)});
        // No request while paused: nothing between a Paused and the next Started asks for
        // a sample, however the deliveries fell between the clock changes.
        bool paused = false;
        size_t requestsWhilePaused = 0;
        for (MediaEventType type : types) {
            paused = type == MEStreamSinkPaused || (paused && type != MEStreamSinkStarted);
            requestsWhilePaused += paused && type == MEStreamSinkRequestSample ? 1 : 0;
        }
        EXPECT_EQ(requestsWhilePaused, 0u);
    }
    ExpectEveryBlock(output->GetBytes(), plans, "concurrency-clock.mkv", round % 5 == 0);
}

TEST_F(Concurrency, DeliveriesMarkersAndWaitersOnEveryStreamGiveAWholeFile) {
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        DeliveryRound(round);
    }
}

TEST_F(Concurrency, ClockChangesAndTableReadsDuringDeliveryLoseNothing) {
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ClockRound(round);
    }
}

} // namespace
} // namespace sinktest
