/*
 * Checks the work queues and asynchronous results of the platform layer: which thread runs an
 * item, how startups and shutdowns nest and drain, and which references are held meanwhile. Items
 * go in through MFPutWorkItem, RunOnWorkQueue or MFInvokeCallback, and a CRecordingCallback or a
 * promise carries the outcome back to the test thread. Thread ids tell the queues apart, as each
 * queue is expected to keep to one thread. Queueing needs a started platform, while creating a
 * result does not.
 */
#include "async_helpers.h"
#include "platform/posix/workqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

using namespace std::chrono_literals;

// The thread that serves `queue` (found by running an item there).
std::thread::id ThreadOfQueue(DWORD queue) {
    // Shared ownership keeps the promise alive until the item has finished with it, even if the
    // caller wakes inside set_value and returns first.
    auto promise = std::make_shared<std::promise<std::thread::id>>();
    std::future<std::thread::id> future = promise->get_future();
    EXPECT_EQ(posix_platform::RunOnWorkQueue(queue,
                                             [promise] {
                                                 EXPECT_TRUE(posix_platform::IsWorkQueueThread());
                                                 promise->set_value(std::this_thread::get_id());
                                             }),
              S_OK);
    return future.get();
}

TEST(WorkItems, RunOnQueueThreadsWithTheirState) {
    CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    EXPECT_FALSE(posix_platform::IsWorkQueueThread());
    // These ids are the reference for the checks below: an item that reports one of them ran on
    // that queue.
    const std::thread::id standard = ThreadOfQueue(MFASYNC_CALLBACK_QUEUE_STANDARD);
    const std::thread::id longFunction = ThreadOfQueue(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION);
    EXPECT_NE(standard, std::this_thread::get_id());
    EXPECT_NE(longFunction, std::this_thread::get_id());
    EXPECT_NE(standard, longFunction);

    for (DWORD queue : {MFASYNC_CALLBACK_QUEUE_STANDARD, MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION}) {
        // The callback's own parameters name the standard queue, so the long-function round would
        // land on the wrong thread if they were followed.
        CRecordingCallback* callback = new CRecordingCallback();
        CRecordingCallback* state = new CRecordingCallback(); // any IUnknown will do
        ASSERT_EQ(MFPutWorkItem(queue, callback, state), S_OK);
        const auto calls = callback->WaitFor(1);
        ASSERT_EQ(calls.size(), 1u);
        // The queue named in the call, not the callback's own parameters, decides.
        EXPECT_EQ(calls[0].thread,
                  queue == MFASYNC_CALLBACK_QUEUE_STANDARD ? standard : longFunction);
        EXPECT_EQ(calls[0].status, S_OK);
        EXPECT_EQ(calls[0].state, static_cast<IUnknown*>(state));
        // Every reference taken for the item is given back once it has run.
        for (int i = 0; i < 200 && (callback->RefCount() != 1 || state->RefCount() != 1); ++i) {
            // The call is recorded before the queue drops its references, so WaitFor can return
            // while they are still held. Polling allows up to 200 × 5 ms, about one second.
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(callback->RefCount(), 1);
        EXPECT_EQ(state->RefCount(), 1);
        callback->Release();
        state->Release();
    }
    CRecordingCallback* callback = new CRecordingCallback();
    // An unknown queue and a null callback are both refused, and a refused item leaves no
    // reference behind.
    EXPECT_EQ(MFPutWorkItem(0x1234, callback, nullptr), E_INVALIDARG);
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(callback->RefCount(), 1);
    callback->Release();
}

TEST(WorkItems, QueuesDoNotBlockEachOther) {
    CPlatformScope platform;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the long-function thread until release is set; the lambda holds its own copy of the
    // shared future.
    ASSERT_EQ(posix_platform::RunOnWorkQueue(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION,
                                             [released] { released.wait(); }),
              S_OK);
    CRecordingCallback* callback = new CRecordingCallback();
    ASSERT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, nullptr), S_OK);
    // The other item is still blocked here. If the queues shared a thread, this wait would run
    // into its ten-second limit and return no calls.
    EXPECT_EQ(callback->WaitFor(1).size(), 1u);
    // Has to come before platform goes out of scope, because its shutdown waits for the blocked
    // item to end.
    release.set_value();
    callback->Release();
}

