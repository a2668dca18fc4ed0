// The trace file output: every module of the process that carries the trace log finds one
// context through a named shared-memory block; lines gather in the context's pending text,
// and a timer writes them to the file twice a second, outside the context's lock.
#include "support/tracefile.h"

#include "support/buffer.h"
#include "support/lock.h"
#include "support/trace.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

// The built-in trace file; on Linux the same file name in the temporary folder.
#ifdef _WIN32
const WCHAR kDefaultPath[] = L"c:\\VELTTrace.txt";
#else
const WCHAR kDefaultPath[] = u"/tmp/VELTTrace.txt";
#endif
// An empty first character means no path is set yet. SetTraceFilePath and the redirect in
// OpenTraceFile write here too.
WCHAR g_tracePath[MAX_PATH] = {};

const WCHAR* TracePath() {
    if (g_tracePath[0] == 0) {
        std::memcpy(g_tracePath, kDefaultPath, sizeof(kDefaultPath));
    }
    return g_tracePath;
}

// Built in process-heap memory so that the last module to detach can free it, even if another
// module made it. The lock covers pending and the timer fields; refCount changes between LockBlock
// and UnlockBlock.
struct CTraceContext {
    COwnerLock lock;
    CHeapBuffer* pending = nullptr; // created on first use
    CStopwatch sinceWrite;
    LONG refCount = 0;
    HANDLE timerQueue = nullptr;
    HANDLE timer = nullptr;
    // The Identity of the module that installed the timer. It is only compared, never
    // dereferenced; that module must end the timer because the callback is its own code.
    const void* timerOwner = nullptr;
    // The number of FlushCallback calls now running; ReleaseContext waits for it to fall to 0.
    volatile LONG callbackGuard = 0;
    bool fixupAllowed = true;
};

// The shared block: the process's context and a spin counter that guards the block.
struct SharedBlock {
    // A new mapping is zero-filled, so the block starts with no context and a free spin counter
    // without any set-up.
    CTraceContext* context;
    volatile LONG spin;
};

// The thread that raises spin from 0 to 1 holds the block; others take their increment back and
// sleep. A limit of 0 waits for as long as it takes.
void LockBlock(SharedBlock* block, DWORD limitMs) {
    const DWORD start = GetTickCount();
    while (InterlockedIncrement(&block->spin) > 1) {
        InterlockedDecrement(&block->spin);
        // The unsigned difference stays right when the tick count wraps around.
        if (limitMs != 0 && GetTickCount() - start > limitMs) {
            // The count is raised even so, because the caller's UnlockBlock will lower it again.
            InterlockedIncrement(&block->spin); // give up waiting: go on as if held
            return;
        }
        Sleep(10);
    }
}

void UnlockBlock(SharedBlock* block) {
    InterlockedDecrement(&block->spin);
}

