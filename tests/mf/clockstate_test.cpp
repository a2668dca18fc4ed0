// The clock state machine: every clock notification, the finalization work item and the
// shutdown from every sink state, with the result, the events each stream sink queues, what
// happens to the output file and the state the sink is left in.
#include "sinkfixture.h"

#include "common/outsidereader.h"

#include <functional>
#include <string>

namespace sinktest {
namespace {

using Events = std::vector<MediaEventType>;

enum Operation { Start, Restart, Pause, Stop, SetRate, Finalize, Shutdown };

const char* OperationName(Operation operation) {
    switch (operation) {
    case Start:
        return "OnClockStart";
    case Restart:
        return "OnClockRestart";
    case Pause:
        return "OnClockPause";
    case Stop:
        return "OnClockStop";
    case SetRate:
        return "OnClockSetRate";
    case Finalize:
        return "finalization";
    case Shutdown:
        return "Shutdown";
    }
    return "?";
}

// What the output file shows after the operation.
enum FileEffect {
    NoEffect,
    NewHeader, // a new file was begun at byte 0
    EndWritten // the file was finished
};

// The state a sink is found in afterwards, by what it does. A ready sink and a stopped sink
// without a file behave the same (the finalization has nothing to finish); both are Idle.
enum Observed { ObservedShutDown, ObservedStopped, ObservedIdle, ObservedStarted, ObservedPaused };

const char* ObservedName(Observed observed) {
    switch (observed) {
    case ObservedShutDown:
        return "ShutDown";
    case ObservedStopped:
        return "Stopped";
    case ObservedIdle:
        return "Idle";
    case ObservedStarted:
        return "Started";
    case ObservedPaused:
        return "Paused";
    }
    return "?";
}

struct Transition {
    SinkState from;
    Operation operation;
    HRESULT result;
    Events events; // on each of the two stream sinks
    FileEffect effect;
    Observed after;
};

class ClockState : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        AddPcmStream(1);
        AddPcmStream(2);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
    }

    // Like EnterState, but a stopped sink has a file with a block on each track.
    void Enter(SinkState state) {
        if (state != SinkStopped) {
            EnterState(state);
            return;
        }
        EnterState(SinkStarted);
        ASSERT_EQ(m_session.Deliver(1, PcmSample(0)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(0)), S_OK);
        ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
        m_session.Pump();
        m_session.ClearEvents();
    }

    HRESULT Run(Operation operation) {
        IMFClockStateSink* clock = m_session.ClockSink();
        switch (operation) {
        case Start:
            return clock->OnClockStart(0, 10000000);
        case Restart:
            return clock->OnClockRestart(0);
        case Pause:
            return clock->OnClockPause(0);
        case Stop:
            return clock->OnClockStop(0);
        case SetRate:
            return clock->OnClockSetRate(0, 2.0f);
        case Finalize:
            return m_session.Finalize();
        case Shutdown:
            return m_session.Shutdown();
        }
        return E_UNEXPECTED;
    }

    // Overwrites the first bytes of the output, leaving its position, so that a new file
    // shows.
    void MarkStart() {
        QWORD position = 0;
        ASSERT_EQ(m_output->GetCurrentPosition(&position), S_OK);
        ASSERT_EQ(m_output->SetCurrentPosition(0), S_OK);
        const BYTE mark[] = {'M', 'A', 'R', 'K'};
        ULONG written = 0;
        ASSERT_EQ(m_output->Write(mark, sizeof(mark), &written), S_OK);
        ASSERT_EQ(m_output->SetCurrentPosition(position), S_OK);
    }

    Observed Probe() {
        DWORD characteristics = 0;
        if (m_session.Sink()->GetCharacteristics(&characteristics) == MF_E_SHUTDOWN) {
            return ObservedShutDown;
        }
        m_session.ClearEvents();
        HRESULT hr = m_session.Deliver(1, PcmSample(1));
        if (SUCCEEDED(hr)) {
            m_session.Pump();
            return CountEvents(1, MEStreamSinkRequestSample) > 0 ? ObservedStarted : ObservedPaused;
        }
        EXPECT_EQ(hr, MF_E_INVALIDREQUEST);
        // A stopped file is finished. With none open, finishing repeats how the last one
        // ended (S_OK once finished), or says that there is none.
        const bool ended = EndsWithTags();
        const HRESULT finished = m_session.Finalize();
        const bool stopped = !ended && EndsWithTags();
        if (stopped || ended) {
            EXPECT_EQ(finished, S_OK);
        } else {
            EXPECT_EQ(finished, MF_E_INVALIDREQUEST);
        }
        return stopped ? ObservedStopped : ObservedIdle;
    }
};

