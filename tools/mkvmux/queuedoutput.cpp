#include "queuedoutput.h"

#include "platform/bytestreamio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace mkvmux {

namespace {

// Each buffer of the queue holds at least this much, so that it takes the next pieces too.
constexpr size_t kBufferBytes = 1 << 20;
// Without a thread, a piece this large is written at once, uncopied.
constexpr ULONG kDirectBytes = 64 << 10;
// What a buffer between two lent pieces starts with.
constexpr size_t kSmallBufferBytes = 4 << 10;
// The thread writes once a quarter of the bound waits, once anybody waits for the queue to
// be written, or this long after it last looked: one wake-up for many of the sink's writes,
// and what waits reaches a growing file or a pipe soon all the same.
constexpr auto kWriteDelay = std::chrono::milliseconds(20);

// {8B2F4D61-0A7E-4C39-9E15-6F3B2A8C7D40}: what the result of one of our BeginWrite calls
// carries, so that EndWrite finds its count.
const GUID kWriteCompletionId = {
    0x8b2f4d61, 0x0a7e, 0x4c39, {0x9e, 0x15, 0x6f, 0x3b, 0x2a, 0x8c, 0x7d, 0x40}};

} // namespace

class CWriteCompletion final : public CUnknownImpl<IUnknown, kWriteCompletionId> {
public:
    explicit CWriteCompletion(const void* owner) : m_owner(owner) {}
    const void* Owner() const { return m_owner; }
    // Set on the stream's thread before the callback, read by EndWrite in it.
    void SetCount(ULONG count) { m_count = count; }
    ULONG Count() const { return m_count; }

private:
    ~CWriteCompletion() override = default;
    const void* m_owner;
    ULONG m_count = 0;
};

HRESULT CQueuedOutput::Create(IMFByteStream* inner, size_t bound, CQueuedOutput** stream,
                              bool threaded) {
    if (inner == nullptr || stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    try {
        *stream = new CQueuedOutput(inner, bound, threaded);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error&) {
        return E_FAIL; // no thread could be started
    }
    return S_OK;
}

CQueuedOutput::CQueuedOutput(IMFByteStream* inner, size_t bound, bool threaded)
    : m_inner(inner), m_bound(bound == 0 ? 1 : bound), m_threaded(threaded) {
    m_inner->AddRef();
    // The position continues from wherever the inner stream stands.
    if (FAILED(m_inner->GetCurrentPosition(&m_position))) {
        m_position = 0;
    }
    try {
        if (m_threaded) {
            m_thread = std::thread([this] { WriteQueued(); });
        }
    } catch (...) {
        m_inner->Release();
        throw;
    }
}

CQueuedOutput::~CQueuedOutput() {
    // What was handed over is written even when nobody closes the stream.
    if (!m_threaded) {
        std::unique_lock<std::mutex> lock(m_mutex);
        WaitWritten(lock);
    }
    StopThread();
    if (m_inner != nullptr) {
        m_inner->Release();
    }
}

void CQueuedOutput::StopThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the lock, so that the thread cannot miss the signal between testing its
        // condition and going to sleep.
        m_stop = true;
        m_changed.notify_all();
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CQueuedOutput::WriteQueued() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_stop && (m_queue.empty() || (m_queued < m_bound / 4 && m_waiters == 0))) {
            m_wakeWriter = false;
            m_changed.wait_for(lock, kWriteDelay, [this] { return m_stop || m_wakeWriter; });
        }
        if (m_queue.empty()) {
            if (m_stop) {
                return; // everything is written
            }
            continue;
        }
        WriteFront(lock);
    }
}

void CQueuedOutput::WriteFront(std::unique_lock<std::mutex>& lock) {
    Piece piece = std::move(m_queue.front());
    m_queue.pop_front();
    m_writing = true;
    HRESULT hr = m_failure;
    lock.unlock();
    // Nothing is written after a failure.
    const BYTE* bytes = piece.lent != nullptr ? piece.lent : piece.bytes.data();
    const size_t size = piece.Size();
    size_t done = 0;
    if (SUCCEEDED(hr)) {
        hr = WriteAll(bytes, size, &done);
    }
    if (piece.callback != nullptr) {
        // The caller's bytes are no longer read: its callback may let them go.
        Complete(piece, hr, static_cast<ULONG>(done));
    }
    lock.lock();
    if (FAILED(hr) && SUCCEEDED(m_failure)) {
        m_failure = hr;
    }
    m_queued -= size;
    m_writing = false;
    if (piece.lent == nullptr && m_spare.size() * piece.bytes.capacity() < m_bound) {
        piece.bytes.clear();
        m_spare.push_back(std::move(piece.bytes));
    }
    m_changed.notify_all();
}

