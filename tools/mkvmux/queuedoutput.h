// The output as mkvmux hands it to the sink: a byte stream that writes on a thread of its
// own, so that the sink muxes the next samples while the last ones go to the file.
#pragma once

#include "io/queuedwrites.h"
#include "platform/platform.h"
#include "platform/unknownimpl.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace mkvmux {

// What the result of one of the stream's BeginWrite calls carries (its count).
class CWriteCompletion;

// Write copies the bytes into a queue of at most `bound` bytes (waiting while it is full)
// and returns; BeginWrite queues the caller's bytes themselves, which the caller keeps until
// its callback (invoked on the stream's thread once they are written, or once the stream has
// failed); it says so to the sink (IID_ZRQueuedWrites). The stream's thread writes everything
// to the inner stream in order. The first
// failure of the inner stream is kept: nothing is written after it, and it is returned by
// the next Write, Seek, SetLength, Flush or Close, and by anything else that needs the queue
// written first. A Seek that only asks the position answers from the count of bytes handed
// over, without waiting.
class CQueuedOutput final
    : public CUnknownImpl<IMFByteStream, IID_IMFByteStream, IID_ZRQueuedWrites> {
public:
    // *stream is AddRef'd; `inner` is held until Close. Without `threaded`, no thread is
    // started: the caller's own calls write the queue out once a quarter of the bound waits
    // (and whenever the queue must be written), so the stream only gathers small writes into
    // large ones; it then does not say that it queues writes.
    static HRESULT Create(IMFByteStream* inner, size_t bound, CQueuedOutput** stream,
                          bool threaded = true);

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;

    // Waits until everything handed over has been written; the first failure, or S_OK.
    HRESULT Result();

    STDMETHODIMP GetCapabilities(DWORD* pdwCapabilities) override;
    STDMETHODIMP GetLength(QWORD* pqwLength) override;
    STDMETHODIMP SetLength(QWORD qwLength) override;
    STDMETHODIMP GetCurrentPosition(QWORD* pqwPosition) override;
    STDMETHODIMP SetCurrentPosition(QWORD qwPosition) override;
    STDMETHODIMP IsEndOfStream(BOOL* pfEndOfStream) override;
    STDMETHODIMP Read(BYTE* pb, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP BeginRead(BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                           IUnknown* punkState) override;
    STDMETHODIMP EndRead(IMFAsyncResult* pResult, ULONG* pcbRead) override;
    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                            IUnknown* punkState) override;
    STDMETHODIMP EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset, DWORD dwSeekFlags,
                      QWORD* pqwCurrentPosition) override;
    STDMETHODIMP Flush() override;
    STDMETHODIMP Close() override;

private:
    CQueuedOutput(IMFByteStream* inner, size_t bound, bool threaded);
    ~CQueuedOutput() override;

    // One piece of the queue: bytes of its own, or the bytes of a BeginWrite and its
    // callback.
    struct Piece {
        std::vector<uint8_t> bytes;
        const BYTE* lent = nullptr;
        ULONG lentLength = 0;
        // For a lent piece: the result its callback gets (one reference; it holds the
        // callback, the caller's state and `completion`, which carries the count).
        IMFAsyncResult* result = nullptr;
        IMFAsyncCallback* callback = nullptr;
        CWriteCompletion* completion = nullptr;
        size_t Size() const { return lent != nullptr ? lentLength : bytes.size(); }
    };

    void WriteQueued();
    // Takes the front piece and writes it to the inner stream, `lock` let go meanwhile.
    void WriteFront(std::unique_lock<std::mutex>& lock);
    // Writes `size` bytes to the inner stream; *done counts what it took.
    HRESULT WriteAll(const BYTE* bytes, size_t size, size_t* done);
    // Waits, holding `lock`, until `cb` more bytes fit in the queue (or the stream failed or
    // was closed).
    void WaitForRoom(std::unique_lock<std::mutex>& lock, ULONG cb);
    // Tells a lent piece's caller that its write is over (not under the lock).
    void Complete(Piece& piece, HRESULT status, ULONG written);
    // Waits, holding `lock`, until the queue is written; the first failure, or S_OK.
    HRESULT Drain(std::unique_lock<std::mutex>& lock);
    // Waits, holding `lock`, until the queue is written, the thread told to write at once.
    void WaitWritten(std::unique_lock<std::mutex>& lock);
    // Tells the thread to look at the queue now (under the lock).
    void WakeWriter();
    // Ends the thread once the queue is written.
    void StopThread();

    IMFByteStream* m_inner;
    const size_t m_bound;
    const bool m_threaded;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_queue;
    std::vector<std::vector<uint8_t>> m_spare; // written buffers, kept for the next writes
    size_t m_queued = 0;                       // bytes in m_queue and in the write under way
    bool m_writing = false;
    bool m_stop = false;
    bool m_wakeWriter = false; // the thread is to look at the queue now
    size_t m_waiters = 0;      // calls waiting for the queue to be written or to make room
    bool m_closed = false;
    HRESULT m_failure = S_OK;
    QWORD m_position = 0; // where the bytes handed over end
    std::thread m_thread;
};

} // namespace mkvmux
