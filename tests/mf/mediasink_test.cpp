// The media sink object: its stream table, clock attachment, shutdown, identity, creation,
// lifetime and the binding of the output byte stream.
#include "sinkfixture.h"

#include "mf/baseobject.h"
#include "mf/mfmkvsink.h"

#include <functional>

namespace sinktest {
namespace {

using MediaFoundationSamples::BaseObject;

// Adds nothing to SinkTest, so a test starts with a sink whose stream table is empty; the slot
// numbers and counts expected below rely on that.
class MediaSink : public SinkTest {};

// A failed GetIdentifier is recorded without ending the test, and the 0 returned then also fails
// the caller's comparison, since no caller expects identifier 0.
DWORD IdentifierOf(IMFStreamSink* stream) {
    DWORD id = 0;
    EXPECT_EQ(stream->GetIdentifier(&id), S_OK);
    return id;
}

TEST_F(MediaSink, IsRatelessOnly) {
    DWORD characteristics = 0;
    ASSERT_EQ(m_session.Sink()->GetCharacteristics(&characteristics), S_OK);
    // Compared as a whole value, not as a bit test, so a further flag next to MEDIASINK_RATELESS
    // would fail here as well.
    EXPECT_EQ(characteristics, static_cast<DWORD>(MEDIASINK_RATELESS));
    EXPECT_EQ(m_session.Sink()->GetCharacteristics(nullptr), E_INVALIDARG);
}

TEST_F(MediaSink, IdentifiersAndSlots) {
    IMFMediaSink* sink = m_session.Sink();
    ComPtr<IMFStreamSink> first;
    ASSERT_EQ(sink->AddStreamSink(1, nullptr, first.Put()), S_OK);
    ComPtr<IMFStreamSink> again;
    // An identifier is refused only while a live stream sink has it; the same call succeeds
    // further down, once stream 1 has been removed.
    EXPECT_EQ(sink->AddStreamSink(1, nullptr, again.Put()), MF_E_STREAMSINK_EXISTS);
    EXPECT_EQ(sink->RemoveStreamSink(1), S_OK);
    EXPECT_EQ(sink->RemoveStreamSink(1), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(sink->RemoveStreamSink(2), MF_E_INVALIDSTREAMNUMBER);
    // The same identifier again takes a new slot; the emptied one still counts.
    ComPtr<IMFStreamSink> second;
    ASSERT_EQ(sink->AddStreamSink(1, nullptr, second.Put()), S_OK);
    // The host still holds first, so its address cannot have been reused and differing pointers do
    // prove a new object.
    EXPECT_NE(first.Get(), second.Get());
    DWORD count = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    ComPtr<IMFStreamSink> found;
    EXPECT_EQ(sink->GetStreamSinkByIndex(0, found.Put()), MF_E_INVALIDINDEX); // emptied
    ASSERT_EQ(sink->GetStreamSinkByIndex(1, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), second.Get());
    // Index 2 equals the count and is the first one past the table. Slot 0 lies inside the table
    // and gives the same error because it is empty.
    EXPECT_EQ(sink->GetStreamSinkByIndex(2, found.Put()), MF_E_INVALIDINDEX);
    ASSERT_EQ(sink->GetStreamSinkById(1, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), second.Get());
    EXPECT_EQ(sink->GetStreamSinkById(7, found.Put()), MF_E_INVALIDSTREAMNUMBER);
    // The removed stream sink that the host still holds refuses every call.
    DWORD id = 0;
    EXPECT_EQ(first->GetIdentifier(&id), MF_E_STREAMSINK_REMOVED);

    // The identifier that marks emptied slots is an identifier like any other.
    ComPtr<IMFStreamSink> last;
    // Slot 0 is empty at this point, so a lookup that went by the identifier alone would stop
    // there and miss the new stream sink behind it.
    ASSERT_EQ(sink->AddStreamSink(0xFFFFFFFF, nullptr, last.Put()), S_OK);
    ASSERT_EQ(sink->GetStreamSinkById(0xFFFFFFFF, found.Put()), S_OK);
    EXPECT_EQ(found.Get(), last.Get());
    // The null out pointer is allowed, so what this call reports is the duplicate identifier.
    EXPECT_EQ(sink->AddStreamSink(0xFFFFFFFF, nullptr, nullptr), MF_E_STREAMSINK_EXISTS);
    EXPECT_EQ(sink->RemoveStreamSink(0xFFFFFFFF), S_OK);
    // Slots 0 and 2 are both empty now, and neither may pass for a stream with this identifier.
    EXPECT_EQ(sink->GetStreamSinkById(0xFFFFFFFF, found.Put()), MF_E_INVALIDSTREAMNUMBER);
}

// A recording may have dozens of tracks (a language or a microphone each): the table grows
// as stream sinks are added, removed ones keeping their slots.
TEST_F(MediaSink, AcceptsAnyNumberOfStreamSinks) {
    IMFMediaSink* sink = m_session.Sink();
    // Identifiers 100 to 299 fill slots 0 to 199, and those with an even offset are removed at
    // once. The table thus grows with live and emptied slots mixed, and both kinds have to keep
    // their places.
    for (DWORD id = 0; id < 200; ++id) {
        ASSERT_EQ(sink->AddStreamSink(100 + id, nullptr, nullptr), S_OK) << id;
        if (id % 2 == 0) {
            ASSERT_EQ(sink->RemoveStreamSink(100 + id), S_OK);
        }
    }
    EXPECT_EQ(sink->AddStreamSink(999, nullptr, nullptr), S_OK);
    DWORD count = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    // 200 slots from the loop, 100 of them emptied, plus the one for 999.
    EXPECT_EQ(count, 201u);
    ComPtr<IMFStreamSink> found;
    EXPECT_EQ(sink->GetStreamSinkById(100, found.Put()), MF_E_INVALIDSTREAMNUMBER);
    // 299 has the odd offset 199 and was kept, while 100 has offset 0 and was removed.
    ASSERT_EQ(sink->GetStreamSinkById(299, found.Put()), S_OK);
    EXPECT_EQ(IdentifierOf(found.Get()), 299u);
    // Stream 999 was added last and sits in slot 200: it went to the end of the table and took
    // none of the emptied slots.
    ASSERT_EQ(sink->GetStreamSinkByIndex(200, found.Put()), S_OK);
    EXPECT_EQ(IdentifierOf(found.Get()), 999u);
}

// The out pointer of AddStreamSink is optional: the table keeps the new stream sink, and the host
// can fetch it later by its identifier.
TEST_F(MediaSink, AddWithoutOutPointer) {
    ASSERT_EQ(m_session.Sink()->AddStreamSink(5, nullptr, nullptr), S_OK);
    ComPtr<IMFStreamSink> found;
    ASSERT_EQ(m_session.Sink()->GetStreamSinkById(5, found.Put()), S_OK);
    EXPECT_EQ(IdentifierOf(found.Get()), 5u);
}

TEST_F(MediaSink, AttachesAndDetachesTheClock) {
    IMFMediaSink* sink = m_session.Sink();
    ComPtr<IMFPresentationClock> clock;
    EXPECT_EQ(sink->GetPresentationClock(clock.Put()), MF_E_NO_CLOCK);
    EXPECT_EQ(sink->GetPresentationClock(nullptr), E_INVALIDARG);
    AddPcmStream(1);
    ASSERT_EQ(m_session.SetTypes(), S_OK);
    ASSERT_EQ(m_session.AttachClock(), S_OK);
    ASSERT_EQ(sink->GetPresentationClock(clock.Put()), S_OK);
    EXPECT_EQ(clock.Get(), m_session.Clock());
    // Attached: the clock's changes reach the stream sinks.
    m_session.SetAnswerRequests(false);
    // With the session not answering requests, no sample follows the start, so the exact event
    // list can be compared: the start and a single request.
    ASSERT_EQ(m_session.StartClock(0), S_OK);
    EXPECT_EQ(PumpedEvents(1),
              (std::vector<MediaEventType>{MEStreamSinkStarted, MEStreamSinkRequestSample}));
    // Detached: they no longer do.
    ASSERT_EQ(sink->SetPresentationClock(nullptr), S_OK);
    EXPECT_EQ(sink->GetPresentationClock(clock.Put()), MF_E_NO_CLOCK);
    // Drops the events of the start, so that anything found after the stop could only have come
    // from the stop.
    m_session.ClearEvents();
    ASSERT_EQ(m_session.StopClock(), S_OK);
    EXPECT_TRUE(PumpedEvents(1).empty());
}

TEST_F(MediaSink, AfterShutdownEverythingButTheArgumentChecksIsRefused) {
    IMFFinalizableMediaSink* sink = m_session.Sink();
    // Stream 1 exists before the shutdown, so the refusals of RemoveStreamSink(1) and
    // GetStreamSinkById(1) below come from the shutdown and not from an unknown identifier.
    ASSERT_EQ(sink->AddStreamSink(1, nullptr, nullptr), S_OK);
    ASSERT_EQ(m_session.Shutdown(), S_OK);
    DWORD value = 0;
    ComPtr<IMFStreamSink> stream;
    ComPtr<IMFPresentationClock> clock;
    // Held as a plain pointer with its one initial reference, so that the count after the loop
    // shows whether a refused BeginFinalize kept a reference.
    auto* callback = new zrhost::CFunctionCallback(nullptr);
    // The calls are stored as functions and run one by one in the loop. They capture the locals
    // above by reference and so must not outlive this test.
    struct Row {
        const char* call;
        std::function<HRESULT()> run;
        HRESULT expected;
    };
    // Null arguments give E_INVALIDARG even now, so they are checked before the shutdown state.
    // GetStreamSinkByIndex answers MF_E_INVALIDINDEX instead of MF_E_SHUTDOWN, even for slot 0,
    // which was filled before.
    const Row rows[] = {
        {"GetCharacteristics", [&] { return sink->GetCharacteristics(&value); }, MF_E_SHUTDOWN},
        {"GetCharacteristics(null)", [&] { return sink->GetCharacteristics(nullptr); },
         E_INVALIDARG},
        {"AddStreamSink", [&] { return sink->AddStreamSink(2, nullptr, nullptr); }, MF_E_SHUTDOWN},
        {"RemoveStreamSink", [&] { return sink->RemoveStreamSink(1); }, MF_E_SHUTDOWN},
        {"GetStreamSinkCount", [&] { return sink->GetStreamSinkCount(&value); }, MF_E_SHUTDOWN},
        {"GetStreamSinkCount(null)", [&] { return sink->GetStreamSinkCount(nullptr); },
         E_INVALIDARG},
        {"GetStreamSinkByIndex", [&] { return sink->GetStreamSinkByIndex(0, stream.Put()); },
         MF_E_INVALIDINDEX},
        {"GetStreamSinkById", [&] { return sink->GetStreamSinkById(1, stream.Put()); },
         MF_E_SHUTDOWN},
        {"GetStreamSinkById(null)", [&] { return sink->GetStreamSinkById(1, nullptr); },
         E_INVALIDARG},
        {"SetPresentationClock", [&] { return sink->SetPresentationClock(nullptr); },
         MF_E_SHUTDOWN},
        {"GetPresentationClock", [&] { return sink->GetPresentationClock(clock.Put()); },
         MF_E_SHUTDOWN},
        {"BeginFinalize", [&] { return sink->BeginFinalize(callback, nullptr); }, MF_E_SHUTDOWN},
        {"BeginFinalize(null)", [&] { return sink->BeginFinalize(nullptr, nullptr); },
         E_INVALIDARG},
        {"EndFinalize(null)", [&] { return sink->EndFinalize(nullptr); }, E_INVALIDARG},
        {"Shutdown", [&] { return sink->Shutdown(); }, MF_E_SHUTDOWN},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.run(), row.expected) << row.call;
    }
    EXPECT_EQ(callback->RefCount(), 1u); // never queued
    callback->Release();
}

// COM compares objects by their IUnknown pointer, so a query for it must give the same pointer
// from each interface, even where the interface pointers themselves differ.
TEST_F(MediaSink, HasOneIdentityOnEveryFace) {
    ComPtr<IUnknown> identity;
    ASSERT_EQ(m_session.Sink()->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
    ComPtr<IMFClockStateSink> clockSink;
    ASSERT_EQ(m_session.Sink()->QueryInterface(IID_IMFClockStateSink, clockSink.PutVoid()), S_OK);
    ComPtr<IUnknown> throughClockSink;
    ASSERT_EQ(clockSink->QueryInterface(IID_IUnknown, throughClockSink.PutVoid()), S_OK);
    EXPECT_EQ(throughClockSink.Get(), identity.Get());
    ComPtr<IMFMediaSink> mediaSink;
    ASSERT_EQ(clockSink->QueryInterface(IID_IMFMediaSink, mediaSink.PutVoid()), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(mediaSink.Get()), identity.Get());
    ComPtr<IUnknown> other;
    // Stream sinks are objects of their own, so the media sink must not offer their interface, and
    // a refused query leaves the out pointer null.
    EXPECT_EQ(m_session.Sink()->QueryInterface(IID_IMFStreamSink, other.PutVoid()), E_NOINTERFACE);
    EXPECT_EQ(other.Get(), nullptr);
    EXPECT_EQ(m_session.Sink()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST(MediaSinkCreation, RefusesAggregationAndUnknownInterfaces) {
    const LONG before = BaseObject::GetObjectCount();
    ComPtr<IUnknown> object;
    auto* outer = new zrhost::CFunctionCallback(nullptr); // any IUnknown
    // IID_IUnknown is the one interface COM lets an aggregating caller ask for, so the refusal is
    // due to the outer object and not to the interface.
    EXPECT_EQ(CreateSinkInstance(outer, IID_IUnknown, object.PutVoid()), CLASS_E_NOAGGREGATION);
    outer->Release();
    EXPECT_EQ(object.Get(), nullptr);
    EXPECT_EQ(CreateSinkInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CreateSinkInstance(nullptr, IID_IMFStreamSink, object.PutVoid()), E_NOINTERFACE);
    // None of the refused creations, the one with the unsupported interface included, may leave an
    // object behind.
    EXPECT_EQ(BaseObject::GetObjectCount(), before);
}

TEST(MediaSinkLifetime, StreamSinksKeepTheMediaSinkAlive) {
    // Declared first and so destroyed last, after the pointers below have let go of their objects.
    zrhost::CPlatformScope platform;
    const LONG before = BaseObject::GetObjectCount();
    ComPtr<IMFMediaSink> sink;
    ASSERT_EQ(CreateSinkInstance(nullptr, IID_IMFMediaSink, sink.PutVoid()), S_OK);
    EXPECT_EQ(BaseObject::GetObjectCount(), before + 1);
    ComPtr<IMFStreamSink> stream;
    ASSERT_EQ(sink->AddStreamSink(3, nullptr, stream.Put()), S_OK);
    ComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(stream->GetMediaTypeHandler(handler.Put()), S_OK);
    // Only the handler is left after these two resets. The object count stays at one above the
    // start, so it must be holding the media sink through the stream sink.
    stream.Reset();
    sink.Reset();
    // The handler face alone holds everything.
    EXPECT_EQ(BaseObject::GetObjectCount(), before + 1);
    // Starts at 1 so that the expected 0 must have been written by the call.
    DWORD count = 1;
    EXPECT_EQ(handler->GetMediaTypeCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ComPtr<IMFStreamSink> back;
    ASSERT_EQ(handler->QueryInterface(IID_IMFStreamSink, back.PutVoid()), S_OK);
    ASSERT_EQ(back->GetMediaSink(sink.Put()), S_OK);
    ASSERT_EQ(sink->Shutdown(), S_OK);
    // The stream sink outlives the shutdown but no longer hands out its media sink.
    EXPECT_EQ(back->GetMediaSink(sink.Put()), MF_E_SHUTDOWN);
    sink.Reset();
    back.Reset();
    handler.Reset();
    EXPECT_EQ(BaseObject::GetObjectCount(), before);
}

TEST_F(MediaSink, BindsOnlyAWritableOutput) {
    // CreateMKVSink is called on the class itself. The cast is unchecked and holds only while the
    // session's sink is a CMFMkvSink in this process.
    auto* sink = static_cast<CMFMkvSink*>(m_session.Sink());
    ComPtr<IMFMediaSink> result;
    EXPECT_EQ(sink->CreateMKVSink(nullptr, result.Put()), E_INVALIDARG);
    struct Row {
        DWORD capabilities;
        HRESULT expected;
    };
    // Being writable decides alone: readable and seekable together are refused, and writable
    // without either is accepted.
    const Row rows[] = {
        {MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE, E_FAIL},
        {0, E_FAIL},
        // One that cannot seek is bound too, for the live form.
        {MFBYTESTREAM_IS_WRITABLE, S_OK},
        {MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE, S_OK},
        {MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE, S_OK},
    };
    for (const Row& row : rows) {
        ComPtr<CMemoryByteStream> stream;
        ASSERT_EQ(CMemoryByteStream::Create(stream.Put()), S_OK);
        stream->SetCapabilities(row.capabilities);
        EXPECT_EQ(sink->CreateMKVSink(stream.Get(), result.Put()), row.expected);
        // Bound: the sink holds one reference of its own.
        EXPECT_EQ(stream->GetRefCount(), SUCCEEDED(row.expected) ? 2u : 1u);
        if (SUCCEEDED(row.expected)) {
            // The out pointer receives the same sink that was called, not a new object, so one
            // sink is bound again and again in this loop.
            EXPECT_EQ(static_cast<IUnknown*>(result.Get()),
                      static_cast<IUnknown*>(m_session.Sink()));
        }
    }
    // The fixture's output was replaced by the last binding and let go.
    EXPECT_EQ(m_output->GetRefCount(), 1u);
    // A null out pointer is refused after the binding.
    ComPtr<CMemoryByteStream> last;
    ASSERT_EQ(CMemoryByteStream::Create(last.Put()), S_OK);
    // The call fails, yet the count of 2 shows that the sink has taken the stream: an E_POINTER
    // here does not mean that the output is unchanged.
    EXPECT_EQ(sink->CreateMKVSink(last.Get(), nullptr), E_POINTER);
    EXPECT_EQ(last->GetRefCount(), 2u);
    // Shutdown gives up the sink's reference to the output, leaving only the test's own.
    ASSERT_EQ(m_session.Shutdown(), S_OK);
    EXPECT_EQ(last->GetRefCount(), 1u);
}

} // namespace
} // namespace sinktest
