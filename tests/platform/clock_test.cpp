// The presentation clock stand-in: state changes, the notifications its state sinks receive
// (which, in what order, on which thread), and its time.
#include "host/callback.h"
#include "host/comptr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zrhost::ComPtr;
using zrhost::CPlatformScope;

// A clock state sink that writes down every notification as text ("start 0", "restart",
// "stop", "pause") with the thread it came on.
class CRecordingStateSink final : public IMFClockStateSink {
public:
    // The clock holds the sink through its reference count, so the tests create it with new and
    // give up their reference at the end.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IMFClockStateSink) {
            *ppv = static_cast<IMFClockStateSink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is changed both by the test and by the thread that notifies, hence the interlocked
    // calls.
    STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refCount); }
    STDMETHODIMP_(ULONG) Release() override {
        const LONG count = InterlockedDecrement(&m_refCount);
        if (count == 0) {
            delete this;
        }
        // Returns the local copy, because m_refCount is gone once the object has deleted itself.
        return count;
    }
    // The system time is ignored, as its value cannot be foreseen. The special offset for the
    // current position gets a text of its own; an offset of 5000 becomes "start 5000".
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG offset) override {
        return Record(offset == PRESENTATION_CURRENT_POSITION ? "start current"
                                                              : "start " + std::to_string(offset));
    }
    STDMETHODIMP OnClockStop(MFTIME) override { return Record("stop"); }
    STDMETHODIMP OnClockPause(MFTIME) override { return Record("pause"); }
    STDMETHODIMP OnClockRestart(MFTIME) override { return Record("restart"); }
    // No test expects "rate", so a stray rate notification would spoil the comparison of the
    // lists.
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return Record("rate"); }

    // Waits until `count` notifications have arrived (or 5 s) and returns them.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The condition also holds if the notifications came before the wait began. Surplus calls
        // are returned too, and after a timeout whatever is there, so the caller's comparison
        // shows what differs.
        m_changed.wait_for(lock, 5s, [&] { return m_calls.size() >= count; });
        return m_calls;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    LONG RefCount() { return InterlockedCompareExchange(&m_refCount, 0, 0); }
    // The count once the clock's notification in flight, which holds its own reference
    // until it has told every sink, has let go (or after 5 s).
    LONG SettledRefCount(LONG expected) {
        // 1000 rounds of 5 ms make up the 5 s. It polls because nothing signals the release of a
        // reference.
        for (int i = 0; i < 1000 && RefCount() != expected; ++i) {
            std::this_thread::sleep_for(5ms);
        }
        return RefCount();
    }

private:
    // Runs on the notifying thread. The text and the thread id are added under one lock, so equal
    // indexes in the two vectors belong to the same notification.
    HRESULT Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        m_threads.push_back(std::this_thread::get_id());
        m_changed.notify_all();
        return S_OK;
    }

    volatile LONG m_refCount = 1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
    std::vector<std::thread::id> m_threads;
};

// Without a time source the clock refuses to start; passing false gives a clock in that state.
ComPtr<IMFPresentationClock> NewClock(bool withTimeSource = true) {
    ComPtr<IMFPresentationClock> clock;
    EXPECT_EQ(MFCreatePresentationClock(clock.Put()), S_OK);
    if (withTimeSource) {
        ComPtr<IMFPresentationTimeSource> source;
        EXPECT_EQ(MFCreateSystemTimeSource(source.Put()), S_OK);
        // The local reference to the source ends with this block, and the clock goes on with its
        // own.
        EXPECT_EQ(clock->SetTimeSource(source.Get()), S_OK);
    }
    return clock;
}

MFCLOCK_STATE StateOf(IMFPresentationClock* clock) {
    MFCLOCK_STATE state = MFCLOCK_STATE_INVALID;
    EXPECT_EQ(clock->GetState(0, &state), S_OK);
    return state;
}

