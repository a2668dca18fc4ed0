// The stream sinks: what each operation does in each media sink state, markers, the sample
// request policy and flow control.
#include "sinkfixture.h"

#include "common/outsidereader.h"

#include <cstdio>
#include <functional>

namespace sinktest {
namespace {

class StreamSink : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        AddPcmStream(1);
        AddPcmStream(2);
        ASSERT_EQ(m_session.SetTypes(), S_OK);
    }
    IMFStreamSink* First() { return m_session.Stream(1); }
};

constexpr SinkState AllStates[] = {SinkShutDown, SinkStopped, SinkReady, SinkStarted, SinkPaused};

// One operation of a stream sink, with its result in each state (in the order of
// AllStates).
struct OperationRow {
    const char* name;
    std::function<HRESULT(IMFStreamSink*)> run;
    HRESULT expected[5];
};

HRESULT WithHandler(IMFStreamSink* stream,
                    const std::function<HRESULT(IMFMediaTypeHandler*)>& run) {
    ComPtr<IMFMediaTypeHandler> handler;
    // Held from before the shutdown: the handler face itself answers.
    if (FAILED(stream->QueryInterface(IID_IMFMediaTypeHandler, handler.PutVoid()))) {
        return E_UNEXPECTED;
    }
    return run(handler.Get());
}