HRESULT CQueuedOutput::WriteAll(const BYTE* bytes, size_t size, size_t* done) {
    // A stream that takes part of the bytes is asked for the rest.
    HRESULT hr = S_OK;
    while (SUCCEEDED(hr) && *done < size) {
        ULONG written = 0;
        hr = m_inner->Write(bytes + *done, static_cast<ULONG>(size - *done), &written);
        if (SUCCEEDED(hr) && written == 0) {
            hr = E_FAIL;
        }
        *done += written;
    }
    return hr;
}

void CQueuedOutput::Complete(Piece& piece, HRESULT status, ULONG written) {
    IMFAsyncResult* result = std::exchange(piece.result, nullptr);
    IMFAsyncCallback* callback = std::exchange(piece.callback, nullptr);
    // Invoked here, on the stream's thread, as soon as the bytes are written: no work queue
    // stands between the write and the caller that waits for it.
    piece.completion->SetCount(written);
    result->SetStatus(status);
    callback->Invoke(result);
    result->Release();
}

void CQueuedOutput::WakeWriter() {
    m_wakeWriter = true;
    m_changed.notify_all();
}

void CQueuedOutput::WaitWritten(std::unique_lock<std::mutex>& lock) {
    if (!m_threaded) {
        while (!m_queue.empty()) {
            WriteFront(lock);
        }
        return;
    }
    ++m_waiters;
    WakeWriter();
    m_changed.wait(lock, [this] { return m_queue.empty() && !m_writing; });
    --m_waiters;
}

HRESULT CQueuedOutput::Drain(std::unique_lock<std::mutex>& lock) {
    WaitWritten(lock);
    return m_closed && SUCCEEDED(m_failure) ? E_UNEXPECTED : m_failure;
}

HRESULT CQueuedOutput::Result() {
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitWritten(lock);
    return m_failure;
}

STDMETHODIMP CQueuedOutput::QueryInterface(REFIID riid, void** ppvObject) {
    // The sink lends frames only to a stream whose writes wait on a thread of their own.
    if (!m_threaded && riid == IID_ZRQueuedWrites) {
        if (ppvObject != nullptr) {
            *ppvObject = nullptr;
        }
        return E_NOINTERFACE;
    }
    return CUnknownImpl::QueryInterface(riid, ppvObject);
}

STDMETHODIMP CQueuedOutput::GetCapabilities(DWORD* pdwCapabilities) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed ? E_UNEXPECTED : m_inner->GetCapabilities(pdwCapabilities);
}

STDMETHODIMP CQueuedOutput::GetLength(QWORD* pqwLength) {
    if (pqwLength == nullptr) {
        return E_POINTER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const HRESULT hr = Drain(lock);
    return FAILED(hr) ? hr : m_inner->GetLength(pqwLength);
}

STDMETHODIMP CQueuedOutput::SetLength(QWORD qwLength) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const HRESULT hr = Drain(lock);
    return FAILED(hr) ? hr : m_inner->SetLength(qwLength);
}

STDMETHODIMP CQueuedOutput::GetCurrentPosition(QWORD* pqwPosition) {
    if (pqwPosition == nullptr) {
        return E_POINTER;
    }
    // No drain is needed: m_position already counts the bytes that are still queued.
    std::lock_guard<std::mutex> lock(m_mutex);
    *pqwPosition = m_position;
    return m_closed ? E_UNEXPECTED : S_OK;
}

STDMETHODIMP CQueuedOutput::SetCurrentPosition(QWORD qwPosition) {
    std::unique_lock<std::mutex> lock(m_mutex);
    HRESULT hr = Drain(lock);
    if (SUCCEEDED(hr)) {
        hr = m_inner->SetCurrentPosition(qwPosition);
    }
    if (SUCCEEDED(hr)) {
        m_position = qwPosition;
    }
    return hr;
}