TEST(PresentationClock, TransitionsNotifyTheSinksInOrderOnAnotherThread) {
    // Declared first, so that it is destroyed last and the platform outlives the clock.
    CPlatformScope platform;
    ComPtr<IMFPresentationClock> clock = NewClock();
    EXPECT_EQ(StateOf(clock.Get()), MFCLOCK_STATE_INVALID);
    auto* sink = new CRecordingStateSink();
    ASSERT_EQ(clock->AddClockStateSink(sink), S_OK);

    enum Call { Start, Stop, Pause };
    // One call with its expected outcome. The rows build on each other: each starts in the state
    // the row before it left, so their order matters.
    struct Step {
        Call call;
        LONGLONG offset;
        HRESULT result;
        MFCLOCK_STATE state;      // afterwards
        const char* notification; // null: none
    };
    // The current position means "restart" from a pause but "start current" from a stop, while a
    // given offset from a pause, such as 700, is a plain start. A repeated Pause or Stop is
    // refused as already set, and Pause without a running clock as an invalid request; none of
    // these notifies.
    const Step steps[] = {
        {Pause, 0, MF_E_INVALIDREQUEST, MFCLOCK_STATE_INVALID, nullptr},
        {Start, 0, S_OK, MFCLOCK_STATE_RUNNING, "start 0"},
        {Start, 5000, S_OK, MFCLOCK_STATE_RUNNING, "start 5000"},
        {Pause, 0, S_OK, MFCLOCK_STATE_PAUSED, "pause"},
        {Pause, 0, MF_E_CLOCK_STATE_ALREADY_SET, MFCLOCK_STATE_PAUSED, nullptr},
        {Start, PRESENTATION_CURRENT_POSITION, S_OK, MFCLOCK_STATE_RUNNING, "restart"},
        {Pause, 0, S_OK, MFCLOCK_STATE_PAUSED, "pause"},
        {Start, 700, S_OK, MFCLOCK_STATE_RUNNING, "start 700"},
        {Stop, 0, S_OK, MFCLOCK_STATE_STOPPED, "stop"},
        {Stop, 0, MF_E_CLOCK_STATE_ALREADY_SET, MFCLOCK_STATE_STOPPED, nullptr},
        {Pause, 0, MF_E_INVALIDREQUEST, MFCLOCK_STATE_STOPPED, nullptr},
        {Start, PRESENTATION_CURRENT_POSITION, S_OK, MFCLOCK_STATE_RUNNING, "start current"},
        {Pause, 0, S_OK, MFCLOCK_STATE_PAUSED, "pause"},
        {Stop, 0, S_OK, MFCLOCK_STATE_STOPPED, "stop"},
    };
    std::vector<std::string> expected;
    for (const Step& step : steps) {
        HRESULT hr = step.call == Start  ? clock->Start(step.offset)
                     : step.call == Stop ? clock->Stop()
                                         : clock->Pause();
        // The label counts the notifications expected so far. Refused calls add none, so it falls
        // behind the row number.
        EXPECT_EQ(hr, step.result) << "step " << expected.size();
        EXPECT_EQ(StateOf(clock.Get()), step.state);
        if (step.notification != nullptr) {
            expected.push_back(step.notification);
        }
    }
    // Notifications arrive later than the calls return, so the whole list is compared at the end:
    // 14 rows, 4 of them refused, leave 10 entries.
    EXPECT_EQ(sink->WaitFor(expected.size()), expected);
    for (std::thread::id thread : sink->Threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    ASSERT_EQ(clock->RemoveClockStateSink(sink), S_OK);
    // The removal drops the clock's reference, but a notification still under way may hold another
    // for a moment, hence the wait.
    EXPECT_EQ(sink->SettledRefCount(1), 1);
    sink->Release();
}

TEST(PresentationClock, EverySinkRegisteredOnceIsToldInOrderOfRegistration) {
    CPlatformScope platform;
    ComPtr<IMFPresentationClock> clock = NewClock();
    auto* first = new CRecordingStateSink();
    auto* second = new CRecordingStateSink();
    auto* removed = new CRecordingStateSink();
    ASSERT_EQ(clock->AddClockStateSink(first), S_OK);
    ASSERT_EQ(clock->AddClockStateSink(removed), S_OK);
    ASSERT_EQ(clock->AddClockStateSink(second), S_OK);
    // Adding a sink again succeeds without a second entry; otherwise first would receive "start 0"
    // twice.
    ASSERT_EQ(clock->AddClockStateSink(first), S_OK); // already there
    ASSERT_EQ(clock->RemoveClockStateSink(removed), S_OK);
    // Nothing has been notified yet, so the count can be read at once, without settling.
    EXPECT_EQ(removed->RefCount(), 1);
    ASSERT_EQ(clock->Start(0), S_OK);
    ASSERT_EQ(clock->Stop(), S_OK);
    const std::vector<std::string> both = {"start 0", "stop"};
    // second was registered last, so once it has both notifications the sinks before it have been
    // told as well.
    EXPECT_EQ(second->WaitFor(2), both);
    EXPECT_EQ(first->WaitFor(2), both);
    // A count of 0 returns at once. Had removed still been registered, it would have been told
    // before second.
    EXPECT_TRUE(removed->WaitFor(0).empty());
    // One work-queue thread tells them all.
    EXPECT_EQ(first->Threads()[0], second->Threads()[0]);
    EXPECT_EQ(clock->AddClockStateSink(nullptr), E_INVALIDARG);
    // Comes before the counts are checked, since the clock still holds first and second.
    clock.Reset(); // the clock lets go of its sinks
    for (auto* sink : {first, second, removed}) {
        EXPECT_EQ(sink->SettledRefCount(1), 1);
        sink->Release();
    }
}

TEST(PresentationClock, NeedsATimeSource) {
    CPlatformScope platform;
    ComPtr<IMFPresentationClock> clock = NewClock(false);
    MFTIME time = 0;
    EXPECT_EQ(clock->Start(0), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Stop(), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Pause(), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->GetTime(&time), MF_E_CLOCK_NO_TIME_SOURCE);
    ComPtr<IMFPresentationTimeSource> source;
    EXPECT_EQ(clock->GetTimeSource(source.Put()), MF_E_CLOCK_NO_TIME_SOURCE);
    // The refused calls must not have changed the state.
    EXPECT_EQ(StateOf(clock.Get()), MFCLOCK_STATE_INVALID);
}

TEST(PresentationClock, TimeRunsFromTheStartOffsetAndStandsStillWhilePaused) {
    CPlatformScope platform;
    ComPtr<IMFPresentationClock> clock = NewClock();
    // Starts at -1 so that the 0 expected from a clock not yet started has to be written by the
    // call.
    MFTIME time = -1;
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_EQ(time, 0);
    // Times are in units of 100 ns, so this offset is 5 s.
    ASSERT_EQ(clock->Start(50000000), S_OK);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    // 20 ms are 200000 units. Only a lower bound is checked, since a sleep may last longer than
    // asked.
    EXPECT_GE(time, 50000000 + 200000);
    ASSERT_EQ(clock->Pause(), S_OK);
    MFTIME paused = 0;
    ASSERT_EQ(clock->GetTime(&paused), S_OK);
    std::this_thread::sleep_for(20ms);
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    // Exact equality is possible because a paused clock does not advance at all.
    EXPECT_EQ(time, paused);
    ASSERT_EQ(clock->Start(PRESENTATION_CURRENT_POSITION), S_OK);
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    EXPECT_GE(time, paused);
    // The upper bound is 1 s past the pause, wide enough for a slow machine, yet it catches a
    // clock that jumped elsewhere on resuming.
    EXPECT_LT(time, paused + 10000000);
    ASSERT_EQ(clock->Stop(), S_OK);
    ASSERT_EQ(clock->GetTime(&time), S_OK);
    // Stopping puts the time back to 0, where pausing kept it.
    EXPECT_EQ(time, 0);

    ComPtr<IMFPresentationTimeSource> source;
    ASSERT_EQ(clock->GetTimeSource(source.Put()), S_OK);
    DWORD characteristics = 0;
    ASSERT_EQ(source->GetClockCharacteristics(&characteristics), S_OK);
    // Compared as a whole, so an additional flag would fail too. The 10 MHz frequency matches the
    // 100 ns units above.
    EXPECT_EQ(characteristics, static_cast<DWORD>(MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ |
                                                  MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING |
                                                  MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK));
    LONGLONG first = 0;
    LONGLONG second = 0;
    MFTIME system = 0;
    ASSERT_EQ(source->GetCorrelatedTime(0, &first, &system), S_OK);
    // 2 ms are 20000 ticks, enough for the second reading to be strictly greater.
    std::this_thread::sleep_for(2ms);
    ASSERT_EQ(source->GetCorrelatedTime(0, &second, &system), S_OK);
    EXPECT_GT(second, first);
}

} // namespace
