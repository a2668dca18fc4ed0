#include "queuedoutput.h"

#include "platform/bytestreamio.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

namespace mkvmux {

namespace {

// Each buffer of the queue holds at least this much, so that it takes the next pieces too.
constexpr size_t kBufferBytes = 1 << 20;
// The thread writes once a quarter of the bound waits, once anybody waits for the queue to
// be written, or this long after it last looked: one wake-up for many of the sink's writes,
// and what waits reaches a growing file or a pipe soon all the same.
constexpr auto kWriteDelay = std::chrono::milliseconds(20);

} // namespace

HRESULT CQueuedOutput::Create(IMFByteStream* inner, size_t bound, CQueuedOutput** stream) {
    if (inner == nullptr || stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    try {
        *stream = new CQueuedOutput(inner, bound);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (const std::system_error&) {
        return E_FAIL; // no thread could be started
    }
    return S_OK;
}

CQueuedOutput::CQueuedOutput(IMFByteStream* inner, size_t bound)
    : m_inner(inner), m_bound(bound == 0 ? 1 : bound) {
    m_inner->AddRef();
    // The position continues from wherever the inner stream stands.
    if (FAILED(m_inner->GetCurrentPosition(&m_position))) {
        m_position = 0;
    }
    try {
        m_thread = std::thread([this] { WriteQueued(); });
    } catch (...) {
        m_inner->Release();
        throw;
    }
}

CQueuedOutput::~CQueuedOutput() {
    // What was handed over is written even when nobody closes the stream.
    StopThread();
    if (m_inner != nullptr) {
        m_inner->Release();
    }
}

void CQueuedOutput::StopThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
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
        std::vector<uint8_t> buffer = std::move(m_queue.front());
        m_queue.pop_front();
        m_writing = true;
        HRESULT hr = m_failure;
        lock.unlock();
        // Nothing is written after a failure; a stream that takes part of a buffer is asked
        // for the rest.
        for (size_t done = 0; SUCCEEDED(hr) && done < buffer.size();) {
            ULONG written = 0;
            hr = m_inner->Write(buffer.data() + done, static_cast<ULONG>(buffer.size() - done),
                                &written);
            if (SUCCEEDED(hr) && written == 0) {
                hr = E_FAIL;
            }
            done += written;
        }
        lock.lock();
        if (FAILED(hr) && SUCCEEDED(m_failure)) {
            m_failure = hr;
        }
        m_queued -= buffer.size();
        m_writing = false;
        if (m_spare.size() * buffer.capacity() < m_bound) {
            buffer.clear();
            m_spare.push_back(std::move(buffer));
        }
        m_changed.notify_all();
    }
}

void CQueuedOutput::WakeWriter() {
    m_wakeWriter = true;
    m_changed.notify_all();
}

void CQueuedOutput::WaitWritten(std::unique_lock<std::mutex>& lock) {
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
    // A buffer larger than the bound waits for an empty queue and goes alone.
    const auto room = [&] {
        return FAILED(m_failure) || m_closed || m_queued == 0 || m_queued + cb <= m_bound;
    };
    if (!room()) {
        ++m_waiters;
        WakeWriter();
        m_changed.wait(lock, room);
        --m_waiters;
    }
    if (FAILED(m_failure)) {
        return m_failure;
    }
    if (m_closed) {
        return E_UNEXPECTED;
    }
    if (cb == 0) {
        return S_OK;
    }
    try {
        // Small pieces (element headers) join the buffer that waits last, so that the file
        // gets large writes.
        if (!m_queue.empty() && m_queue.back().size() + cb <= m_queue.back().capacity()) {
            m_queue.back().insert(m_queue.back().end(), pb, pb + cb);
        } else {
            std::vector<uint8_t> buffer;
            if (!m_spare.empty()) {
                buffer = std::move(m_spare.back());
                m_spare.pop_back();
            }
            buffer.reserve(std::max<size_t>(cb, kBufferBytes));
            buffer.assign(pb, pb + cb);
            m_queue.push_back(std::move(buffer));
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    const bool woke = m_queued >= m_bound / 4;
    m_queued += cb;
    m_position += cb;
    if (!woke && m_queued >= m_bound / 4) {
        WakeWriter();
    }
    if (pcbWritten != nullptr) {
        *pcbWritten = cb;
    }
    return S_OK;
}

STDMETHODIMP CQueuedOutput::BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                                       IUnknown* punkState) {
    if (pCallback == nullptr) {
        return E_INVALIDARG;
    }
    ULONG written = 0;
    const HRESULT hr = Write(pb, cb, &written);
    return CompleteByteStreamIo(this, hr, written, pCallback, punkState);
}

STDMETHODIMP CQueuedOutput::EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) {
    return FinishByteStreamIo(this, pResult, pcbWritten);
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