TEST_F(StreamSink, EveryOperationInEveryState) {
    const HRESULT SD = MF_E_SHUTDOWN;
    const HRESULT IR = MF_E_INVALIDREQUEST;
    const OperationRow rows[] = {
        {"ProcessSample",
         [](IMFStreamSink* s) {
             ComPtr<IMFSample> sample;
             zrhost::MakeSample(PcmSample(0), sample.Put());
             return s->ProcessSample(sample.Get());
         },
         {SD, IR, IR, S_OK, S_OK}},
        {"PlaceMarker",
         [](IMFStreamSink* s) {
             return s->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr);
         },
         {SD, IR, IR, S_OK, S_OK}},
        {"Flush", [](IMFStreamSink* s) { return s->Flush(); }, {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetIdentifier",
         [](IMFStreamSink* s) {
             DWORD id = 0;
             return s->GetIdentifier(&id);
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetMediaSink",
         [](IMFStreamSink* s) {
             ComPtr<IMFMediaSink> sink;
             return s->GetMediaSink(sink.Put());
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetMediaTypeHandler",
         [](IMFStreamSink* s) {
             ComPtr<IMFMediaTypeHandler> handler;
             return s->GetMediaTypeHandler(handler.Put());
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"QueueEvent then GetEvent",
         [](IMFStreamSink* s) {
             HRESULT hr = s->QueueEvent(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr);
             ComPtr<IMFMediaEvent> event;
             return FAILED(hr) ? hr : s->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put());
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"BeginGetEvent",
         [](IMFStreamSink* s) {
             // The callback holds the stream sink: it may run after the test let go of it
             // (the shutdown completes the request).
             ComPtr<IMFStreamSink> stream(s);
             auto callback = ComPtr<IMFAsyncCallback>::Attach(
                 new zrhost::CFunctionCallback([stream](IMFAsyncResult* result) {
                     ComPtr<IMFMediaEvent> event;
                     stream->EndGetEvent(result, event.Put());
                 }));
             return s->BeginGetEvent(callback.Get(), nullptr);
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"IsMediaTypeSupported",
         [](IMFStreamSink* s) {
             return WithHandler(s, [](IMFMediaTypeHandler* h) {
                 return h->IsMediaTypeSupported(zrhost::MakePcmType(1, 8000, 8).Get(), nullptr);
             });
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetMediaTypeCount",
         [](IMFStreamSink* s) {
             return WithHandler(s, [](IMFMediaTypeHandler* h) {
                 DWORD count = 0;
                 return h->GetMediaTypeCount(&count);
             });
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetMediaTypeByIndex",
         [](IMFStreamSink* s) {
             return WithHandler(s, [](IMFMediaTypeHandler* h) {
                 ComPtr<IMFMediaType> type;
                 return h->GetMediaTypeByIndex(0, type.Put());
             });
         },
         {SD, MF_E_NO_MORE_TYPES, MF_E_NO_MORE_TYPES, MF_E_NO_MORE_TYPES, MF_E_NO_MORE_TYPES}},
        {"GetCurrentMediaType",
         [](IMFStreamSink* s) {
             return WithHandler(s, [](IMFMediaTypeHandler* h) {
                 ComPtr<IMFMediaType> type;
                 return h->GetCurrentMediaType(type.Put());
             });
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
        {"GetMajorType",
         [](IMFStreamSink* s) {
             return WithHandler(s, [](IMFMediaTypeHandler* h) {
                 GUID major = GUID_NULL;
                 return h->GetMajorType(&major);
             });
         },
         {SD, S_OK, S_OK, S_OK, S_OK}},
    };
    for (const OperationRow& row : rows) {
        for (size_t i = 0; i < 5; ++i) {
            // A fresh sink for every cell, brought into the state.
            zrhost::CHostSession session(MakeInProcessSink);
            ComPtr<CMemoryByteStream> output;
            ASSERT_EQ(CMemoryByteStream::Create(output.Put()), S_OK);
            ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
            ASSERT_EQ(session.AddStream(1, zrhost::MakePcmType(2, 48000, 16).Get(), nullptr), S_OK);
            ASSERT_EQ(session.SetTypes(), S_OK);
            sinktest::EnterState(session, AllStates[i]);
            EXPECT_EQ(row.run(session.Stream(1)), row.expected[i])
                << row.name << " in " << SinkStateName(AllStates[i]);
        }
    }
}

TEST_F(StreamSink, ArgumentsAreCheckedBeforeTheState) {
    EnterState(SinkShutDown);
    IMFStreamSink* stream = First();
    EXPECT_EQ(stream->ProcessSample(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->GetIdentifier(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->GetMediaSink(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->GetMediaTypeHandler(nullptr), E_INVALIDARG);
    EXPECT_EQ(stream->QueryInterface(IID_IMFStreamSink, nullptr), E_POINTER);
    ComPtr<IUnknown> other;
    EXPECT_EQ(stream->QueryInterface(IID_IMFMediaSink, other.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(other.Get(), nullptr);
}

TEST_F(StreamSink, GivesItsOwnMediaSink) {
    ComPtr<IMFMediaSink> viaStream;
    ASSERT_EQ(First()->GetMediaSink(viaStream.Put()), S_OK);
    ComPtr<IMFMediaSink> viaQuery;
    ASSERT_EQ(m_session.Sink()->QueryInterface(IID_IMFMediaSink, viaQuery.PutVoid()), S_OK);
    EXPECT_EQ(viaStream.Get(), viaQuery.Get());
    ComPtr<IMFMediaEventGenerator> generator;
    ASSERT_EQ(First()->QueryInterface(IID_IMFMediaEventGenerator, generator.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(generator.Get()), static_cast<IUnknown*>(First()));
}

TEST_F(StreamSink, StartingRequestsOneSampleFromEachStream) {
    EnterState(SinkReady);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    const std::vector<MediaEventType> started = {MEStreamSinkStarted, MEStreamSinkRequestSample};
    EXPECT_EQ(PumpedEvents(1), started);
    EXPECT_EQ(m_session.EventTypes(2), started);
}

// A stream sink added while the clock runs takes part from the next file on: until then
// it is asked for nothing and refuses samples; a start from ready starts and asks it too.
TEST_F(StreamSink, AStreamSinkAddedWhileRunningIsAskedFromTheNextFileOn) {
    EnterState(SinkStarted);
    ComPtr<IMFStreamSink> late;
    ASSERT_EQ(m_session.Sink()->AddStreamSink(3, nullptr, late.Put()), S_OK);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(late->GetMediaTypeHandler(handler.Put()), S_OK);
    ASSERT_EQ(handler->SetCurrentMediaType(zrhost::MakePcmType(2, 48000, 16).Get()), S_OK);
    auto lateEvents = [&late] {
        std::vector<MediaEventType> types;
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            if (late->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()) != S_OK) {
                return types;
            }
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            types.push_back(type);
        }
    };
    // Samples of the other streams let the sink ask again: never the new stream sink.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    EXPECT_TRUE(lateEvents().empty());
    ComPtr<IMFSample> sample;
    ASSERT_EQ(zrhost::MakeSample(PcmSample(0), sample.Put()), S_OK);
    EXPECT_EQ(late->ProcessSample(sample.Get()), MF_E_INVALIDREQUEST);

    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, 0), S_OK);
    EXPECT_EQ(lateEvents(), (std::vector<MediaEventType>{MEStreamSinkStopped, MEStreamSinkStarted,
                                                         MEStreamSinkRequestSample}));
    EXPECT_EQ(late->ProcessSample(sample.Get()), S_OK);
}

TEST_F(StreamSink, AtMostOneRequestIsOutstandingPerStream) {
    EnterState(SinkStarted);
    // Every sample of stream 2 answers its request and brings the next one; stream 1's
    // request from the start stays the only one.
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
        EXPECT_EQ(PumpedEvents(2), std::vector<MediaEventType>(i + 1, MEStreamSinkRequestSample));
    }
    EXPECT_TRUE(m_session.EventTypes(1).empty());
}

TEST_F(StreamSink, SamplesNobodyAskedForLeaveNoDebt) {
    // Paused from ready: no request is outstanding, the samples are taken all the same.
    EnterState(SinkPaused);
    ASSERT_EQ(m_session.Deliver(1, PcmSample(0)), S_OK);
    ASSERT_EQ(m_session.Deliver(1, PcmSample(1)), S_OK);
    EXPECT_TRUE(PumpedEvents(1).empty());
    // Running again: one request, and after its answer one more, never two at once.
    ASSERT_EQ(m_session.ClockSink()->OnClockStart(0, PRESENTATION_CURRENT_POSITION), S_OK);
    EXPECT_EQ(PumpedEvents(1),
              (std::vector<MediaEventType>{MEStreamSinkStarted, MEStreamSinkRequestSample}));
    m_session.ClearEvents();
    ASSERT_EQ(m_session.Deliver(1, PcmSample(2)), S_OK);
    EXPECT_EQ(PumpedEvents(1), std::vector<MediaEventType>{MEStreamSinkRequestSample});
}

TEST_F(StreamSink, PausingAsksForNothing) {
    EnterState(SinkStarted);
    ASSERT_EQ(m_session.ClockSink()->OnClockPause(0), S_OK);
    EXPECT_EQ(PumpedEvents(1), std::vector<MediaEventType>{MEStreamSinkPaused});
    m_session.ClearEvents();
    // The start's requests are still outstanding; answering them while paused brings none.
    ASSERT_EQ(m_session.Deliver(1, PcmSample(0)), S_OK);
    ASSERT_EQ(m_session.Deliver(1, PcmSample(1)), S_OK);
    EXPECT_TRUE(PumpedEvents(1).empty());
    EXPECT_TRUE(m_session.EventTypes(2).empty());
}

TEST_F(StreamSink, MarkersAreAcknowledgedAtOnceWithTheirContext) {
    EnterState(SinkStarted);
    PROPVARIANT context;
    PropVariantInit(&context);
    context.vt = VT_UI4;
    context.ulVal = 4242;
    struct Row {
        MFSTREAMSINK_MARKER_TYPE type;
        const PROPVARIANT* context;
    };
    const Row rows[] = {{MFSTREAMSINK_MARKER_DEFAULT, nullptr},
                        {MFSTREAMSINK_MARKER_TICK, &context},
                        {MFSTREAMSINK_MARKER_EVENT, &context},
                        {MFSTREAMSINK_MARKER_ENDOFSEGMENT, &context}};
    for (const Row& row : rows) {
        m_session.ClearEvents();
        ASSERT_EQ(m_session.PlaceMarker(1, row.type, row.context), S_OK);
        m_session.Pump();
        ASSERT_EQ(m_session.Events().size(), 1u) << row.type;
        const zrhost::EventRecord& event = m_session.Events()[0];
        EXPECT_EQ(event.type, static_cast<MediaEventType>(MEStreamSinkMarker));
        EXPECT_EQ(event.status, S_OK);
        EXPECT_EQ(event.valueType, row.context == nullptr ? VT_EMPTY : VT_UI4);
        EXPECT_EQ(event.valueNumber, row.context == nullptr ? 0 : 4242);
    }
}

TEST_F(StreamSink, EndOfSegmentStopsTheRequestsOfThatStreamOnly) {
    EnterState(SinkStarted);
    ASSERT_EQ(m_session.PlaceMarker(1, MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr), S_OK);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    m_session.Pump();
    EXPECT_EQ(m_session.EventTypes(1), std::vector<MediaEventType>{MEStreamSinkMarker});
    EXPECT_EQ(CountEvents(2, MEStreamSinkRequestSample), 3u);
    // The ended stream refuses further samples, and nothing is reported for it.
    EXPECT_EQ(m_session.Deliver(1, PcmSample(0)), MF_E_INVALIDREQUEST);
    m_session.ClearEvents();
    EXPECT_TRUE(PumpedEvents(1).empty());
}

TEST_F(StreamSink, FlushKeepsWhatWasDelivered) {
    EnterState(SinkStarted);
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    ASSERT_EQ(First()->Flush(), S_OK);
    EXPECT_EQ(m_session.EventTypes(1).size(), 0u); // nothing cancelled, nothing queued
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    // Every block of both tracks is in the file: 8 frames of PcmBytes each.
    const std::vector<BYTE> bytes = Bytes();
    EXPECT_GT(bytes.size(), 8 * PcmBytes);
    size_t frames = 0;
    for (size_t i = 0; i < 4; ++i) {
        const std::vector<BYTE> frame(PcmBytes, static_cast<BYTE>(i));
        for (auto at = bytes.begin();
             (at = std::search(at, bytes.end(), frame.begin(), frame.end())) != bytes.end();
             at += PcmBytes) {
            ++frames;
        }
    }
    EXPECT_EQ(frames, 8u);
}

// A stream that goes quiet (a muted microphone) holds the others back only until one of them
// fills its queue: then what is queued is written, and the full stream is asked again, so a
// recorder never blocks. The quiet stream's late samples are still written.
TEST_F(StreamSink, AQuietStreamHoldsTheOthersOnlyUntilAQueueIsFull) {
    // A third stream, of subtitles, which interleaving never waits for.
    ASSERT_EQ(m_session.AddStream(3, zrhost::MakeUtf8SubtitleType("eng", u"Text").Get(), nullptr),
              S_OK);
    ASSERT_EQ(m_session.SetTypes(), S_OK);
    EnterState(SinkStarted);
    const size_t header = Bytes().size();
    // Stream 2 delivers nothing, so the blocks of stream 1 wait.
    for (size_t i = 0; i < 49; ++i) {
        ASSERT_EQ(m_session.Deliver(1, PcmSample(i)), S_OK);
    }
    SampleDesc text;
    text.duration = 10000000;
    text.data = {'h', 'i'};
    ASSERT_EQ(m_session.Deliver(3, text), S_OK);
    m_session.Pump();
    EXPECT_EQ(CountEvents(1, MEStreamSinkRequestSample), 49u);
    EXPECT_EQ(CountEvents(3, MEStreamSinkRequestSample), 1u);
    EXPECT_EQ(Bytes().size(), header);
    // The fiftieth fills the queue: writing goes on without stream 2, and stream 1 is asked
    // again.
    ASSERT_EQ(m_session.Deliver(1, PcmSample(49)), S_OK);
    m_session.Pump();
    EXPECT_EQ(CountEvents(1, MEStreamSinkRequestSample), 50u);
    EXPECT_GT(Bytes().size(), header);
    ASSERT_EQ(m_session.Deliver(2, PcmSample(0)), S_OK);
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);
    EXPECT_EQ(ProbePacketCounts(Bytes(), "quiet-stream.mkv"), (std::vector<int>{50, 1, 1}));
}

// The host has its buffers back when a delivery returns. Capture pools and encoders reuse a
// sample's memory once the sink lets it go: a large frame that waits for the other stream
// (here the first second, before stream 2 delivers anything) must be the sink's copy, or the
// file would hold the frames written over it later.
TEST_F(StreamSink, AHostThatReusesItsBufferGetsEveryFrameWrittenAsDelivered) {
    EnterState(SinkStarted);
    constexpr DWORD kFrameBytes = 192000; // 1 s of the stream's PCM: a frame written as it is
    constexpr LONGLONG kSecond = 10000000;
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_EQ(MFCreateMemoryBuffer(kFrameBytes, buffer.Put()), S_OK);
    ASSERT_EQ(buffer->SetCurrentLength(kFrameBytes), S_OK);
    ComPtr<IMFSample> sample;
    ASSERT_EQ(MFCreateSample(sample.Put()), S_OK);
    ASSERT_EQ(sample->AddBuffer(buffer.Get()), S_OK);
    const auto references = [&buffer] {
        const ULONG count = buffer->AddRef() - 1;
        buffer->Release();
        return count;
    };
    const ULONG held = references();
    std::vector<uint8_t> delivered;
    for (int i = 0; i < 4; ++i) {
        BYTE* bytes = nullptr;
        ASSERT_EQ(buffer->Lock(&bytes, nullptr, nullptr), S_OK);
        for (DWORD j = 0; j < kFrameBytes; ++j) {
            bytes[j] = static_cast<BYTE>(j * 7 + i * 31);
        }
        delivered.insert(delivered.end(), bytes, bytes + kFrameBytes);
        ASSERT_EQ(buffer->Unlock(), S_OK);
        ASSERT_EQ(sample->SetSampleTime(i * kSecond), S_OK);
        ASSERT_EQ(sample->SetSampleDuration(kSecond), S_OK);
        ASSERT_EQ(First()->ProcessSample(sample.Get()), S_OK);
        EXPECT_EQ(references(), held) << "frame " << i;
    }
    for (size_t i = 0; i < 400; ++i) {
        ASSERT_EQ(m_session.Deliver(2, PcmSample(i)), S_OK);
    }
    ASSERT_EQ(m_session.ClockSink()->OnClockStop(0), S_OK);
    ASSERT_EQ(m_session.Finalize(), S_OK);

    const std::string path = TestOutputPath("reused.mkv");
    ASSERT_TRUE(WriteFileBytes(path, Bytes()));
    const std::string raw = TestOutputPath("first.raw");
    const ToolResult copy = RunTool({"ffmpeg", "-v", "error", "-y", "-i", path, "-map", "0:0", "-c",
                                     "copy", "-f", "s16le", raw});
    ASSERT_EQ(copy.exitCode, 0) << copy.output;
    std::FILE* file = std::fopen(raw.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<uint8_t> written(delivered.size() + 1);
    written.resize(std::fread(written.data(), 1, written.size(), file));
    std::fclose(file);
    ASSERT_EQ(written.size(), delivered.size());
    EXPECT_TRUE(written == delivered);
}

} // namespace
} // namespace sinktest
