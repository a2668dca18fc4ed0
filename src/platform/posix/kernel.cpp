// Kernel objects on Linux as the trace log uses them: files, named shared memory within the
// process, timer queues.
#include "platform/platform.h"
#include "platform/posix/textconv.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The common base of what a HANDLE points to here. Handles leave as void pointers to the derived
// object and come back as this type, so it must remain the sole base. The virtual functions are
// what let dynamic_cast tell the kinds of object apart.
struct CKernelObject {
    virtual ~CKernelObject() = default;
};

// Owns the descriptor: deleting the object closes the file, so the descriptor must not be closed
// anywhere else.
struct CFileObject : CKernelObject {
    explicit CFileObject(int descriptor) : fd(descriptor) {}
    ~CFileObject() override { close(fd); }
    int fd;
};

// A named block; it lives while a handle or a view holds it.
struct CBlock {
    std::vector<uint64_t> words; // 8-byte aligned storage
};

struct CMappingObject : CKernelObject {
    std::shared_ptr<CBlock> block;
};

// One mutex guards both maps. Names hold weak references, so a name alone does not keep memory
// alive: once the last handle and view are gone, creating the same name again yields a new zeroed
// block. Views hold strong references, so mapped memory outlives the closing of its handle.
struct MappingTable {
    std::mutex mutex;
    std::map<std::u16string, std::weak_ptr<CBlock>> byName;
    std::map<const void*, std::pair<std::shared_ptr<CBlock>, size_t>> views; // and their count
};

// The table is allocated once and never destroyed, so it can still be used by code that runs
// during static destruction.
MappingTable& Mappings() {
    static MappingTable* table = new MappingTable();
    return *table;
}

// Callers check for a null name before they come here.
std::string PathOf(LPCWSTR name) {
    return zrplatform::Utf16ToUtf8(name);
}

// Not a CKernelObject, so a timer handle is only meaningful to DeleteTimerQueueTimer and must not
// be passed to CloseHandle. A period of 0 marks a timer that runs once.
struct CTimer {
    WAITORTIMERCALLBACK callback;
    PVOID parameter;
    DWORD period;
    std::chrono::steady_clock::time_point due;
};

// The queue's thread runs each timer when it is due; a deleted timer never runs again.
struct CTimerQueue : CKernelObject {
    CTimerQueue() : thread([this] { Run(); }) {}

    // The body of the queue's single thread. Callbacks run one after another, so a slow one delays
    // the other timers of the same queue. The lock is held except while waiting or inside a
    // callback.
    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        while (!stopping) {
            CTimer* next = nullptr;
            // Picks the earliest due time by scanning the whole list. On a tie the timer added
            // first wins, because only a strictly earlier time replaces the choice.
            for (CTimer* timer : timers) {
                if (next == nullptr || timer->due < next->due) {
                    next = timer;
                }
            }
            // With no timers the thread sleeps until something changes. Continuing goes back to
            // the stopping test, so a wake-up for shutdown ends the loop.
            if (next == nullptr) {
                changed.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < next->due) {
                // Waits on a copy: the timer may be deleted meanwhile. Then looks again.
                const std::chrono::steady_clock::time_point due = next->due;
                changed.wait_until(lock, due);
                continue;
            }
            // Marking the timer as running before unlocking tells DeleteTimerQueueTimer that it is
            // in use. The callback and its parameter are copied for the same reason: once the lock
            // is released, the timer's fields are not touched until it is found in the list again.
            running = next;
            const WAITORTIMERCALLBACK callback = next->callback;
            PVOID parameter = next->parameter;
            // The callback runs unlocked so that it can create or delete timers on this same
            // queue, which takes the mutex.
            lock.unlock();
            callback(parameter, TRUE);
            lock.lock();
            running = nullptr;
            finished.notify_all();
            // Still there (not deleted during the call): schedule the next run, or retire it.
            for (auto it = timers.begin(); it != timers.end(); ++it) {
                // Only the address is compared until a match is found, because a timer deleted
                // during the call may already be on its way to being freed.
                if (*it == next) {
                    if (next->period == 0) {
                        timers.erase(it);
                        // A timer that ran once is kept, not freed, because the caller still holds
                        // its handle and may pass it to DeleteTimerQueueTimer later.
                        retired.push_back(next);
                    } else {
                        // The period counts from the end of the callback. With a period of 100 ms
                        // and a callback that takes 30 ms, runs start about 130 ms apart.
                        next->due = std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(next->period);
                    }
                    break;
                }
            }
        }
    }

    // The thread must have ended before this runs: it uses these lists, and destroying a
    // std::thread that is still joinable terminates the program. DeleteTimerQueueEx joins it
    // first.
    ~CTimerQueue() override {
        for (CTimer* timer : timers) {
            delete timer;
        }
        for (CTimer* timer : retired) {
            delete timer;
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::condition_variable finished;
    std::list<CTimer*> timers;
    std::list<CTimer*> retired; // one-shot timers that ran, until deleted
    CTimer* running = nullptr;
    bool stopping = false;
    // Declared last on purpose. Members are initialised in declaration order, and the thread
    // starts running Run at once, so the mutex, conditions, lists and flags must exist before it.
    std::thread thread;
};

} // namespace

