// Stream sinks removed from the media sink while their input takes part in the file being
// written: the track ends as at an end-of-segment marker (what the stream delivered is
// written, and the others stop waiting for it), and a stream sink that the host still holds
// refuses every later call with MF_E_STREAMSINK_REMOVED.
#include "sinkfixture.h"

#include "common/outsidereader.h"
#include "mf/baseobject.h"

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

namespace sinktest {
namespace {

using namespace std::chrono_literals;

class Removal : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        AddPcmStream(1);
        AddPcmStream(2);
        AddPcmStream(3);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
        EnterState(SinkStarted);
    }

    // Stops, finalizes and returns the number of packets of each audio stream as ffprobe
    // reads the file, in track order.
    std::vector<int> FinishAndCount(const std::string& name) {
        EXPECT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
        EXPECT_EQ(m_session.Finalize(), S_OK);
        return ProbePacketCounts(Bytes(), name);
    }
};

TEST_F(Removal, ARemovedStreamEndsItsTrackWithWhatItDelivered) {
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    // Nothing is written yet: stream 3 has delivered nothing.
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(1), S_OK);
    // Held by the host, the removed stream sink refuses what comes after.
    EXPECT_EQ(m_session.Deliver(1, PcmSample(5)), MF_E_STREAMSINK_REMOVED);
    // Released, it is destroyed; the five blocks it delivered stay with the file.
    m_session.ReleaseStream(1);
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(m_session.Deliver(3, PcmSample(i)), S_OK);
    }
    EXPECT_EQ(FinishAndCount("removed-early.mkv"), (std::vector<int>{5, 5, 5}));
}

TEST_F(Removal, ARemovedStreamKeepsWhatWaitedInItsQueue) {
    for (size_t i = 0; i < 5; ++i) {
        for (DWORD id : {1u, 2u, 3u}) {
            ASSERT_EQ(m_session.Deliver(id, PcmSample(i)), S_OK);
        }
    }
    // Two more on stream 1 wait in its queue for the others.
    ASSERT_EQ(m_session.Deliver(1, PcmSample(5)), S_OK);
    ASSERT_EQ(m_session.Deliver(1, PcmSample(6)), S_OK);
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(1), S_OK);
    m_session.ReleaseStream(1);
    // The others no longer wait for it.
    for (size_t i = 5; i < 10; ++i) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(3, PcmSample(i)), S_OK);
    }
    EXPECT_EQ(FinishAndCount("removed-late.mkv"), (std::vector<int>{7, 10, 10}));
}

// A stream that the others wait for is removed: they are asked for samples again at once,
// instead of waiting for samples that will never come.
TEST_F(Removal, TheStreamsThatWaitedForARemovedOneGoOn) {
    // Fewer blocks than fill a queue, and less than the interleave window: they wait.
    for (size_t i = 0; i < 40; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    m_session.Pump();
    m_session.ClearEvents();
    const size_t written = Bytes().size();
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(3), S_OK);
    m_session.Pump();
    // What they queued is written; their requests are still outstanding, so none is added.
    EXPECT_GT(Bytes().size(), written);
    EXPECT_EQ(CountEvents(1, MEStreamSinkRequestSample), 0u);
    EXPECT_EQ(CountEvents(2, MEStreamSinkRequestSample), 0u);
    EXPECT_EQ(FinishAndCount("removed-waited-for.mkv"), (std::vector<int>{40, 40}));
}

// A removed stream sink is in no later file either: the next file neither lists it nor
// takes its samples.
TEST_F(Removal, ARemovedStreamIsInNoLaterFile) {
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(2), S_OK);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(3, PcmSample(i)), S_OK);
    }
    EXPECT_EQ(FinishAndCount("first.mkv"), (std::vector<int>{3, 3}));
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_session.Deliver(2, PcmSample(i)), MF_E_STREAMSINK_REMOVED);
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(3, PcmSample(i)), S_OK);
    }
    EXPECT_EQ(FinishAndCount("second.mkv"), (std::vector<int>{3, 3}));
}

// A host may still hold a removed stream sink, and its type handler from before the removal:
// every call on either is refused, and none reaches the input or the event queue that the
// stream sink no longer has (an end-of-segment marker would end a track that is gone).
TEST_F(Removal, EveryCallOnARemovedStreamSinkIsRefused) {
    ComPtr<IMFStreamSink> kept(m_session.Stream(1));
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(kept->GetMediaTypeHandler(handler.Put()), S_OK);
    ComPtr<IMFMediaType> pcm = zrhost::MakePcmType(2, 48000, 16);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(zrhost::MakeSample(PcmSample(0), sample.Put()), S_OK);
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(1), S_OK);
    m_session.ReleaseStream(1);

    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"PlaceMarker, end of segment",
         [&] { return kept->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr); }},
        {"PlaceMarker, default",
         [&] { return kept->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr); }},
        {"ProcessSample", [&] { return kept->ProcessSample(sample.Get()); }},
        {"QueueEvent",
         [&] { return kept->QueueEvent(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr); }},
        {"GetIdentifier",
         [&] {
             DWORD id = 0;
             return kept->GetIdentifier(&id);
         }},
        {"GetMediaSink",
         [&] {
             ComPtr<IMFMediaSink> sink;
             return kept->GetMediaSink(sink.Put());
         }},
        {"IsMediaTypeSupported", [&] { return handler->IsMediaTypeSupported(pcm.Get(), nullptr); }},
        {"GetMediaTypeCount",
         [&] {
             DWORD count = 0;
             return handler->GetMediaTypeCount(&count);
         }},
        {"GetMediaTypeByIndex",
         [&] {
             ComPtr<IMFMediaType> type;
             return handler->GetMediaTypeByIndex(0, type.Put());
         }},
        {"SetCurrentMediaType", [&] { return handler->SetCurrentMediaType(pcm.Get()); }},
        {"GetCurrentMediaType",
         [&] {
             ComPtr<IMFMediaType> type;
             return handler->GetCurrentMediaType(type.Put());
         }},
        {"GetMajorType",
         [&] {
             GUID major = GUID_NULL;
             return handler->GetMajorType(&major);
         }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), MF_E_STREAMSINK_REMOVED) << c.name;
    }
    // The other streams went on without it.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(3, PcmSample(i)), S_OK);
    }
    EXPECT_EQ(FinishAndCount("removed-refuses.mkv"), (std::vector<int>{3, 3}));
}

