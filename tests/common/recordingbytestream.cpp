/*
 * Acts as a seekable stream over a byte buffer and one position, which Read, Write and Seek share
 * and move. SetLength, Write and Seek note the call before they look at their scripted result, so
 * a call that is told to fail is recorded as well. There is no lock around the buffer or the
 * position, so calls must not overlap.
 */
#include "common/recordingbytestream.h"

#include <cstring>

STDMETHODIMP CRecordingByteStream::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMFByteStream) {
        *ppvObject = static_cast<IMFByteStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

// The test owns the object; counting only, so tests can check references are balanced.
STDMETHODIMP_(ULONG) CRecordingByteStream::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

// Never deletes, even at zero, so the object can live on the stack. The count starts at 1 for the
// test, and is back at 1 once a user has released all it took.
STDMETHODIMP_(ULONG) CRecordingByteStream::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_refCount));
}

STDMETHODIMP CRecordingByteStream::GetCapabilities(DWORD* pdwCapabilities) {
    if (!pdwCapabilities) {
        return E_POINTER;
    }
    *pdwCapabilities =
        MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::GetLength(QWORD* pqwLength) {
    if (!pqwLength) {
        return E_POINTER;
    }
    *pqwLength = m_data.size();
    return S_OK;
}

// The position stays where it is, even if the stream now ends before it; growing fills up with
// zeros.
STDMETHODIMP CRecordingByteStream::SetLength(QWORD qwLength) {
    m_lastLength = qwLength;
    if (FAILED(m_setLengthResult)) {
        return m_setLengthResult;
    }
    m_data.resize(static_cast<size_t>(qwLength));
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::GetCurrentPosition(QWORD* pqwPosition) {
    if (!pqwPosition) {
        return E_POINTER;
    }
    *pqwPosition = m_position;
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::SetCurrentPosition(QWORD qwPosition) {
    m_position = qwPosition;
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::IsEndOfStream(BOOL* pfEndOfStream) {
    if (!pfEndOfStream) {
        return E_POINTER;
    }
    *pfEndOfStream = m_position >= m_data.size() ? TRUE : FALSE;
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::Read(BYTE* pb, ULONG cb, ULONG* pcbRead) {
    // The comparison comes first because the subtraction is unsigned: at position 12 of 10 bytes
    // it would wrap to a huge count. Reading at or past the end succeeds with 0 bytes.
    size_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
    size_t count = cb < available ? cb : available;
    if (count > 0) {
        std::memcpy(pb, m_data.data() + m_position, count);
    }
    m_position += count;
    if (pcbRead) {
        *pcbRead = static_cast<ULONG>(count);
    }
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return E_NOTIMPL;
}

STDMETHODIMP CRecordingByteStream::EndRead(IMFAsyncResult*, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CRecordingByteStream::Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    ++m_writeCalls;
    if (FAILED(m_writeResult)) {
        if (pcbWritten) {
            *pcbWritten = m_failedWriteCount;
        }
        return m_writeResult;
    }
    // A short write still returns S_OK: with a limit of 4, a write of 10 stores 4 and reports 4,
    // and the caller has to send the other 6.
    ULONG count = cb < m_writeLimit ? cb : m_writeLimit;
    // Grows only when the write passes the end. At position 3 of 10 bytes, 4 bytes overwrite in
    // place; at position 12 the buffer grows to 16, and the skipped bytes 10 and 11 are zero.
    if (m_position + count > m_data.size()) {
        m_data.resize(static_cast<size_t>(m_position + count));
    }
    if (count > 0) {
        std::memcpy(m_data.data() + m_position, pb, count);
    }
    m_position += count;
    if (pcbWritten) {
        *pcbWritten = count;
    }
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return E_NOTIMPL;
}

STDMETHODIMP CRecordingByteStream::EndWrite(IMFAsyncResult*, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CRecordingByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset,
                                        DWORD dwSeekFlags, QWORD* pqwCurrentPosition) {
    ++m_seekCalls;
    m_lastOrigin = SeekOrigin;
    m_lastOffset = llSeekOffset;
    m_lastSeekFlags = dwSeekFlags;
    // A scripted failure leaves the position alone, as does the refusal of a negative target
    // below.
    if (FAILED(m_seekResult)) {
        return m_seekResult;
    }
    // Offsets count from the start unless the origin is msoCurrent. From position 100, an offset
    // of -30 then gives 70, while -101 is refused. There is no upper bound, so a seek may go past
    // the end.
    LONGLONG base = SeekOrigin == msoCurrent ? static_cast<LONGLONG>(m_position) : 0;
    if (base + llSeekOffset < 0) {
        return E_INVALIDARG;
    }
    m_position = static_cast<QWORD>(base + llSeekOffset);
    if (pqwCurrentPosition) {
        *pqwCurrentPosition = m_position;
    }
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::Flush() {
    return S_OK;
}

STDMETHODIMP CRecordingByteStream::Close() {
    return S_OK;
}