// Opens the file, fixing the path up once when it names a folder or cannot be created; false
// when the text is to be dropped.
HANDLE OpenTraceFile(CTraceContext* context) {
    const DWORD start = GetTickCount();
    for (;;) {
        // OPEN_ALWAYS keeps an existing file's content. Others may read the file meanwhile, but a
        // second writer gets a sharing violation and retries below.
        HANDLE file = CreateFileW(TracePath(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            return file;
        }
        const DWORD error = GetLastError();
        // Waits up to a second for another user of the file; after that the next test returns
        // failure, as the error is not ERROR_ACCESS_DENIED.
        if ((error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) &&
            GetTickCount() - start < 1000) {
            Sleep(1);
            continue;
        }
        if (error != ERROR_ACCESS_DENIED || !context->fixupAllowed) {
            return INVALID_HANDLE_VALUE;
        }
        const DWORD attributes = GetFileAttributesW(TracePath());
        const bool isFolder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Goes on if the path is a folder already, or if nothing is there and a folder can be
        // made. An existing file that denies access ends the attempt.
        if (!isFolder &&
            (attributes != INVALID_FILE_ATTRIBUTES || !CreateDirectoryW(TracePath(), nullptr))) {
            return INVALID_HANDLE_VALUE;
        }
        // The file goes into that folder under its own name: folder + name + extension.
        std::basic_string<WCHAR> path = TracePath();
        size_t slash = std::basic_string<WCHAR>::npos;
        // Finds the last separator of either kind: "/tmp/VELTTrace.txt" gives the name
        // "VELTTrace.txt" and the new path "/tmp/VELTTrace.txt/VELTTrace.txt".
        for (size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '\\' || path[i] == '/') {
                slash = i;
            }
        }
        const std::basic_string<WCHAR> name =
            slash == std::basic_string<WCHAR>::npos ? path : path.substr(slash + 1);
        const WCHAR separator = slash == std::basic_string<WCHAR>::npos ? WCHAR('/') : path[slash];
        const std::basic_string<WCHAR> redirected = path + separator + name;
        // Cleared before the length check, so a path that proves too long is not tried again
        // either.
        context->fixupAllowed = false;
        if (redirected.size() >= MAX_PATH) {
            return INVALID_HANDLE_VALUE;
        }
        // The extra character is the terminating zero; the loop then opens the new path.
        std::memcpy(g_tracePath, redirected.c_str(), (redirected.size() + 1) * sizeof(WCHAR));
    }
}

void WriteToFile(CTraceContext* context, const CBaseBuffer& text) {
    HANDLE file = OpenTraceFile(context);
    if (file == INVALID_HANDLE_VALUE) {
        return; // the text is dropped
    }
    DWORD high = 0;
    // The byte order mark goes only into a new or empty file.
    if (GetFileSize(file, &high) == 0 && high == 0) {
        static const BYTE kBom[] = {0xEF, 0xBB, 0xBF};
        DWORD written = 0;
        WriteFile(file, kBom, sizeof(kBom), &written, nullptr);
    }
    // A file opens at position 0, so without this the text would overwrite the earlier lines.
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, text.GetBuffer(), static_cast<DWORD>(text.GetLength()), &written, nullptr);
    CloseHandle(file);
}

// Takes the pending text out under the lock and writes it outside.
void Flush(CTraceContext* context, bool always) {
    // Must be a CHeapBuffer: Swap refuses a buffer from another heap. The swap moves no text, so
    // writers are held up only briefly, and they go on with the empty buffer.
    CHeapBuffer local;
    context->lock.Lock();
    const bool due = context->pending != nullptr && context->pending->GetLength() > 0 &&
                     (always || context->sinceWrite.Elapsed() > 50);
    if (due) {
        local.Swap(context->pending);
    }
    context->lock.Unlock();
    if (due) {
        WriteToFile(context, local);
        local.Free();
        context->sinceWrite.Restart();
    }
}

void WINAPI FlushCallback(PVOID parameter, BOOLEAN) {
    auto* context = static_cast<CTraceContext*>(parameter);
    // Overlapping callbacks skip: one flush at a time.
    if (InterlockedIncrement(&context->callbackGuard) == 1) {
        Flush(context, false);
    }
    // Skipped callbacks lower the count too, since each one raised it.
    InterlockedDecrement(&context->callbackGuard);
}

class CTraceModule {
public:
    ~CTraceModule() { Detach(); }

