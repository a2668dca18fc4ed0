#include "platform/posix/workqueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace posix_platform {
namespace {

thread_local bool t_onWorkQueue = false;

// Both queues share one mutex, so that shutdown can tell when all of them are idle at
// once: an item on one queue may put more work on the other.
class CWorkQueues {
public:
    enum Index { Standard = 0, LongFunction = 1, Count = 2 };

    HRESULT Startup() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A previous shutdown may be ending its threads on another thread. (While it only
        // drains, the threads are still there and this start simply keeps them.)
        m_idle.wait(lock, [this] { return !m_joining; });
        if (m_stopping) {
            m_idle.notify_all(); // the draining shutdown gives up and leaves the queues
        }
        if (m_startups == 0 && !m_running) {
            m_running = true;
            int started = 0;
            try {
                for (; started < Count; ++started) {
                    m_queues[started].thread = std::thread([this, started] { Run(started); });
                }
            } catch (const std::exception&) {
                // No thread to be had: undo, so that the platform stays not started.
                m_running = false;
                for (Queue& q : m_queues) {
                    q.wake.notify_all();
                }
                lock.unlock();
                for (int i = 0; i < started; ++i) {
                    m_queues[i].thread.join();
                }
                return E_OUTOFMEMORY;
            }
        }
        ++m_startups;
        return S_OK;
    }

    // The last shutdown runs every queued item, including items queued meanwhile, then
    // stops the threads; nothing queued before it returns is lost. A start that arrives
    // while it drains keeps the queues running.
    HRESULT Shutdown() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_startups == 0) {
            return S_OK;
        }
        if (m_startups == 1 && t_onWorkQueue) {
            return E_UNEXPECTED; // a queue thread cannot wait for itself to finish
        }
        if (--m_startups > 0) {
            return S_OK;
        }
        if (m_stopping) {
            // Another last shutdown is draining (a start came and went meanwhile): it does
            // the work; return once it has.
            m_idle.wait(lock, [this] { return !m_stopping && !m_joining; });
            return S_OK;
        }
        m_stopping = true;
        m_idle.wait(lock, [this] { return AllIdle() || m_startups > 0; });
        m_stopping = false;
        m_idle.notify_all();
        if (m_startups > 0) {
            return S_OK;
        }
        m_running = false;
        m_joining = true;
        for (Queue& q : m_queues) {
            q.wake.notify_all();
        }
        std::thread threads[Count];
        for (int i = 0; i < Count; ++i) {
            threads[i] = std::move(m_queues[i].thread);
        }
        lock.unlock();
        for (std::thread& t : threads) {
            t.join();
        }
        lock.lock();
        m_joining = false;
        m_idle.notify_all();
        return S_OK;
    }

    HRESULT Put(DWORD queue, std::function<void()> work) {
        int index;
        switch (queue) {
        case MFASYNC_CALLBACK_QUEUE_UNDEFINED:
        case MFASYNC_CALLBACK_QUEUE_STANDARD:
        case MFASYNC_CALLBACK_QUEUE_RT:
        case MFASYNC_CALLBACK_QUEUE_IO:
        case MFASYNC_CALLBACK_QUEUE_TIMER:
        case MFASYNC_CALLBACK_QUEUE_MULTITHREADED:
            index = Standard;
            break;
        case MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION:
            index = LongFunction;
            break;
        default:
            return E_INVALIDARG;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_running) {
            return MF_E_SHUTDOWN;
        }
        try {
            m_queues[index].items.push_back(std::move(work));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        m_queues[index].wake.notify_one();
        return S_OK;
    }

private:
    struct Queue {
        std::deque<std::function<void()>> items;
        std::condition_variable wake;
        std::thread thread;
        bool busy = false;
    };

    bool AllIdle() const {
        for (const Queue& q : m_queues) {
            if (q.busy || !q.items.empty()) {
                return false;
            }
        }
        return true;
    }

    void Run(int index) {
        t_onWorkQueue = true;
        Queue& q = m_queues[index];
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            q.wake.wait(lock, [&] { return !q.items.empty() || !m_running; });
            if (q.items.empty()) {
                return; // stopped, and shutdown has seen every queue empty
            }
            std::function<void()> work = std::move(q.items.front());
            q.items.pop_front();
            q.busy = true;
            lock.unlock();
            work();
            work = nullptr; // release what the item holds before reporting idle
            lock.lock();
            q.busy = false;
            if (m_stopping) {
                m_idle.notify_all();
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_idle;
    Queue m_queues[Count];
    int m_startups = 0;
    bool m_running = false;
    bool m_stopping = false; // the last shutdown is draining the queues
    bool m_joining = false;  // the last shutdown is ending the threads
};

// Never destroyed: threads still running at process exit must not find it gone.
CWorkQueues& Queues() {
    static CWorkQueues* queues = new CWorkQueues();
    return *queues;
}

} // namespace

HRESULT RunOnWorkQueue(DWORD queue, std::function<void()> work) {
    if (!work) {
        return E_INVALIDARG;
    }
    return Queues().Put(queue, std::move(work));
}

bool IsWorkQueueThread() {
    return t_onWorkQueue;
}

HRESULT StartWorkQueues() {
    return Queues().Startup();
}

HRESULT StopWorkQueues() {
    return Queues().Shutdown();
}

} // namespace posix_platform