TEST_F(Removal, AStreamSinkReleasedAfterShutdownFindsItsMediaSinkAlive) {
    ASSERT_EQ(m_session.Deliver(1, PcmSample(0)), S_OK);
    ComPtr<IMFStreamSink> kept(m_session.Stream(1));
    ASSERT_EQ(m_session.Shutdown(), S_OK);
    m_session.ReleaseEverything();
    DWORD id = 0;
    EXPECT_EQ(kept->GetIdentifier(&id), MF_E_SHUTDOWN);
    kept.Reset(); // the last reference of all: stream sink, then media sink
}

// Removal shuts down the event queue of a stream sink that the host still holds: a
// callback waiting on it (and holding it, as a host's callback object does) and a thread
// blocked in GetEvent on another are woken, every later call is refused, and nothing is
// left waiting, so the media sink can go.
TEST_F(Removal, RemovalWakesTheWaitersOfTheRemovedStreamSink) {
    using MediaFoundationSamples::BaseObject;
    ComPtr<IMFStreamSink> kept[2] = {ComPtr<IMFStreamSink>(m_session.Stream(1)),
                                     ComPtr<IMFStreamSink>(m_session.Stream(2))};
    for (DWORD id : {1u, 2u}) {
        m_session.ReleaseStream(id);
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            if (kept[id - 1]->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()) != S_OK) {
                break;
            }
        }
    }
    const LONG objects = BaseObject::GetObjectCount();
    std::promise<HRESULT> woken;
    IMFStreamSink* held = kept[0].Get();
    held->AddRef(); // the callback's
    auto callback = ComPtr<IMFAsyncCallback>::Attach(
        new zrhost::CFunctionCallback([&woken, held](IMFAsyncResult* result) {
            ComPtr<IMFMediaEvent> event;
            woken.set_value(held->EndGetEvent(result, event.Put()));
            held->Release();
        }));
    ASSERT_EQ(kept[0]->BeginGetEvent(callback.Get(), nullptr), S_OK);
    std::promise<HRESULT> blocked;
    IMFStreamSink* waited = kept[1].Get();
    std::thread waiter([&blocked, waited] {
        ComPtr<IMFMediaEvent> event;
        blocked.set_value(waited->GetEvent(0, event.Put()));
    });
    std::this_thread::sleep_for(50ms); // let the waiter block first
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(1), S_OK);
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(2), S_OK);
    auto wokenResult = woken.get_future();
    auto blockedResult = blocked.get_future();
    const bool wokenReady = wokenResult.wait_for(10s) == std::future_status::ready;
    const bool blockedReady = blockedResult.wait_for(10s) == std::future_status::ready;
    if (!blockedReady) {
        waiter.detach(); // still blocked: fail without hanging the test program
    } else {
        waiter.join();
    }
    ASSERT_TRUE(wokenReady);
    ASSERT_TRUE(blockedReady);
    EXPECT_EQ(wokenResult.get(), MF_E_STREAMSINK_REMOVED);
    EXPECT_EQ(blockedResult.get(), MF_E_SHUTDOWN);
    for (IMFStreamSink* stream : {kept[0].Get(), kept[1].Get()}) {
        ComPtr<IMFMediaEvent> event;
        EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_STREAMSINK_REMOVED);
        EXPECT_EQ(stream->BeginGetEvent(callback.Get(), nullptr), MF_E_STREAMSINK_REMOVED);
        EXPECT_EQ(stream->Flush(), MF_E_STREAMSINK_REMOVED);
        ComPtr<IMFMediaTypeHandler> handler;
        EXPECT_EQ(stream->GetMediaTypeHandler(handler.Put()), MF_E_STREAMSINK_REMOVED);
    }
    callback.Reset();
    kept[0].Reset();
    kept[1].Reset();
    ASSERT_EQ(m_session.Shutdown(), S_OK);
    m_session.ReleaseEverything();
    for (int i = 0; i < 200 && BaseObject::GetObjectCount() != objects - 1; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(BaseObject::GetObjectCount(), objects - 1);
}

} // namespace
} // namespace sinktest