    // The process's context, attached on first use; null when it cannot be had.
    CTraceContext* Attach() {
        // Guards m_mapping and m_context. The early return below means a module takes one
        // reference, however many lines it writes.
        CLockGuard guard(&m_lock);
        if (m_context != nullptr) {
            return m_context;
        }
        if (m_mapping == nullptr) {
            char name[MAX_PATH + 32];
            // The process id keeps processes apart, and the path keeps apart modules that trace to
            // different files. Process id 4660 with the default Windows path gives
            // "00001234.322.c:/VELTTrace.txt".
            std::snprintf(name, sizeof(name), "%08X.%d.",
                          static_cast<unsigned>(GetCurrentProcessId()), 322);
            std::basic_string<WCHAR> wide;
            for (const char* p = name; *p != 0; ++p) {
                wide.push_back(static_cast<WCHAR>(*p));
            }
            for (const WCHAR* p = TracePath(); *p != 0; ++p) {
                // A backslash separates namespaces in kernel object names, so it cannot stand in
                // this one.
                wide.push_back(*p == '\\' ? WCHAR('/') : *p);
            }
            // Opens the existing block if another module has already created one under this name.
            m_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           sizeof(SharedBlock), wide.c_str());
            if (m_mapping == nullptr) {
                return nullptr;
            }
        }
        auto* block = static_cast<SharedBlock*>(
            MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedBlock)));
        // The mapping handle is kept, so the next call only has to try the view again.
        if (block == nullptr) {
            return nullptr;
        }
        LockBlock(block, 0);
        if (block->context == nullptr) {
            void* memory = HeapAlloc(GetProcessHeap(), 0, sizeof(CTraceContext));
            if (memory != nullptr) {
                auto* context = new (memory) CTraceContext();
                context->sinceWrite.Start(nullptr, 0);
                block->context = context;
            }
        }
        if (block->context != nullptr) {
            InterlockedIncrement(&block->context->refCount);
            m_context = block->context;
        }
        UnlockBlock(block);
        // The view is no longer needed once m_context holds the pointer; the open mapping handle
        // keeps the block and its content alive.
        UnmapViewOfFile(block);
        if (m_context == nullptr) {
            CloseHandle(m_mapping);
            m_mapping = nullptr;
        }
        return m_context;
    }

    const void* Identity() const { return this; }

    void Detach() {
        CLockGuard guard(&m_lock);
        if (m_mapping == nullptr) {
            return;
        }
        auto* block = static_cast<SharedBlock*>(
            MapViewOfFile(m_mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(SharedBlock)));
        if (block != nullptr) {
            LockBlock(block, 1000);
            CTraceContext* context = block->context;
            // Gives up a reference only if this module's Attach took one from this same context.
            if (context != nullptr && m_context == context) {
                const bool last = InterlockedDecrement(&context->refCount) == 0;
                // Runs for each detaching module, not just the last, so that a module's timer ends
                // before its code goes away.
                ReleaseContext(context);
                if (last) {
                    // Writes text that ReleaseContext left behind when it could not get the lock.
                    Flush(context, true);
                    // The context was built with placement new, so it is destroyed by hand before
                    // its memory is released.
                    context->~CTraceContext();
                    HeapFree(GetProcessHeap(), 0, context);
                    // Cleared so that a later Attach that finds this block builds a new context
                    // instead of using the freed one.
                    block->context = nullptr;
                }
            }
            UnlockBlock(block);
            UnmapViewOfFile(block);
        }
        m_context = nullptr;
        CloseHandle(m_mapping);
        m_mapping = nullptr;
    }