const Events StartedRequested = {MEStreamSinkStarted, MEStreamSinkRequestSample};
const Events StartedOnly = {MEStreamSinkStarted};
const Events PausedEvents = {MEStreamSinkPaused};
const Events StoppedEvents = {MEStreamSinkStopped};
const Events NoEvents = {};
const HRESULT SD = MF_E_SHUTDOWN;
const Transition Table[] = {
    // From ready a start or a pause begins a file.
    {SinkReady, Start, S_OK, StartedRequested, NewHeader, ObservedStarted},
    {SinkReady, Restart, S_OK, StartedRequested, NewHeader, ObservedStarted},
    {SinkReady, Pause, S_OK, PausedEvents, NewHeader, ObservedPaused},
    {SinkReady, Stop, S_OK, StoppedEvents, NoEffect, ObservedIdle},
    {SinkReady, SetRate, S_OK, NoEvents, NoEffect, ObservedIdle},
    {SinkReady, Finalize, MF_E_INVALIDREQUEST, NoEvents, NoEffect, ObservedIdle},
    {SinkReady, Shutdown, S_OK, NoEvents, NoEffect, ObservedShutDown},
    // Running, the start's requests are still outstanding: no second request.
    {SinkStarted, Start, S_OK, StartedOnly, NoEffect, ObservedStarted},
    {SinkStarted, Restart, S_OK, StartedOnly, NoEffect, ObservedStarted},
    {SinkStarted, Pause, S_OK, PausedEvents, NoEffect, ObservedPaused},
    {SinkStarted, Stop, S_OK, StoppedEvents, NoEffect, ObservedStopped},
    {SinkStarted, SetRate, S_OK, NoEvents, NoEffect, ObservedStarted},
    // A finalization while the file runs stops it as the clock's stop would, and finishes it.
    {SinkStarted, Finalize, S_OK, StoppedEvents, EndWritten, ObservedIdle},
    {SinkStarted, Shutdown, S_OK, NoEvents, NoEffect, ObservedShutDown},
    // Paused from ready, nothing was requested yet.
    {SinkPaused, Start, S_OK, StartedRequested, NoEffect, ObservedStarted},
    {SinkPaused, Restart, S_OK, StartedRequested, NoEffect, ObservedStarted},
    {SinkPaused, Pause, S_OK, PausedEvents, NoEffect, ObservedPaused},
    {SinkPaused, Stop, S_OK, StoppedEvents, NoEffect, ObservedStopped},
    {SinkPaused, SetRate, S_OK, NoEvents, NoEffect, ObservedPaused},
    {SinkPaused, Finalize, S_OK, StoppedEvents, EndWritten, ObservedIdle},
    {SinkPaused, Shutdown, S_OK, NoEvents, NoEffect, ObservedShutDown},
    // Stopped with an open file: a start or pause gives it up and begins another, the
    // finalization finishes it, a shutdown leaves it without its end.
    {SinkStopped, Start, S_OK, StartedRequested, NewHeader, ObservedStarted},
    {SinkStopped, Restart, S_OK, StartedRequested, NewHeader, ObservedStarted},
    {SinkStopped, Pause, S_OK, PausedEvents, NewHeader, ObservedPaused},
    {SinkStopped, Stop, S_OK, StoppedEvents, NoEffect, ObservedStopped},
    {SinkStopped, SetRate, S_OK, NoEvents, NoEffect, ObservedStopped},
    {SinkStopped, Finalize, S_OK, NoEvents, EndWritten, ObservedIdle},
    {SinkStopped, Shutdown, S_OK, NoEvents, NoEffect, ObservedShutDown},
    // Shut down is final; only the rate is still answered.
    {SinkShutDown, Start, SD, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, Restart, SD, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, Pause, SD, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, Stop, SD, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, SetRate, S_OK, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, Finalize, SD, NoEvents, NoEffect, ObservedShutDown},
    {SinkShutDown, Shutdown, SD, NoEvents, NoEffect, ObservedShutDown},
};

