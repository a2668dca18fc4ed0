// The asynchronous finalization, and what the host learns when the output fails.
#include "sinkfixture.h"

#include "common/recordingbytestream.h"
#include "mf/baseobject.h"
#include "platform/posix/workqueue.h"

#include <future>
#include <string>
#include <thread>
#include <tuple>

namespace sinktest {
namespace {

using namespace std::chrono_literals;

class Finalization : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        AddPcmStream(1, 30);
        AddPcmStream(2, 30);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
    }
    // Runs both streams to their end on the clock-sink face and stops.
    void RunAndStop() {
        EnterState(SinkStarted, true);
        m_session.Pump();
        ASSERT_EQ(m_session.RunToEnd(), S_OK);
        ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
        m_session.Pump();
    }
};

// Holds the long-function work queue busy until released, so that a finalization queued
// meanwhile waits.
class CQueueBlocker {
public:
    CQueueBlocker() {
        std::shared_future<void> released = m_release.get_future().share();
        EXPECT_EQ(posix_platform::RunOnWorkQueue(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION,
                                                 [released] { released.wait(); }),
                  S_OK);
    }
    ~CQueueBlocker() { Release(); }
    void Release() {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }

private:
    std::promise<void> m_release;
    bool m_released = false;
};

TEST_F(Finalization, CompletesThroughTheCallersCallbackOnAnotherThread) {
    RunAndStop();
    EXPECT_FALSE(EndsWithTags());
    ASSERT_EQ(m_session.Finalize(), S_OK);
    EXPECT_TRUE(EndsWithTags());
    EXPECT_NE(m_session.FinalizeThread(), std::this_thread::get_id());
    EXPECT_NE(m_session.FinalizeThread(), std::thread::id());
}

TEST_F(Finalization, TwoInARowFinishTheFileOnce) {
    RunAndStop();
    std::vector<std::future<HRESULT>> results;
    std::mutex mutex;
    std::vector<HRESULT> statuses;
    std::condition_variable done;
    auto callback = ComPtr<IMFAsyncCallback>::Attach(
        new zrhost::CFunctionCallback([&, sink = m_session.Sink()](IMFAsyncResult* result) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(sink->EndFinalize(result));
            done.notify_all();
        }));
    {
        CQueueBlocker blocker; // both are queued before either runs
        ASSERT_EQ(m_session.Sink()->BeginFinalize(callback.Get(), nullptr), S_OK);
        ASSERT_EQ(m_session.Sink()->BeginFinalize(callback.Get(), nullptr), S_OK);
    }
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 30s, [&] { return statuses.size() == 2; }));
    EXPECT_EQ(statuses, (std::vector<HRESULT>{S_OK, S_OK}));
    lock.unlock();
    // One end: the Tags element appears once, at the end.
    const std::vector<BYTE> bytes = Bytes();
    const BYTE tags[] = {0x12, 0x54, 0xC3, 0x67};
    size_t count = 0;
    for (auto at = bytes.begin();
         (at = std::search(at, bytes.end(), std::begin(tags), std::end(tags))) != bytes.end();
         ++at) {
        ++count;
    }
    EXPECT_EQ(count, 2u); // the SeekHead's entry names it, and the element itself
    EXPECT_TRUE(EndsWithTags());
}

