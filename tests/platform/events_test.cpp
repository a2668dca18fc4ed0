// The event queue stand-in: the behaviour of IMFMediaEventQueue that the sink and its hosts
// rely on (order, blocking and non-blocking GetEvent, BeginGetEvent on a work-queue thread,
// one outstanding request, shutdown).
#include "host/callback.h"
#include "host/comptr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using zrhost::CFunctionCallback;
using zrhost::ComPtr;
using zrhost::CPlatformScope;

ComPtr<IMFMediaEventQueue> NewQueue() {
    ComPtr<IMFMediaEventQueue> queue;
    EXPECT_EQ(MFCreateEventQueue(queue.Put()), S_OK);
    return queue;
}

MediaEventType TypeOf(IMFMediaEvent* event) {
    MediaEventType type = MEUnknown;
    EXPECT_EQ(event->GetType(&type), S_OK);
    return type;
}

// Completion of one BeginGetEvent, seen from the callback.
struct Completion {
    // Guards the fields below, which the callback writes on one thread while the test waits on
    // another.
    std::mutex mutex;
    std::condition_variable done;
    bool invoked = false;
    std::thread::id thread;
    // This and MEUnknown are starting values that a successful completion replaces, so a callback
    // that delivered nothing can be told apart.
    HRESULT endResult = E_FAIL;
    MediaEventType type = MEUnknown;
    // Kept without a reference and used only to compare identity; the test itself keeps the object
    // alive.
    IUnknown* state = nullptr;

    // Returns false if the callback has not run within 5 s. A callback that ran before the wait
    // began counts as well.
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, 5s, [this] { return invoked; });
    }
};

// Makes a callback that finishes the request and writes the outcome into completion. It captures
// bare pointers, so the queue and the completion must both live until it has run.
ComPtr<IMFAsyncCallback> EndGetEventInto(IMFMediaEventQueue* queue, Completion* completion) {
    return ComPtr<IMFAsyncCallback>::Attach(
        new CFunctionCallback([queue, completion](IMFAsyncResult* result) {
            ComPtr<IMFMediaEvent> event;
            // Called before the lock is taken, so the mutex is not held during a call into the
            // queue.
            HRESULT hr = queue->EndGetEvent(result, event.Put());
            std::lock_guard<std::mutex> lock(completion->mutex);
            completion->thread = std::this_thread::get_id();
            completion->endResult = hr;
            completion->state = result->GetStateNoAddRef();
            // There is no event when the request ends with an error such as a shutdown; type then
            // stays MEUnknown.
            if (event) {
                event->GetType(&completion->type);
            }
            completion->invoked = true;
            // Notifying under the lock keeps the waiter from returning, and destroying the
            // completion, before this call is done.
            completion->done.notify_all();
        }));
}

TEST(EventQueue, EventsComeOutInOrderWithTheirContents) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    ComPtr<IMFMediaEvent> event;
    // An empty queue answers at once with this flag; without it the call would block.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);

    PROPVARIANT number;
    PropVariantInit(&number);
    number.vt = VT_UI4;
    number.ulVal = 77;
    // A string value is copied: the caller's buffer may go away at once.
    std::u16string text = u"marker";
    PROPVARIANT string;
    PropVariantInit(&string);
    string.vt = VT_LPWSTR;
    // Points into the test's own string, so this PROPVARIANT must not be passed to
    // PropVariantClear, which would try to free that memory.
    string.pwszVal = &text[0];
    // A null value pointer becomes VT_EMPTY in the event, as the first expected row says.
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK, &number), S_OK);
    // Any GUID other than GUID_NULL would do as the extended type; this one shows that it is
    // carried through.
    ASSERT_EQ(queue->QueueEventParamVar(MEError, MF_MT_SUBTYPE, E_FAIL, &string), S_OK);
    // Six characters over six: the old buffer is overwritten in place, so an event that had kept
    // the pointer would now read XXXXXX.
    text.assign(u"XXXXXX");

    struct Expected {
        MediaEventType type;
        GUID extended;
        HRESULT status;
        VARTYPE vt;
    };
    const Expected expected[] = {{MEStreamSinkStarted, GUID_NULL, S_OK, VT_EMPTY},
                                 {MEStreamSinkMarker, GUID_NULL, S_OK, VT_UI4},
                                 {MEError, MF_MT_SUBTYPE, E_FAIL, VT_LPWSTR}};
    for (const Expected& e : expected) {
        ASSERT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), S_OK);
        EXPECT_EQ(TypeOf(event.Get()), e.type);
        GUID extended = GUID_NULL;
        EXPECT_EQ(event->GetExtendedType(&extended), S_OK);
        EXPECT_EQ(extended, e.extended);
        // Starts as S_FALSE, which no row expects, so the status has to come from the event.
        HRESULT status = S_FALSE;
        EXPECT_EQ(event->GetStatus(&status), S_OK);
        EXPECT_EQ(status, e.status);
        PROPVARIANT value;
        EXPECT_EQ(event->GetValue(&value), S_OK);
        EXPECT_EQ(value.vt, e.vt);
        if (e.vt == VT_UI4) {
            EXPECT_EQ(value.ulVal, 77u);
        }
        if (e.vt == VT_LPWSTR) {
            EXPECT_EQ(std::u16string(value.pwszVal), u"marker");
        }
        // GetValue gave the caller a copy of its own, so clearing it leaves the event intact.
        PropVariantClear(&value);
    }
    // Each event was handed out once, and the queue is empty again.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_NO_EVENTS_AVAILABLE);
    EXPECT_EQ(queue->Shutdown(), S_OK);
}

