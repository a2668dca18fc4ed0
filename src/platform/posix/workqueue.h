// The work queues behind MFPutWorkItem and MFInvokeCallback on Linux, for use by the other
// stand-in services (event queues, clocks): each queue runs its items in order on a thread
// of its own, never on the caller's.
#pragma once

#include "platform/platform.h"

#include <functional>

namespace posix_platform {

// Queues `work` on the Media Foundation work queue `queue` (MFASYNC_CALLBACK_QUEUE_*).
// The long-function queue has its own thread; every other platform queue is served by the
// standard queue's thread. Returns MF_E_SHUTDOWN when the platform is not started (no
// MFStartup, or after the last MFShutdown), E_INVALIDARG for a queue that does not exist.
HRESULT RunOnWorkQueue(DWORD queue, std::function<void()> work);

// MFStartup and MFShutdown: the first start creates the queue threads; the last stop runs
// every item still queued (and whatever those items queue), then ends the threads.
// Stopping from a queue thread is refused with E_UNEXPECTED (it would wait for itself).
HRESULT StartWorkQueues();
HRESULT StopWorkQueues();

// True on a thread of one of the work queues.
bool IsWorkQueueThread();

} // namespace posix_platform