TEST_F(Finalization, KeepsTheMediaSinkAliveUntilItHasRun) {
    RunAndStop();
    const LONG objects = MediaFoundationSamples::BaseObject::GetObjectCount();
    std::promise<HRESULT> status;
    ComPtr<IMFFinalizableMediaSink> sink(m_session.Sink());
    // This host holds no sink to call EndFinalize on; the result carries the status.
    auto callback = ComPtr<IMFAsyncCallback>::Attach(new zrhost::CFunctionCallback(
        [&status](IMFAsyncResult* result) { status.set_value(result->GetStatus()); }));
    {
        CQueueBlocker blocker;
        ASSERT_EQ(sink->BeginFinalize(callback.Get(), nullptr), S_OK);
        // The host lets go of everything it holds; the queued work item still holds on.
        ASSERT_EQ(m_session.Shutdown(), S_OK);
        m_session.ReleaseEverything();
        sink.Reset();
        EXPECT_EQ(MediaFoundationSamples::BaseObject::GetObjectCount(), objects);
    }
    // Shut down before it ran: the file was given up, and the finalization says so.
    auto future = status.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(future.get(), MF_E_SHUTDOWN);
    EXPECT_FALSE(EndsWithTags());
    for (int i = 0; i < 200 && MediaFoundationSamples::BaseObject::GetObjectCount() != objects - 1;
         ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(MediaFoundationSamples::BaseObject::GetObjectCount(), objects - 1);
}

TEST_F(Finalization, RefusesANullCallback) {
    EXPECT_EQ(m_session.Sink()->BeginFinalize(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(m_session.Sink()->EndFinalize(nullptr), E_INVALIDARG);
}

// A full output: every place where the file is written reports it.
class FailingOutput : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        // 1.5 s on each stream: the first cluster is written while samples arrive.
        AddPcmStream(1, 150);
        AddPcmStream(2, 150);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
    }
};

// A file that cannot be started. The clock does not pass the failure of its call on, so
// every stream reports it with MEError, and none is told that it runs (a started stream
// promises samples that would never be asked for). Finishing that file reports it too.
struct StartFailureCase {
    const char* name;
    HRESULT writeResult;     // of every write to the byte stream
    HRESULT setLengthResult; // of the byte stream's SetLength
    bool holdsAnEarlierFile; // the byte stream is not empty
    HRESULT expected;        // S_OK: the file starts
};

class StartFailure : public ::testing::TestWithParam<std::tuple<StartFailureCase, bool>> {};

TEST_P(StartFailure, IsReportedOnEveryStreamAndByTheFinalization) {
    const StartFailureCase& c = std::get<0>(GetParam());
    const bool pause = std::get<1>(GetParam());
    zrhost::CPlatformScope platform;
    CRecordingByteStream output;
    if (c.holdsAnEarlierFile) {
        const BYTE earlier[64] = {0x1A, 0x45, 0xDF, 0xA3};
        ULONG written = 0;
        ASSERT_EQ(output.Write(earlier, sizeof(earlier), &written), S_OK);
    }
    output.m_writeResult = c.writeResult;
    output.m_setLengthResult = c.setLengthResult;
    CHostSession session(MakeInProcessSink);
    ASSERT_EQ(session.CreateSink(&output), S_OK);
    for (DWORD id : {1u, 2u}) {
        ASSERT_EQ(session.AddStream(id, zrhost::MakePcmType(2, 48000, 16).Get(),
                                    std::make_unique<zrhost::CGeneratedSource>(20, PcmSample)),
                  S_OK);
    }
    ASSERT_EQ(session.SetTypes(), S_OK);
    IMFClockStateSink* clock = session.ClockSink();
    EXPECT_EQ(pause ? clock->OnClockPause(0) : clock->OnClockStart(0, 0), c.expected);
    session.Pump();
    const MediaEventType told = pause ? MEStreamSinkPaused : MEStreamSinkStarted;
    for (DWORD id : {1u, 2u}) {
        SCOPED_TRACE(id);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(session.EventTypes(id).at(0), told);
            continue;
        }
        std::vector<MediaEventType> types;
        for (const zrhost::EventRecord& event : session.Events()) {
            if (event.streamId == id) {
                types.push_back(event.type);
                EXPECT_EQ(event.status, c.expected);
            }
        }
        EXPECT_EQ(types, std::vector<MediaEventType>{MEError});
        EXPECT_EQ(session.Deliver(id, PcmSample(0)), MF_E_INVALIDREQUEST);
    }
    if (SUCCEEDED(c.expected)) {
        if (pause) {
            ASSERT_EQ(clock->OnClockStart(0, PRESENTATION_CURRENT_POSITION), S_OK);
        }
        ASSERT_EQ(session.RunToEnd(), S_OK);
    }
    ASSERT_EQ(clock->OnClockStop(0), S_OK);
    EXPECT_EQ(session.Finalize(), c.expected);
    if (SUCCEEDED(c.expected)) {
        EXPECT_EQ(ProbePacketCounts(output.Data(), "started.mkv"), (std::vector<int>{20, 20}));
    }
    EXPECT_EQ(session.Shutdown(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailure,
    ::testing::Combine(
        ::testing::Values(
            StartFailureCase{"HeaderWriteRefused", STG_E_MEDIUMFULL, S_OK, false, STG_E_MEDIUMFULL},
            // Wine's file byte stream cannot truncate; a new file needs no truncation.
            StartFailureCase{"NoTruncationOfANewFile", S_OK, E_NOTIMPL, false, S_OK},
            StartFailureCase{"NoTruncationOfAnEarlierFile", S_OK, E_NOTIMPL, true, E_NOTIMPL},
            StartFailureCase{"TruncationRefused", S_OK, E_ACCESSDENIED, false, E_ACCESSDENIED}),
        ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "Paused" : "Started");
    });

TEST_F(FailingOutput, SamplesMarkersAndTheFinalizationReportTheFailure) {
    for (auto mode : {CMemoryByteStream::WriteLimitFails, CMemoryByteStream::WriteLimitShortens}) {
        SCOPED_TRACE(mode == CMemoryByteStream::WriteLimitFails ? "failing" : "short writes");
        ComPtr<CMemoryByteStream> output;
        ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
        CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        for (DWORD id : {1u, 2u}) {
            ASSERT_EQ(session.AddStream(id, zrhost::MakePcmType(2, 48000, 16).Get(),
                                        std::make_unique<zrhost::CGeneratedSource>(150, PcmSample)),
                      S_OK);
        }
        ASSERT_EQ(session.SetTypes(), S_OK);
        ASSERT_EQ(session.ClockSink()->OnClockStart(0, 0), S_OK);
        // The header fits; the first cluster does not.
        output->LimitWrites(output->GetBytesWritten() + 1000, mode);
        const HRESULT failure = session.RunToEnd();
        EXPECT_TRUE(FAILED(failure));
        // The sample that met the failure returned it, and its stream reported it.
        std::vector<HRESULT> failures;
        for (const zrhost::EventRecord& event : session.Events()) {
            if (event.type == MEError) {
                failures.push_back(event.status);
            }
        }
        ASSERT_FALSE(failures.empty());
        EXPECT_EQ(failures[0], failure);
        // Later deliveries, the end-of-segment marker included, keep failing.
        EXPECT_EQ(session.PlaceMarker(1, MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr), failure);
        ASSERT_EQ(session.ClockSink()->OnClockStop(0), S_OK);
        EXPECT_EQ(session.Finalize(), failure);
        EXPECT_EQ(session.Shutdown(), S_OK);
    }
}

// Samples delivered while paused are written when the clock runs again. When the output
// cannot take them, the restart itself succeeds, asks for nothing, and every stream
// reports the failure, since no further sample would bring it to the host.
TEST_F(FailingOutput, ARestartThatCannotWriteWhatWasDeliveredWhilePausedIsReported) {
    m_session.SetAnswerRequests(false);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockPause(0), S_OK);
    for (size_t i = 0; i < 150; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    m_session.Pump();
    m_session.ClearEvents();
    m_output->LimitWrites(m_output->GetBytesWritten() + 100, CMemoryByteStream::WriteLimitFails);
    EXPECT_EQ(m_session.ClockSink()->OnClockRestart(0), S_OK);
    m_session.Pump();
    for (DWORD id : {1u, 2u}) {
        SCOPED_TRACE(id);
        std::vector<HRESULT> errors;
        for (const zrhost::EventRecord& event : m_session.Events()) {
            if (event.streamId == id && event.type == MEError) {
                errors.push_back(event.status);
            }
        }
        EXPECT_EQ(errors, std::vector<HRESULT>{STG_E_MEDIUMFULL});
        EXPECT_EQ(CountEvents(id, MEStreamSinkRequestSample), 0u);
        EXPECT_EQ(CountEvents(id, MEStreamSinkStarted), 1u);
    }
}

// Only the end of the file does not fit. A host that makes room and finalizes again is
// told again that the file has no end; a new start begins a file that can be finished.
TEST_F(FailingOutput, ARetriedFinalizationDoesNotCallTheFileFinished) {
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    for (size_t i = 0; i < 150; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    m_output->LimitWrites(m_output->GetBytesWritten() + 100, CMemoryByteStream::WriteLimitFails);
    const HRESULT failure = m_session.Finalize();
    EXPECT_EQ(failure, STG_E_MEDIUMFULL);
    m_output->LimitWrites(UINT64_MAX, CMemoryByteStream::WriteLimitFails);
    EXPECT_EQ(m_session.Finalize(), failure);
    EXPECT_FALSE(EndsWithTags());

    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    ASSERT_EQ(m_session.Deliver(1, PcmSample(0)), S_OK);
    ASSERT_EQ(m_session.Deliver(2, PcmSample(0)), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    EXPECT_EQ(m_session.Finalize(), S_OK);
    EXPECT_TRUE(StartsWithHeader());
    EXPECT_TRUE(EndsWithTags());
}

} // namespace
} // namespace sinktest