BOOL CloseHandle(HANDLE hObject) {
    // INVALID_HANDLE_VALUE is not the address of an object, so it has to be turned away before
    // dynamic_cast looks at the memory.
    if (hObject == nullptr || hObject == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* object = static_cast<CKernelObject*>(hObject);
    if (dynamic_cast<CTimerQueue*>(object) != nullptr) {
        SetLastError(ERROR_INVALID_HANDLE); // a queue goes with DeleteTimerQueueEx
        return FALSE;
    }
    if (auto* mapping = dynamic_cast<CMappingObject*>(object)) {
        // The deletion may drop the last reference to a block, so it happens under the same lock
        // that creating and mapping use to look blocks up. Views that are still mapped keep the
        // block alive.
        std::lock_guard<std::mutex> lock(Mappings().mutex);
        delete mapping;
        return TRUE;
    }
    delete object;
    return TRUE;
}

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    int flags = O_CLOEXEC;
    const bool read = (dwDesiredAccess & GENERIC_READ) != 0;
    const bool write = (dwDesiredAccess & GENERIC_WRITE) != 0;
    // A request for neither read nor write access opens the file read-only. The unnamed
    // parameters, among them the share mode and attributes, have no effect.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        // O_EXCL makes the open fail if the file exists, and the test and the creation are one
        // atomic step.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case OPEN_EXISTING:
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const int fd = open(PathOf(lpFileName).c_str(), flags, 0644);
    if (fd < 0) {
        SetLastError(zrplatform::Win32ErrorOfErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return new CFileObject(fd);
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto* file = dynamic_cast<CFileObject*>(static_cast<CKernelObject*>(hFile));
    struct stat status {};
    if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE || file == nullptr ||
        fstat(file->fd, &status) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    // The size is returned in two halves. A file of 5 GiB is 0x140000000 bytes, so the high part
    // is 1 and the returned low part is 0x40000000.
    const uint64_t size = static_cast<uint64_t>(status.st_size);
    if (lpFileSizeHigh != nullptr) {
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
    auto* file = hFile == nullptr || hFile == INVALID_HANDLE_VALUE
                     ? nullptr
                     : dynamic_cast<CFileObject*>(static_cast<CKernelObject*>(hFile));
    if (file == nullptr || dwMoveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value, so -16 moves back 16 bytes. With
    // one, the low part is taken as unsigned: high 0 with low -16 means 4294967280 forward, and
    // only high -1 with low -16 means 16 back.
    int64_t distance = lDistanceToMove;
    if (lpDistanceToMoveHigh != nullptr) {
        distance = static_cast<int64_t>((static_cast<uint64_t>(*lpDistanceToMoveHigh) << 32) |
                                        static_cast<uint32_t>(lDistanceToMove));
    }
    const int whence = dwMoveMethod == FILE_BEGIN     ? SEEK_SET
                       : dwMoveMethod == FILE_CURRENT ? SEEK_CUR
                                                      : SEEK_END;
    const off_t position = lseek(file->fd, static_cast<off_t>(distance), whence);
    if (position < 0) {
        SetLastError(zrplatform::Win32ErrorOfErrno(errno));
        return INVALID_SET_FILE_POINTER;
    }
    if (lpDistanceToMoveHigh != nullptr) {
        *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    }
    // The low half of a valid large position can equal INVALID_SET_FILE_POINTER. Clearing the
    // error lets a caller that passed a high part tell such a position from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
    auto* file = hFile == nullptr || hFile == INVALID_HANDLE_VALUE
                     ? nullptr
                     : dynamic_cast<CFileObject*>(static_cast<CKernelObject*>(hFile));
    if (file == nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite > 0)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto* p = static_cast<const BYTE*>(lpBuffer);
    DWORD written = 0;
    // write may accept only part of the buffer, so the loop continues from where it stopped. A
    // signal that interrupts the call is retried; another error ends the loop, and the bytes
    // written until then are still reported along with FALSE.
    while (written < nNumberOfBytesToWrite) {
        const ssize_t n = write(file->fd, p + written, nNumberOfBytesToWrite - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            SetLastError(zrplatform::Win32ErrorOfErrno(errno));
            break;
        }
        written += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten != nullptr) {
        *lpNumberOfBytesWritten = written;
    }
    return written == nNumberOfBytesToWrite ? TRUE : FALSE;
}

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    // Creates just the last component of the path, so the parent must exist. A directory that is
    // already there counts as a failure.
    if (lpPathName == nullptr || mkdir(PathOf(lpPathName).c_str(), 0755) != 0) {
        SetLastError(lpPathName == nullptr ? ERROR_INVALID_PARAMETER
                                           : zrplatform::Win32ErrorOfErrno(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return GetFileAttributesA(PathOf(lpFileName).c_str());
}

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES, DWORD flProtect,
                          DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow, LPCWSTR lpName) {
    // Only page-file-backed memory is offered.
    const uint64_t size = (static_cast<uint64_t>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow;
    // The size must be between 1 byte and 1 GiB, and a real file handle is refused.
    if (hFile != INVALID_HANDLE_VALUE || flProtect != PAGE_READWRITE || size == 0 ||
        size > (1u << 30)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto* mapping = new CMappingObject();
    DWORD error = ERROR_SUCCESS;
    if (lpName != nullptr) {
        // Indexing adds an empty entry for a new name, and lock() on an empty or expired entry
        // gives null, so a first use and a reuse after the block died take the same path.
        std::weak_ptr<CBlock>& named = table.byName[lpName];
        mapping->block = named.lock();
        if (mapping->block != nullptr) {
            // An existing block still yields a valid handle; the error code is how the caller
            // learns that it did not create the memory. The requested size is then ignored.
            error = ERROR_ALREADY_EXISTS;
        } else {
            mapping->block = std::make_shared<CBlock>();
            named = mapping->block;
        }
    } else {
        mapping->block = std::make_shared<CBlock>();
    }
    if (error == ERROR_SUCCESS) {
        // Only a new block is sized and zeroed. Doing it to a shared one would wipe its data and
        // could move it under mapped views. The size is rounded up to whole 8-byte words: 10 bytes
        // take 2 words.
        mapping->block->words.assign(static_cast<size_t>((size + 7) / 8), 0);
    }
    SetLastError(error);
    return mapping;
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T) {
    auto* mapping =
        hFileMappingObject == nullptr
            ? nullptr
            : dynamic_cast<CMappingObject*>(static_cast<CKernelObject*>(hFileMappingObject));
    if (mapping == nullptr || dwFileOffsetHigh != 0 || dwFileOffsetLow != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Every view covers the block from its start, whatever access or length was asked for. Mapping
    // the same block twice gives the same address and raises the count, so each call needs its own
    // UnmapViewOfFile.
    void* address = mapping->block->words.data();
    auto& view = table.views[address];
    view.first = mapping->block;
    ++view.second;
    return address;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    MappingTable& table = Mappings();
    std::lock_guard<std::mutex> lock(table.mutex);
    // The address must be exactly the one MapViewOfFile returned; a pointer into the middle of the
    // view is not found.
    auto it = table.views.find(lpBaseAddress);
    if (it == table.views.end()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Removing the last view drops its reference, which frees the memory if no handle still holds
    // the block.
    if (--it->second.second == 0) {
        table.views.erase(it);
    }
    return TRUE;
}

HANDLE CreateTimerQueue() {
    try {
        // Besides running out of memory, starting the thread can throw; both are reported as a
        // null handle instead of letting an exception leave the API.
        return new CTimerQueue();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

BOOL CreateTimerQueueTimer(HANDLE* phNewTimer, HANDLE TimerQueue, WAITORTIMERCALLBACK Callback,
                           PVOID Parameter, DWORD DueTime, DWORD Period, ULONG) {
    auto* queue = TimerQueue == nullptr
                      ? nullptr
                      : dynamic_cast<CTimerQueue*>(static_cast<CKernelObject*>(TimerQueue));
    if (phNewTimer == nullptr || queue == nullptr || Callback == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* timer = new CTimer{Callback, Parameter, Period,
                             std::chrono::steady_clock::now() + std::chrono::milliseconds(DueTime)};
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->timers.push_back(timer);
    }
    // The thread may be asleep until a later timer is due. Waking it makes it choose again, so a
    // timer due in 50 ms is not held up by one due in 500 ms.
    queue->changed.notify_all();
    *phNewTimer = timer;
    return TRUE;
}

BOOL DeleteTimerQueueTimer(HANDLE TimerQueue, HANDLE Timer, HANDLE CompletionEvent) {
    auto* queue = TimerQueue == nullptr
                      ? nullptr
                      : dynamic_cast<CTimerQueue*>(static_cast<CKernelObject*>(TimerQueue));
    if (queue == nullptr || Timer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* timer = static_cast<CTimer*>(Timer);
    std::unique_lock<std::mutex> lock(queue->mutex);
    // Taking the timer off both lists under the lock ensures that Run will not pick it again.
    // Removing a pointer that is not in a list does nothing, so its state need not be known.
    queue->timers.remove(timer);
    queue->retired.remove(timer);
    const bool onQueueThread = std::this_thread::get_id() == queue->thread.get_id();
    if (queue->running == timer) {
        // INVALID_HANDLE_VALUE asks to wait for the callback. On the queue's own thread that wait
        // could never end, because the callback would be waiting for itself to return.
        if (CompletionEvent != INVALID_HANDLE_VALUE || onQueueThread) {
            // The callback still runs; the timer goes once it returns.
            queue->retired.push_back(timer);
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        // Waiting releases the lock, which Run needs to clear the running field. Only after that
        // can the timer be deleted.
        queue->finished.wait(lock, [&] { return queue->running != timer; });
    }
    delete timer;
    queue->changed.notify_all();
    return TRUE;
}

BOOL DeleteTimerQueueEx(HANDLE TimerQueue, HANDLE CompletionEvent) {
    auto* queue = TimerQueue == nullptr
                      ? nullptr
                      : dynamic_cast<CTimerQueue*>(static_cast<CKernelObject*>(TimerQueue));
    if (queue == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        // Setting the flag under the lock prevents a missed wake-up: the thread cannot test the
        // flag and then go to sleep between this change and the notification.
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->stopping = true;
    }
    queue->changed.notify_all();
    if (std::this_thread::get_id() == queue->thread.get_id()) {
        // Deleted from its own callback: the thread ends by itself after the call.
        queue->thread.detach();
        return TRUE;
    }
    // Its thread finishes the callback it runs; then nothing runs any more.
    queue->thread.join();
    // The destructor frees the timers that were never deleted, so their handles become invalid
    // together with the queue's.
    delete queue;
    (void)CompletionEvent;
    return TRUE;
}
