// Allocation failure inside the sink and the multiplexer: whichever allocation fails, the
// Media Foundation call that led to it returns an HRESULT (nothing is thrown across it), the
// stream reports a sample it could not take, and the sink stays usable.
#include "sinkfixture.h"

#include "allocationhooks.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

#include <cstdlib>
#include <memory>

namespace sinktest {
namespace {

// Runs `call` with the n-th allocation on this thread failing, for n = 0, 1, ... until a run
// makes no allocation fail, each run after `prepare` (which runs with every allocation
// working). Returns the results, in order.
template <class Prepare, class Call>
std::vector<HRESULT> EveryAllocationFailing(Prepare prepare, Call call) {
    std::vector<HRESULT> results;
    for (long n = 0;; ++n) {
        prepare();
        sinktest::ArmAllocationFailure(n);
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = call();
        } catch (...) {
            sinktest::DisarmAllocationFailure();
            ADD_FAILURE() << "an exception crossed the call with allocation " << n << " failing";
            std::abort();
            return results;
        }
        const bool allRan = sinktest::DisarmAllocationFailure();
        results.push_back(hr);
        if (allRan || n > 100000) {
            return results;
        }
    }
}

template <class Call> std::vector<HRESULT> EveryAllocationFailing(Call call) {
    return EveryAllocationFailing([] {}, call);
}

class AllocationFailure : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        AddPcmStream(1);
        AddPcmStream(2);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
    }
};

TEST_F(AllocationFailure, SamplesFailCleanlyAndTheStreamReportsThem) {
    EnterState(SinkStarted);
    // Up to just before the first cluster boundary (1 s), so that the runs below cross it.
    size_t index = 0;
    for (; index < 98; ++index) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(index)), S_OK);
        ASSERT_EQ(m_session.Deliver(1, PcmSample(index)), S_OK);
    }
    m_session.Pump();
    m_session.ClearEvents();
    ComPtr<IMFSample> first;
    ComPtr<IMFSample> second;
    // Each sample on stream 1 is written with stream 2's. The samples are made beforehand:
    // only the sink's own allocations fail. In steady flow a block takes no allocation (its
    // record keeps its storage), so each run's samples are longer than any before them.
    LONGLONG time = static_cast<LONGLONG>(index) * PcmInterval;
    size_t intervals = 1;
    const std::vector<HRESULT> results = EveryAllocationFailing(
        [&] {
            ++intervals;
            SampleDesc desc = PcmSample(index);
            desc.time = time;
            desc.duration = PcmInterval * static_cast<LONGLONG>(intervals);
            desc.data.assign(PcmBytes * intervals, static_cast<uint8_t>(index));
            zrhost::MakeSample(desc, first.Put());
            zrhost::MakeSample(desc, second.Put());
            time += desc.duration;
            ++index;
        },
        [&] {
            HRESULT hr = m_session.Stream(2)->ProcessSample(second.Get());
            if (SUCCEEDED(hr)) {
                hr = m_session.Stream(1)->ProcessSample(first.Get());
            }
            return hr;
        });
    ASSERT_GT(results.size(), 1u);
    EXPECT_EQ(results.back(), S_OK);
    size_t outOfMemory = 0;
    for (HRESULT hr : results) {
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
        outOfMemory += hr == E_OUTOFMEMORY ? 1 : 0;
    }
    EXPECT_GT(outOfMemory, 0u);
    m_session.Pump();
    size_t reported = 0;
    for (const zrhost::EventRecord& event : m_session.Events()) {
        if (event.type == MEError) {
            EXPECT_EQ(event.status, E_OUTOFMEMORY);
            ++reported;
        }
    }
    EXPECT_GT(reported, 0u);
    // Still usable: the file can be finished.
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    EXPECT_EQ(m_session.Finalize(), S_OK);
    EXPECT_TRUE(EndsWithTags());
}

TEST_F(AllocationFailure, ClockTypesMarkersAndStreamsFailCleanly) {
    IMFClockStateSink* clock = m_session.ClockSink();
    // Each run ends the file it may have begun, so that every run starts from ready.
    for (HRESULT hr : EveryAllocationFailing([&] {
             HRESULT result = clock->OnClockStart(0, 0);
             clock->OnClockStop(0);
             return result;
         })) {
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    }
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(m_session.Stream(1)->GetMediaTypeHandler(handler.Put()), S_OK);
    ComPtr<IMFMediaType> type = zrhost::MakePcmType(2, 44100, 16);
    for (HRESULT hr :
         EveryAllocationFailing([&] { return handler->SetCurrentMediaType(type.Get()); })) {
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    }
    ASSERT_EQ(clock->OnClockStart(0, 0), S_OK);
    for (HRESULT hr : EveryAllocationFailing(
             [&] { return m_session.PlaceMarker(2, MFSTREAMSINK_MARKER_DEFAULT, nullptr); })) {
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    }
    // Stream sinks added afterwards have no type: the clock is not started again.
    DWORD id = 10;
    for (HRESULT hr : EveryAllocationFailing(
             [&] { return m_session.Sink()->AddStreamSink(id++, nullptr, nullptr); })) {
        EXPECT_TRUE(hr == S_OK || hr == E_OUTOFMEMORY) << std::hex << hr;
    }
}

