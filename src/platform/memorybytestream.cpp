/*
 * Keeps a byte stream in a vector in memory and can be told to fail the way a real target might,
 * by running out of room or refusing to seek. Synchronous and asynchronous calls share ReadLocked
 * and WriteLocked, which expect the caller to hold m_mutex; that mutex guards the bytes, the
 * position, the settings and the counters. Reads and writes share one position, which may lie past
 * the end. The Begin methods do the work before they return and pass count and status on through
 * the async result. Counters and a copy of the bytes can be read back afterwards.
 */
#include "platform/memorybytestream.h"

#include "platform/bytestreamio.h"

#include <cstring>
#include <new>

HRESULT CMemoryByteStream::Create(CMemoryByteStream** stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = new (std::nothrow) CMemoryByteStream();
    return *stream != nullptr ? S_OK : E_OUTOFMEMORY;
}

// A new stream is empty, reports itself readable, writable and seekable, and has no write limit
// until LimitWrites sets one.
CMemoryByteStream::CMemoryByteStream()
    : m_position(0), m_capabilities(MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE |
                                    MFBYTESTREAM_IS_SEEKABLE),
      m_bytesWritten(0), m_limitWrites(false), m_writeLimit(0), m_limitMode(WriteLimitFails),
      m_writeFailure(STG_E_MEDIUMFULL), m_refuseSeeks(false), m_seekFailure(E_FAIL),
      m_closeCount(0), m_writeCount(0) {}

CMemoryByteStream::~CMemoryByteStream() = default;