STDMETHODIMP CQueuedOutput::IsEndOfStream(BOOL* pfEndOfStream) {
    if (pfEndOfStream == nullptr) {
        return E_POINTER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    const HRESULT hr = Drain(lock);
    return FAILED(hr) ? hr : m_inner->IsEndOfStream(pfEndOfStream);
}

STDMETHODIMP CQueuedOutput::Read(BYTE* pb, ULONG cb, ULONG* pcbRead) {
    std::unique_lock<std::mutex> lock(m_mutex);
    HRESULT hr = Drain(lock);
    if (SUCCEEDED(hr)) {
        hr = m_inner->Read(pb, cb, pcbRead);
        // The inner position is asked for even when the read failed, since it may have moved.
        QWORD position = 0;
        if (SUCCEEDED(m_inner->GetCurrentPosition(&position))) {
            m_position = position;
        }
    }
    return hr;
}

STDMETHODIMP CQueuedOutput::BeginRead(BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                                      IUnknown* punkState) {
    if (pCallback == nullptr) {
        return E_INVALIDARG;
    }
    ULONG read = 0;
    // The read is done before this returns; the callback only receives the finished result.
    const HRESULT hr = Read(pb, cb, &read);
    return CompleteByteStreamIo(this, hr, read, pCallback, punkState);
}

STDMETHODIMP CQueuedOutput::EndRead(IMFAsyncResult* pResult, ULONG* pcbRead) {
    return FinishByteStreamIo(this, pResult, pcbRead);
}

STDMETHODIMP CQueuedOutput::Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten != nullptr) {
        *pcbWritten = 0;
    }
    if (pb == nullptr && cb > 0) {
        return E_POINTER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitForRoom(lock, cb);
    if (FAILED(m_failure)) {
        return m_failure;
    }
    if (m_closed) {
        return E_UNEXPECTED;
    }
    if (cb == 0) {
        return S_OK;
    }
    if (!m_threaded && cb >= kDirectBytes) {
        // Nothing is gained by copying a large piece that this call writes anyway: what
        // waits goes first, then the piece itself.
        WaitWritten(lock);
        HRESULT hr = m_failure;
        size_t done = 0;
        if (SUCCEEDED(hr)) {
            hr = WriteAll(pb, cb, &done);
        }
        m_position += done;
        if (FAILED(hr)) {
            m_failure = SUCCEEDED(m_failure) ? hr : m_failure;
            return m_failure;
        }
        if (pcbWritten != nullptr) {
            *pcbWritten = cb;
        }
        return S_OK;
    }
    try {
        // Small pieces (element headers) join the buffer that waits last, so that the file
        // gets large writes.
        if (!m_queue.empty() && m_queue.back().lent == nullptr &&
            m_queue.back().bytes.size() + cb <= m_queue.back().bytes.capacity()) {
            m_queue.back().bytes.insert(m_queue.back().bytes.end(), pb, pb + cb);
        } else {
            Piece piece;
            if (!m_spare.empty()) {
                piece.bytes = std::move(m_spare.back());
                m_spare.pop_back();
            }
            // Behind a lent piece come a frame's few header bytes, then the next lent frame:
            // a small buffer holds them.
            const bool afterLent = !m_queue.empty() && m_queue.back().lent != nullptr;
            piece.bytes.reserve(std::max<size_t>(cb, afterLent ? kSmallBufferBytes : kBufferBytes));
            piece.bytes.assign(pb, pb + cb);
            m_queue.push_back(std::move(piece));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const bool woke = m_queued >= m_bound / 4;
    m_queued += cb;
    m_position += cb;
    if (!woke && m_queued >= m_bound / 4) {
        if (m_threaded) {
            WakeWriter();
        } else {
            WaitWritten(lock);
        }
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = cb;
    }
    return S_OK;
}

void CQueuedOutput::WaitForRoom(std::unique_lock<std::mutex>& lock, ULONG cb) {
    // A piece larger than the bound waits for an empty queue and goes alone.
    const auto room = [&] {
        return FAILED(m_failure) || m_closed || m_queued == 0 || m_queued + cb <= m_bound;
    };
    if (!room() && !m_threaded) {
        WaitWritten(lock);
    } else if (!room()) {
        ++m_waiters;
        WakeWriter();
        m_changed.wait(lock, room);
        --m_waiters;
    }
}

STDMETHODIMP CQueuedOutput::BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                                       IUnknown* punkState) {
    if (pCallback == nullptr) {
        return E_INVALIDARG;
    }
    if (pb == nullptr && cb > 0) {
        return E_POINTER;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitForRoom(lock, cb);
    if (FAILED(m_failure)) {
        return m_failure;
    }
    if (m_closed) {
        return E_UNEXPECTED;
    }
    // The caller's bytes go into the queue as they are: the caller keeps them until the
    // callback, which comes once they are written. Its result is made now, so that nothing
    // can keep the callback from coming.
    CWriteCompletion* completion = new (std::nothrow) CWriteCompletion(this);
    if (completion == nullptr) {
        return E_OUTOFMEMORY;
    }
    IMFAsyncResult* result = nullptr;
    HRESULT hr = MFCreateAsyncResult(completion, pCallback, punkState, &result);
    completion->Release(); // the result holds it
    if (FAILED(hr)) {
        return hr;
    }
    try {
        Piece piece;
        piece.lent = pb;
        piece.lentLength = cb;
        m_queue.push_back(std::move(piece));
    } catch (const std::bad_alloc&) {
        result->Release();
        return E_OUTOFMEMORY;
    }
    Piece& queued = m_queue.back();
    queued.result = result;
    queued.completion = completion;
    queued.callback = pCallback;
    const bool woke = m_queued >= m_bound / 4;
    m_queued += cb;
    m_position += cb;
    if (!woke && m_queued >= m_bound / 4) {
        if (m_threaded) {
            WakeWriter();
        } else {
            WaitWritten(lock);
        }
    }
    return S_OK;
}

STDMETHODIMP CQueuedOutput::EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) {
    if (pResult == nullptr || pcbWritten == nullptr) {
        return E_INVALIDARG;
    }
    *pcbWritten = 0;
    IUnknown* object = nullptr;
    if (FAILED(pResult->GetObject(&object)) || object == nullptr) {
        return E_INVALIDARG;
    }
    IUnknown* probe = nullptr;
    const HRESULT ours =
        object->QueryInterface(kWriteCompletionId, reinterpret_cast<void**>(&probe));
    object->Release();
    if (FAILED(ours)) {
        return E_INVALIDARG;
    }
    const CWriteCompletion* completion = static_cast<CWriteCompletion*>(probe);
    const bool mine = completion->Owner() == this;
    *pcbWritten = mine ? completion->Count() : 0;
    probe->Release();
    return mine ? pResult->GetStatus() : E_INVALIDARG;
}

STDMETHODIMP CQueuedOutput::Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset,
                                 DWORD dwSeekFlags, QWORD* pqwCurrentPosition) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (SeekOrigin == msoCurrent && llSeekOffset == 0) {
        // Only the position is asked: the bytes handed over end there.
        if (pqwCurrentPosition != nullptr) {
            *pqwCurrentPosition = m_position;
        }
        return m_closed && SUCCEEDED(m_failure) ? E_UNEXPECTED : m_failure;
    }
    // Any other seek needs the queued bytes written first, or they would land at the new position.
    HRESULT hr = Drain(lock);
    QWORD position = 0;
    if (SUCCEEDED(hr)) {
        hr = m_inner->Seek(SeekOrigin, llSeekOffset, dwSeekFlags, &position);
    }
    if (SUCCEEDED(hr)) {
        m_position = position;
    }
    if (pqwCurrentPosition != nullptr) {
        *pqwCurrentPosition = m_position;
    }
    return hr;
}

STDMETHODIMP CQueuedOutput::Flush() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const HRESULT hr = Drain(lock);
    return FAILED(hr) ? hr : m_inner->Flush();
}

STDMETHODIMP CQueuedOutput::Close() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed) {
        return m_failure;
    }
    WaitWritten(lock);
    m_closed = true;
    lock.unlock();
    StopThread();
    const HRESULT closed = m_inner->Close();
    return FAILED(m_failure) ? m_failure : closed;
}

} // namespace mkvmux