TEST(EventQueue, AnInterfaceValueIsHeldByTheEvent) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    // Created without a function, since it is never invoked; it serves as an object whose
    // references can be counted.
    auto* unknown = new CFunctionCallback(nullptr);
    ASSERT_EQ(queue->QueueEventParamUnk(MEStreamSinkMarker, GUID_NULL, S_OK, unknown), S_OK);
    // One reference for the test and one for the queued event.
    EXPECT_EQ(unknown->RefCount(), 2u);
    ComPtr<IMFMediaEvent> event;
    ASSERT_EQ(queue->GetEvent(0, event.Put()), S_OK);
    PROPVARIANT value;
    ASSERT_EQ(event->GetValue(&value), S_OK);
    EXPECT_EQ(value.vt, VT_UNKNOWN);
    EXPECT_EQ(value.punkVal, static_cast<IUnknown*>(unknown));
    // Drops the reference that came with the value. The event's own goes with the Reset below,
    // which brings the count back to 1.
    PropVariantClear(&value);
    event.Reset();
    EXPECT_EQ(unknown->RefCount(), 1u);
    unknown->Release();
}

TEST(EventQueue, BlockingGetEventWaitsForTheNextEvent) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    std::promise<void> waiting;
    // The future is declared after the queue, so it is destroyed first. The future of std::async
    // waits for its thread, which therefore cannot outlive the queue it uses.
    auto result = std::async(std::launch::async, [&] {
        waiting.set_value();
        ComPtr<IMFMediaEvent> event;
        HRESULT hr = queue->GetEvent(0, event.Put());
        return std::make_pair(hr,
                              event ? TypeOf(event.Get()) : static_cast<MediaEventType>(MEUnknown));
    });
    // Makes sure the thread is running before the 100 ms start to count.
    waiting.get_future().wait();
    EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout);
    // One waiter at a time: a second request is refused while the first blocks.
    ComPtr<IMFMediaEvent> other;
    // Refused even with the no-wait flag: the waiting reader is noticed before the empty queue.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, other.Put()), MF_E_MULTIPLE_SUBSCRIBERS);
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr), S_OK);
    // Blocks until the event queued above has woken the thread.
    auto [hr, type] = result.get();
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(type, static_cast<MediaEventType>(MEStreamSinkRequestSample));
    queue->Shutdown();
}

TEST(EventQueue, ShutdownWakesAWaiterAndRefusesEverything) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr), S_OK);
    ComPtr<IMFMediaEvent> event;
    // The event is already there, so this call returns without blocking although it may wait.
    ASSERT_EQ(queue->GetEvent(0, event.Put()), S_OK);
    // This waiter is released by an event and the next by the shutdown, so both ways out of a
    // blocking GetEvent are covered on one queue.
    auto blocked = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> next;
        return queue->GetEvent(0, next.Put());
    });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr), S_OK);
    EXPECT_EQ(blocked.get(), S_OK);

    auto waiter = std::async(std::launch::async, [&] {
        ComPtr<IMFMediaEvent> next;
        return queue->GetEvent(0, next.Put());
    });
    EXPECT_EQ(waiter.wait_for(100ms), std::future_status::timeout);
    // Queued events are dropped, the waiter learns of the shutdown.
    ASSERT_EQ(queue->Shutdown(), S_OK);
    EXPECT_EQ(waiter.get(), MF_E_SHUTDOWN);
    // After the shutdown this error takes the place of the one for an empty queue, so a polling
    // reader learns that nothing more will come.
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr),
              MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamUnk(MEStreamSinkStarted, GUID_NULL, S_OK, nullptr),
              MF_E_SHUTDOWN);
    Completion completion;
    ComPtr<IMFAsyncCallback> callback = EndGetEventInto(queue.Get(), &completion);
    // The request is refused right here, so the callback does not run and completion stays
    // untouched.
    EXPECT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), MF_E_SHUTDOWN);
    // A second shutdown is accepted without an error.
    EXPECT_EQ(queue->Shutdown(), S_OK);
}