TEST(WorkItems, RefusedWhenThePlatformIsNotStarted) {
    CRecordingCallback* callback = new CRecordingCallback();
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, nullptr), MF_E_SHUTDOWN);
    {
        CPlatformScope outer;
        {
            // Two startups are open here and one remains after this block, which is why the next
            // item is accepted.
            CPlatformScope inner; // startups nest: the inner shutdown keeps the queues
        }
        EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, nullptr), S_OK);
        EXPECT_EQ(callback->WaitFor(1).size(), 1u);
    }
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, callback, nullptr),
              MF_E_SHUTDOWN);
    // One reference left: the two refusals took none, and the item that ran gave its own back
    // before the shutdown returned.
    EXPECT_EQ(callback->RefCount(), 1);
    callback->Release();
}

// The last MFShutdown runs everything queued before it, and what those items queue.
TEST(WorkItems, ShutdownDrainsEveryQueuedItem) {
    std::atomic<int> ran{0};
    {
        // The inner scope makes the shutdown finish before ran is read below.
        CPlatformScope platform;
        for (int i = 0; i < 20; ++i) {
            // Even i use the standard queue and odd i the long-function queue, ten items each. The
            // chained items all go to the standard queue, so half of them land behind their own
            // parent's queue.
            const DWORD queue =
                i % 2 == 0 ? MFASYNC_CALLBACK_QUEUE_STANDARD : MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION;
            ASSERT_EQ(posix_platform::RunOnWorkQueue(
                          queue,
                          [&ran] {
                              // Slows the items down so that many are still waiting when the
                              // shutdown begins.
                              std::this_thread::sleep_for(2ms);
                              ++ran;
                              // Chained work onto the other queue.
                              EXPECT_EQ(posix_platform::RunOnWorkQueue(
                                            MFASYNC_CALLBACK_QUEUE_STANDARD, [&ran] { ++ran; }),
                                        S_OK);
                          }),
                      S_OK);
        }
    }
    // Each of the 20 items adds one itself and one through its chained item: 20 + 20 = 40.
    EXPECT_EQ(ran.load(), 40);
}

TEST(WorkItems, ShutdownFromAQueueThreadIsRefused) {
    CPlatformScope platform;
    std::promise<HRESULT> result;
    // A shutdown drains the queues, and a queue thread cannot wait for the item it is itself
    // running. The refusal leaves the platform started, so the scope's own shutdown still has its
    // startup to balance.
    ASSERT_EQ(posix_platform::RunOnWorkQueue(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                             [&result] { result.set_value(MFShutdown()); }),
              S_OK);
    EXPECT_EQ(result.get_future().get(), E_UNEXPECTED);
}

TEST(AsyncResult, HoldsObjectStateAndStatus) {
    CRecordingCallback* callback = new CRecordingCallback();
    CRecordingCallback* object = new CRecordingCallback();
    IMFAsyncResult* result = nullptr;
    ASSERT_EQ(MFCreateAsyncResult(object, callback, nullptr, &result), S_OK);
    // One reference belongs to the creator and one to the result.
    EXPECT_EQ(object->RefCount(), 2);
    EXPECT_EQ(callback->RefCount(), 2);
    EXPECT_EQ(result->GetStatus(), S_OK);
    EXPECT_EQ(result->SetStatus(E_ABORT), S_OK);
    EXPECT_EQ(result->GetStatus(), E_ABORT);

    IUnknown* got = nullptr;
    EXPECT_EQ(result->GetObject(&got), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(object));
    got->Release();
    // got still holds the pointer from GetObject, so the null check after this call shows that the
    // failure cleared it.
    EXPECT_EQ(result->GetState(&got), E_POINTER); // no state was given
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(result->GetStateNoAddRef(), nullptr);
    EXPECT_EQ(result->GetObject(nullptr), E_POINTER);

    IMFAsyncResult* bare = nullptr;
    // Here the callback object serves merely as the state; the result has neither object nor
    // callback.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, nullptr, callback, &bare), S_OK);
    EXPECT_EQ(bare->GetObject(&got), E_POINTER);
    EXPECT_EQ(bare->GetState(&got), S_OK);
    EXPECT_EQ(got, static_cast<IUnknown*>(callback));
    got->Release();
    EXPECT_EQ(MFInvokeCallback(bare), E_INVALIDARG); // nothing to invoke
    bare->Release();

    result->Release();
    // The last Release of the result gives back both the object and the callback.
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_EQ(callback->RefCount(), 1);
    object->Release();
    callback->Release();
    EXPECT_EQ(MFCreateAsyncResult(nullptr, nullptr, nullptr, nullptr), E_POINTER);
}