STDMETHODIMP CMemoryByteStream::GetCapabilities(DWORD* pdwCapabilities) {
    if (pdwCapabilities == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    *pdwCapabilities = m_capabilities;
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::GetLength(QWORD* pqwLength) {
    if (pqwLength == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    *pqwLength = m_bytes.size();
    return S_OK;
}

// Growing fills with zeros. Shrinking leaves the position alone, so it may end up past the end,
// where reads return 0 bytes.
STDMETHODIMP CMemoryByteStream::SetLength(QWORD qwLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Tested first because resize would throw length_error here, which the handler below does not
    // catch, and because the cast could cut the value short.
    if (qwLength > m_bytes.max_size()) {
        return E_OUTOFMEMORY;
    }
    try {
        m_bytes.resize(static_cast<size_t>(qwLength), 0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::GetCurrentPosition(QWORD* pqwPosition) {
    if (pqwPosition == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    *pqwPosition = m_position;
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::SetCurrentPosition(QWORD qwPosition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refuseSeeks) {
        return m_seekFailure;
    }
    // Positions stay within the signed 64-bit range. One past the end is accepted; the next write
    // fills the gap.
    if (qwPosition > static_cast<QWORD>(INT64_MAX)) {
        return E_INVALIDARG;
    }
    m_position = qwPosition;
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::IsEndOfStream(BOOL* pfEndOfStream) {
    if (pfEndOfStream == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    *pfEndOfStream = m_position >= m_bytes.size() ? TRUE : FALSE;
    return S_OK;
}

HRESULT CMemoryByteStream::ReadLocked(BYTE* pb, ULONG cb, ULONG* pcbRead) {
    ULONG count = 0;
    if (m_position < m_bytes.size()) {
        const QWORD available = m_bytes.size() - m_position;
        // With 10 bytes held, position 7 and a request for 8, this gives 3. At or past the end the
        // count stays 0 and the read still succeeds.
        count = available < cb ? static_cast<ULONG>(available) : cb;
        std::memcpy(pb, m_bytes.data() + m_position, count);
        m_position += count;
    }
    *pcbRead = count;
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::Read(BYTE* pb, ULONG cb, ULONG* pcbRead) {
    if ((pb == nullptr && cb != 0) || pcbRead == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return ReadLocked(pb, cb, pcbRead);
}

// On any failure the bytes, the position and m_bytesWritten stay as they were and the reported
// count is 0.
HRESULT CMemoryByteStream::WriteLocked(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    *pcbWritten = 0;
    // Counts attempts, so refused and empty writes are included.
    ++m_writeCount;
    ULONG count = cb;
    if (m_limitWrites) {
        // The limit applies to the total ever written, overwrites included, not to the length.
        // With a limit of 100 and 90 written, a write of 20 finds room for 10: WriteLimitFails
        // refuses it whole, the other mode stores 10 and returns S_OK.
        const QWORD room = m_bytesWritten < m_writeLimit ? m_writeLimit - m_bytesWritten : 0;
        if (count > room) {
            if (m_limitMode == WriteLimitFails) {
                return m_writeFailure;
            }
            count = static_cast<ULONG>(room);
        }
    }
    // Leaving here keeps an empty write past the end from growing the stream.
    if (count == 0) {
        return S_OK;
    }
    const QWORD end = m_position + count;
    // The first test catches a sum that wrapped around, the second a size the vector cannot hold.
    if (end < m_position || end > m_bytes.max_size()) {
        return E_INVALIDARG;
    }
    try {
        // Grows only when the write passes the end; a gap between the old end and the position
        // becomes zeros.
        if (end > m_bytes.size()) {
            m_bytes.resize(static_cast<size_t>(end), 0);
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(m_bytes.data() + m_position, pb, count);
    m_position = end;
    m_bytesWritten += count;
    *pcbWritten = count;
    return S_OK;
}

STDMETHODIMP CMemoryByteStream::Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    if ((pb == nullptr && cb != 0) || pcbWritten == nullptr) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteLocked(pb, cb, pcbWritten);
}

STDMETHODIMP CMemoryByteStream::BeginRead(BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                                          IUnknown* punkState) {
    if ((pb == nullptr && cb != 0) || pCallback == nullptr) {
        return E_POINTER;
    }
    ULONG count = 0;
    HRESULT status;
    {
        // The lock ends with this block, so the completion is queued without holding it and a
        // callback may use the stream.
        std::lock_guard<std::mutex> lock(m_mutex);
        status = ReadLocked(pb, cb, &count);
    }
    // A failed read is reported through the async result; the value returned here tells only
    // whether the callback could be queued.
    return CompleteByteStreamIo(this, status, count, pCallback, punkState);
}

STDMETHODIMP CMemoryByteStream::EndRead(IMFAsyncResult* pResult, ULONG* pcbRead) {
    return FinishByteStreamIo(this, pResult, pcbRead);
}

STDMETHODIMP CMemoryByteStream::BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                                           IUnknown* punkState) {
    if ((pb == nullptr && cb != 0) || pCallback == nullptr) {
        return E_POINTER;
    }
    ULONG count = 0;
    HRESULT status;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        status = WriteLocked(pb, cb, &count);
    }
    return CompleteByteStreamIo(this, status, count, pCallback, punkState);
}

STDMETHODIMP CMemoryByteStream::EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) {
    return FinishByteStreamIo(this, pResult, pcbWritten);
}

STDMETHODIMP CMemoryByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset,
                                     DWORD dwSeekFlags, QWORD* pqwCurrentPosition) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_refuseSeeks) {
        return m_seekFailure;
    }
    // The current position goes in by value, so the same member can also receive the result.
    const HRESULT hr = SeekedPosition(SeekOrigin, llSeekOffset, m_position, &m_position);
    if (FAILED(hr)) {
        return hr;
    }
    if (pqwCurrentPosition != nullptr) {
        *pqwCurrentPosition = m_position;
    }
    return S_OK;
}

// Nothing is buffered: a write is in m_bytes by the time it returns.
STDMETHODIMP CMemoryByteStream::Flush() {
    return S_OK;
}

// Only counts the call; the bytes stay and the stream can still be used.
STDMETHODIMP CMemoryByteStream::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_closeCount;
    return S_OK;
}

// Bytes written before this call count towards the limit, so a limit below the total leaves no
// room at all.
void CMemoryByteStream::LimitWrites(QWORD limit, WriteLimitMode mode, HRESULT failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_limitWrites = true;
    m_writeLimit = limit;
    m_limitMode = mode;
    m_writeFailure = failure;
}

// Applies to Seek and SetCurrentPosition alike; reads and writes still move the position.
void CMemoryByteStream::RefuseSeeks(bool refuse, HRESULT failure) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuseSeeks = refuse;
    m_seekFailure = failure;
}

// Changes only what GetCapabilities reports; no other method checks it.
void CMemoryByteStream::SetCapabilities(DWORD capabilities) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_capabilities = capabilities;
}

// Returns a copy made under the lock, so later writes do not change it.
std::vector<BYTE> CMemoryByteStream::GetBytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

QWORD CMemoryByteStream::GetPosition() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_position;
}

// Can exceed the stream's length, because overwritten bytes are counted again.
QWORD CMemoryByteStream::GetBytesWritten() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytesWritten;
}

int CMemoryByteStream::GetWriteCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeCount;
}

int CMemoryByteStream::GetCloseCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closeCount;
}

ULONG CMemoryByteStream::GetRefCount() {
    return static_cast<ULONG>(RefCount());
}