TEST(EventQueue, BeginGetEventCompletesOnAWorkQueueThread) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    // Passed as the caller's state, so that the test can check its identity in the callback and
    // count its references at the end.
    auto* state = new CFunctionCallback(nullptr); // any IUnknown
    // Pending first, then completed by the event that arrives.
    {
        Completion completion;
        ComPtr<IMFAsyncCallback> callback = EndGetEventInto(queue.Get(), &completion);
        ASSERT_EQ(queue->BeginGetEvent(callback.Get(), state), S_OK);
        // Time for a callback that came too early to show itself, as no event has been queued yet.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(completion.invoked);
        Completion unused;
        ComPtr<IMFAsyncCallback> second = EndGetEventInto(queue.Get(), &unused);
        // Three ways to ask again while a request is pending. The same callback with the same
        // state is a success code that says it is already under way, the same callback with
        // another state is an error, and another callback counts as a second subscriber.
        EXPECT_EQ(queue->BeginGetEvent(callback.Get(), state), MF_S_MULTIPLE_BEGIN);
        EXPECT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), MF_E_MULTIPLE_BEGIN);
        EXPECT_EQ(queue->BeginGetEvent(second.Get(), nullptr), MF_E_MULTIPLE_SUBSCRIBERS);
        ComPtr<IMFMediaEvent> event;
        // A pending asynchronous request shuts out the synchronous call too.
        EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()), MF_E_MULTIPLE_SUBSCRIBERS);
        ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr), S_OK);
        // The fields below are read without the mutex, which is sound only after this wait has
        // seen the callback finish writing.
        ASSERT_TRUE(completion.Wait());
        EXPECT_NE(completion.thread, std::this_thread::get_id());
        EXPECT_EQ(completion.endResult, S_OK);
        EXPECT_EQ(completion.type, static_cast<MediaEventType>(MEStreamSinkPaused));
        // The state given to BeginGetEvent comes back through the result as the same pointer.
        EXPECT_EQ(completion.state, static_cast<IUnknown*>(state));
    }
    // With an event already queued, the callback still runs elsewhere.
    {
        ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkStopped, GUID_NULL, S_OK, nullptr), S_OK);
        Completion completion;
        ComPtr<IMFAsyncCallback> callback = EndGetEventInto(queue.Get(), &completion);
        // The event is waiting already, yet the callback must not run inside this call; the thread
        // check below confirms it.
        ASSERT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), S_OK);
        ASSERT_TRUE(completion.Wait());
        EXPECT_NE(completion.thread, std::this_thread::get_id());
        EXPECT_EQ(completion.type, static_cast<MediaEventType>(MEStreamSinkStopped));
    }
    // A pending request is completed by the shutdown, with its status.
    {
        Completion completion;
        ComPtr<IMFAsyncCallback> callback = EndGetEventInto(queue.Get(), &completion);
        ASSERT_EQ(queue->BeginGetEvent(callback.Get(), nullptr), S_OK);
        // Ends the queue for good, so this case has to be the last of the three.
        ASSERT_EQ(queue->Shutdown(), S_OK);
        ASSERT_TRUE(completion.Wait());
        EXPECT_EQ(completion.endResult, MF_E_SHUTDOWN);
    }
    // The queue gives back every reference it took for the requests.
    for (int i = 0; i < 200 && state->RefCount() != 1; ++i) {
        // The callback signals before its result is released, so the last reference may go a
        // little later; 200 rounds of 5 ms allow it 1 s.
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(state->RefCount(), 1u);
    state->Release();
}

TEST(EventQueue, ArgumentsAreChecked) {
    CPlatformScope platform;
    ComPtr<IMFMediaEventQueue> queue = NewQueue();
    EXPECT_EQ(queue->GetEvent(0, nullptr), E_POINTER);
    // A missing callback is an invalid argument, whereas the other null pointers in this test give
    // E_POINTER.
    EXPECT_EQ(queue->BeginGetEvent(nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(queue->QueueEvent(nullptr), E_POINTER);
    ComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->EndGetEvent(nullptr, event.Put()), E_POINTER);
    EXPECT_EQ(MFCreateEventQueue(nullptr), E_POINTER);
    // An event made elsewhere can be queued as it is.
    ASSERT_EQ(MFCreateMediaEvent(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr, event.Put()), S_OK);
    EXPECT_EQ(queue->QueueEvent(event.Get()), S_OK);
    ComPtr<IMFMediaEvent> out;
    EXPECT_EQ(queue->GetEvent(0, out.Put()), S_OK);
    // The same pointer comes out, so the queue passes on the event object itself and not a copy.
    EXPECT_EQ(out.Get(), event.Get());
    queue->Shutdown();
}

} // namespace