// MFInvokeCallback runs the callback on the queue its GetParameters names, with the status
// set on the result.
TEST(AsyncResult, InvokeCallbackUsesTheCallbacksQueue) {
    CPlatformScope platform;
    const std::thread::id standard = ThreadOfQueue(MFASYNC_CALLBACK_QUEUE_STANDARD);
    const std::thread::id longFunction = ThreadOfQueue(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION);
    struct Case {
        DWORD queue;
        bool parameters;
        std::thread::id expected;
    };
    // The third case names the long-function queue but does not implement GetParameters, so the
    // name is never seen and the standard queue is expected.
    const Case cases[] = {
        {MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, true, longFunction},
        {MFASYNC_CALLBACK_QUEUE_STANDARD, true, standard},
        {MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, false, standard}, // E_NOTIMPL: the defaults
    };
    for (const Case& c : cases) {
        CRecordingCallback* callback = new CRecordingCallback(c.queue, c.parameters);
        IMFAsyncResult* result = nullptr;
        ASSERT_EQ(MFCreateAsyncResult(nullptr, callback, nullptr, &result), S_OK);
        // A status other than the initial S_OK shows that Invoke receives the value set here.
        result->SetStatus(MF_E_SHUTDOWN);
        ASSERT_EQ(MFInvokeCallback(result), S_OK);
        result->Release(); // the queued invocation keeps its own reference
        const auto calls = callback->WaitFor(1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].thread, c.expected);
        EXPECT_EQ(calls[0].status, MF_E_SHUTDOWN);
        callback->Release();
    }
    EXPECT_EQ(MFInvokeCallback(nullptr), E_POINTER);
}

} // namespace

namespace {

// A start that arrives while the last shutdown is still draining keeps the queues alive; the
// shutdown returns without stopping them.
TEST(WorkItems, StartDuringTheLastShutdownKeepsTheQueues) {
    // Called directly rather than through CPlatformScope, because the matching shutdown has to run
    // on another thread at a chosen moment.
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> running;
    ASSERT_EQ(posix_platform::RunOnWorkQueue(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION,
                                             [released, &running] {
                                                 running.set_value();
                                                 released.wait();
                                             }),
              S_OK);
    // Makes sure the blocking item has started, so the shutdown below is certain to find work in
    // progress.
    running.get_future().wait();
    // MFShutdown blocks while it drains, so it gets its own thread and this one stays free to
    // start the platform again.
    auto shutdown = std::async(std::launch::async, [] { return MFShutdown(); });
    EXPECT_EQ(shutdown.wait_for(50ms), std::future_status::timeout); // draining
    // Must come before release is set; otherwise the drain could finish first and stop the queues.
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    release.set_value();
    EXPECT_EQ(shutdown.get(), S_OK);

    CRecordingCallback* callback = new CRecordingCallback();
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, nullptr), S_OK);
    EXPECT_EQ(callback->WaitFor(1).size(), 1u);
    // Balances the second startup. No startup is open after it, so the next item is refused.
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_STANDARD, callback, nullptr), MF_E_SHUTDOWN);
    callback->Release();
}

} // namespace