// Every row on a sink of its own.
class ClockStateTable : public ClockState, public ::testing::WithParamInterface<Transition> {};

TEST_P(ClockStateTable, NotificationFromState) {
    const Transition& row = GetParam();
    Enter(row.from);
    MarkStart();
    const bool endedBefore = EndsWithTags();
    EXPECT_EQ(Run(row.operation), row.result);
    m_session.Pump();
    EXPECT_EQ(m_session.EventTypes(1), row.events);
    EXPECT_EQ(m_session.EventTypes(2), row.events);
    const FileEffect effect = StartsWithHeader()               ? NewHeader
                              : !endedBefore && EndsWithTags() ? EndWritten
                                                               : NoEffect;
    EXPECT_EQ(effect, row.effect);
    const Observed after = Probe();
    EXPECT_EQ(after, row.after) << "found " << ObservedName(after) << ", expected "
                                << ObservedName(row.after);
}

INSTANTIATE_TEST_SUITE_P(AllStates, ClockStateTable, ::testing::ValuesIn(Table),
                         [](const ::testing::TestParamInfo<Transition>& info) {
                             return std::string(SinkStateName(info.param.from)) + "_" +
                                    OperationName(info.param.operation);
                         });

TEST_F(ClockState, AStartWithAStreamWithoutTypeIsRefusedAndCanBeRetried) {
    // A third stream sink, after the two typed ones, has no type yet.
    ComPtr<IMFStreamSink> third;
    ASSERT_EQ(m_session.Sink()->AddStreamSink(3, nullptr, third.Put()), S_OK);
    m_session.SetAnswerRequests(false);
    EXPECT_EQ(m_session.ClockSink()->OnClockStart(0, 0), MF_E_INVALIDREQUEST);
    EXPECT_TRUE(Bytes().empty()); // no header
    // The streams before it were started and told so; no request was made.
    EXPECT_EQ(PumpedEvents(1), Events{MEStreamSinkStarted});
    EXPECT_EQ(m_session.EventTypes(2), Events{MEStreamSinkStarted});
    // Still ready: samples are refused.
    EXPECT_EQ(m_session.Deliver(1, PcmSample(0)), MF_E_INVALIDREQUEST);

    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(third->GetMediaTypeHandler(handler.Put()), S_OK);
    ASSERT_EQ(handler->SetCurrentMediaType(zrhost::MakePcmType(1, 8000, 16).Get()), S_OK);
    m_session.ClearEvents();
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    EXPECT_TRUE(StartsWithHeader());
    const Events started = {MEStreamSinkStarted, MEStreamSinkRequestSample};
    EXPECT_EQ(PumpedEvents(1), started);
    EXPECT_EQ(m_session.EventTypes(2), started);
    // The stream sink of the host that was not in the session's list still got its events.
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(third->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    EXPECT_EQ(type, static_cast<MediaEventType>(MEStreamSinkStarted));
}

TEST_F(ClockState, TrackNumbersFollowTheTableAcrossFiles) {
    // The first stream sink is removed: the others keep their table positions, so the
    // tracks of the next file are numbered 2 and 3.
    AddPcmStream(3);
    ASSERT_EQ(m_session.SetTypes(), S_OK);
    ASSERT_EQ(m_session.Sink()->RemoveStreamSink(1), S_OK);
    for (int file = 0; file < 2; ++file) {
        EnterState(SinkStarted);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(0)), S_OK);
        ASSERT_EQ(m_session.Deliver(3, PcmSample(0)), S_OK);
        ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    }
    ASSERT_EQ(m_session.Finalize(), S_OK);
    const std::string path = TestOutputPath("tracknumbers.mkv");
    ASSERT_TRUE(WriteFileBytes(path, Bytes()));
    const ToolResult info = RunTool({"mkvinfo", path});
    ASSERT_EQ(info.exitCode, 0) << info.output;
    EXPECT_NE(info.output.find("Track number: 2"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Track number: 3"), std::string::npos) << info.output;
    EXPECT_EQ(info.output.find("Track number: 1 "), std::string::npos) << info.output;
}

} // namespace
} // namespace sinktest