// The end of a file with one of its allocations failing. The end fails, and a host that
// finalizes again is either given a whole file or told of the failure again: never a file
// reported finished that holds its last cluster twice or a trailer in the wrong place.
TEST(AllocationFailureAtTheEnd, ARetryNeverFinishesABrokenFile) {
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    constexpr int Samples = 250; // 2.5 s: two clusters written, the last one still open
    ComPtr<CMemoryByteStream> output;
    std::unique_ptr<CHostSession> session;
    auto prepare = [&] {
        session.reset();
        output.Reset();
        ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
        session = std::make_unique<CHostSession>(MakeInProcessSink);
        ASSERT_EQ(session->CreateSink(output.Get()), S_OK);
        for (DWORD id : {1u, 2u}) {
            ASSERT_EQ(session->AddStream(id, zrhost::MakePcmType(2, 48000, 16).Get(), nullptr),
                      S_OK);
        }
        ASSERT_EQ(session->SetTypes(), S_OK);
        ASSERT_EQ(session->ClockSink()->OnClockStart(0, 0), S_OK);
        for (int i = 0; i < Samples; ++i) {
            ASSERT_EQ(session->Deliver(1, PcmSample(i)), S_OK);
            ASSERT_EQ(session->Deliver(2, PcmSample(i)), S_OK);
        }
        ASSERT_EQ(session->ClockSink()->OnClockStop(0), S_OK);
    };
    // What the finalization work item does, here on this thread so that the failing
    // allocation is the end's own.
    auto endFile = [&] {
        try {
            return static_cast<CMFMkvSink*>(session->Sink())->m_output->EndFile(false);
        } catch (...) {
            return HResultFromCurrentException();
        }
    };
    size_t failedEnds = 0;
    for (long n = 0; n < 100000; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(prepare());
        sinktest::ArmAllocationFailure(n);
        const HRESULT ended = endFile();
        const bool allRan = sinktest::DisarmAllocationFailure();
        // An allocation the writer can do without (a larger write buffer) fails nothing.
        if (allRan || ended == S_OK) {
            EXPECT_EQ(ended, S_OK);
        } else {
            ASSERT_EQ(ended, E_OUTOFMEMORY);
            ++failedEnds;
        }
        // The host finalizes (again), with every allocation working.
        const HRESULT finalized = session->Finalize();
        if (SUCCEEDED(finalized)) {
            EXPECT_EQ(ProbePacketCounts(output->GetBytes(), "finalized.mkv"),
                      (std::vector<int>{Samples, Samples}));
        } else {
            EXPECT_EQ(finalized, E_OUTOFMEMORY);
        }
        if (ended == S_OK) {
            EXPECT_EQ(finalized, S_OK);
        }
        if (allRan) {
            break;
        }
    }
    EXPECT_GT(failedEnds, 0u);
}

// A start that could not begin its file because an allocation failed (writing the header,
// or telling the streams that the file runs): there is no file, and finalizing reports why
// instead of a finished file. Each allocation of the start fails in turn, on a sink of its
// own; only the runs where the file was not begun (the start fails and every stream is told
// so) count.
void FinalizeAfterAFileThatCouldNotBeBegun(bool stopFirst) {
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    size_t unbegunFiles = 0;
    for (long n = 0; n < 100000; ++n) {
        SCOPED_TRACE(n);
        ComPtr<CMemoryByteStream> output;
        ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
        CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        for (DWORD id : {1u, 2u}) {
            ASSERT_EQ(session.AddStream(id, zrhost::MakePcmType(2, 48000, 16).Get(), nullptr),
                      S_OK);
        }
        ASSERT_EQ(session.SetTypes(), S_OK);
        sinktest::ArmAllocationFailure(n);
        const HRESULT started = session.ClockSink()->OnClockStart(0, 0);
        if (sinktest::DisarmAllocationFailure()) {
            EXPECT_EQ(started, S_OK);
            break;
        }
        session.Pump();
        bool reported = false;
        for (const zrhost::EventRecord& event : session.Events()) {
            reported = reported || (event.type == MEError && event.status == E_OUTOFMEMORY);
        }
        if (started != E_OUTOFMEMORY || !reported) {
            continue; // the file was begun, or the start failed before it
        }
        ++unbegunFiles;
        if (stopFirst) {
            ASSERT_EQ(session.ClockSink()->OnClockStop(0), S_OK);
        }
        EXPECT_EQ(session.Finalize(), E_OUTOFMEMORY);
    }
    EXPECT_GT(unbegunFiles, 0u);
}

TEST(AllocationFailureAtTheStart, AFileThatCouldNotBeBegunIsNotFinishedAfterAStop) {
    FinalizeAfterAFileThatCouldNotBeBegun(true);
}

TEST(AllocationFailureAtTheStart, AFileThatCouldNotBeBegunIsNotFinishedWithoutAStop) {
    FinalizeAfterAFileThatCouldNotBeBegun(false);
}

} // namespace
} // namespace sinktest