private:
    // Writes what is pending and, when this module made the flush timer, ends it.
    void ReleaseContext(CTraceContext* context) {
        bool held = false;
        // Up to 11 tries with 100 ms after each failure, about 1.1 seconds, so that teardown does
        // not hang on a lock that is never released.
        for (int i = 0; i <= 10 && !held; ++i) {
            held = context->lock.TryLock();
            if (!held) {
                Sleep(100);
            }
        }
        if (!held) {
            return;
        }
        if (context->pending != nullptr) {
            WriteToFile(context, *context->pending);
            delete context->pending;
            context->pending = nullptr;
        }
        const bool ownsTimer = context->timerOwner == Identity();
        HANDLE queue = context->timerQueue;
        HANDLE timer = context->timer;
        // Cleared under the lock, so the next TraceFileAppend from a remaining module finds no
        // queue and starts a timer of its own.
        if (ownsTimer) {
            context->timerQueue = nullptr;
            context->timer = nullptr;
            context->timerOwner = nullptr;
        }
        // Must come before the timer is deleted: INVALID_HANDLE_VALUE makes the deletion wait for
        // running callbacks, and Flush in such a callback needs this lock.
        context->lock.Unlock();
        if (ownsTimer && queue != nullptr) {
            DeleteTimerQueueTimer(queue, timer, INVALID_HANDLE_VALUE);
            DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
            const DWORD start = GetTickCount();
            // Exchanging 0 for 0 changes nothing and serves as an atomic read.
            while (InterlockedCompareExchange(&context->callbackGuard, 0, 0) > 0 &&
                   GetTickCount() - start < 1000) {
                Sleep(10);
            }
        }
    }

    CLock m_lock;
    HANDLE m_mapping = nullptr;
    CTraceContext* m_context = nullptr;
};

CTraceModule& Module() {
    static CTraceModule module;
    return module;
}

// Appends with every line ending made a carriage return and line feed pair.
HRESULT AppendLines(CHeapBuffer* buffer, const char* line) {
    HRESULT hr = S_OK;
    // A lone CR, a lone LF and a CR LF pair each become one pair: "a\nb\r\n" is stored as
    // "a\r\nb\r\n". The first failed append ends the loop.
    for (const char* p = line; *p != 0 && SUCCEEDED(hr); ++p) {
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p[1] == '\n') {
                ++p;
            }
            hr = buffer->Append("\r\n", 2);
        } else {
            const char* run = p;
            // Stops on the run's last character, because the outer loop steps past it. For "ab\n"
            // p ends on 'b', and p - run + 1 gives 2 bytes.
            while (p[1] != 0 && p[1] != '\r' && p[1] != '\n') {
                ++p;
            }
            hr = buffer->Append(run, static_cast<LONG>(p - run + 1));
        }
    }
    return hr;
}

} // namespace

void TraceFileAppend(const char* line) {
    CTraceContext* context = Module().Attach();
    if (context == nullptr) {
        return;
    }
    context->lock.Lock();
    if (context->pending == nullptr) {
        try {
            context->pending = new CHeapBuffer();
        } catch (const std::bad_alloc&) {
            // No pending buffer: the line is dropped.
        }
    }
    if (context->pending != nullptr) {
        AppendLines(context->pending, line);
    }
    // Read under the lock, but the queue is created outside it, so the field is checked again
    // before a timer is installed.
    const bool needTimer = context->timerQueue == nullptr;
    context->lock.Unlock();
    if (!needTimer) {
        return;
    }
    HANDLE queue = CreateTimerQueue();
    if (queue == nullptr) {
        return;
    }
    context->lock.Lock();
    if (context->timerQueue != nullptr) {
        // Another thread installed one first.
        context->lock.Unlock();
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
        return;
    }
    HANDLE timer = nullptr;
    if (CreateTimerQueueTimer(&timer, queue, FlushCallback, context, 500, 500, WT_EXECUTEDEFAULT)) {
        context->timerQueue = queue;
        context->timer = timer;
        context->timerOwner = Module().Identity();
        context->lock.Unlock();
    } else {
        context->lock.Unlock();
        // timerQueue is still null here, so the next appended line tries again.
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    }
}

void TraceFileDetach() {
    Module().Detach();
}

// Keeps at most MAX_PATH - 1 characters and cuts off the rest. An empty path brings back the
// built-in one, because TracePath takes an empty buffer as unset. The path must not be null.
void SetTraceFilePath(const WCHAR* path) {
    size_t length = 0;
    while (path[length] != 0 && length + 1 < MAX_PATH) {
        ++length;
    }
    std::memcpy(g_tracePath, path, length * sizeof(WCHAR));
    g_tracePath[length] = 0;
}
