/*
 * Backs an IStream with a growable byte vector and one position that Read, Write and Seek share,
 * so a write can overwrite or extend what is there. Each Write logs its bytes first, and the log's
 * length before that call is the index compared with the two failure settings. The settings can be
 * active together but share one result code, so the last one configured decides it for both.
 */
#include "common/capturestream.h"

#include <cstring>

void CCaptureStream::FailWritesFrom(size_t callIndex, HRESULT result) {
    m_failFrom = callIndex;
    m_failResult = result;
}

// Indexes count from the stream's construction, not from this call: after two writes, index 2 is
// the next one.
void CCaptureStream::FailOnlyWrite(size_t callIndex, HRESULT result) {
    m_failOnly = callIndex;
    m_failResult = result;
}

STDMETHODIMP CCaptureStream::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_ISequentialStream || riid == IID_IStream) {
        *ppvObject = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CCaptureStream::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

// Reaching zero deletes nothing, so the stream can live on the stack and a test can compare
// RefCount afterwards.
STDMETHODIMP_(ULONG) CCaptureStream::Release() {
    return static_cast<ULONG>(InterlockedDecrement(&m_refCount));
}

STDMETHODIMP CCaptureStream::Read(void* pv, ULONG cb, ULONG* pcbRead) {
    // Seek or SetSize can leave the position past the end; the comparison keeps the unsigned
    // subtraction from wrapping.
    size_t available = m_position < m_data.size() ? m_data.size() - m_position : 0;
    size_t count = cb < available ? cb : available;
    if (count > 0) {
        std::memcpy(pv, m_data.data() + m_position, count);
    }
    m_position += count;
    if (pcbRead) {
        *pcbRead = static_cast<ULONG>(count);
    }
    // A short read is S_FALSE: with 10 bytes, position 8 and cb 4, two bytes are copied.
    return count < cb ? S_FALSE : S_OK;
}

STDMETHODIMP CCaptureStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    const uint8_t* bytes = static_cast<const uint8_t*>(pv);
    size_t index = m_writes.size();
    // Logged before the failure check, so a failed call uses up an index too.
    m_writes.emplace_back(bytes, bytes + cb);
    if (index >= m_failFrom || index == m_failOnly) {
        if (pcbWritten) {
            *pcbWritten = 0;
        }
        return m_failResult;
    }
    // After a seek past the end the gap fills with zeros: size 4, position 6 and cb 2 resize to 8,
    // leaving bytes 4 and 5 zero.
    if (m_position + cb > m_data.size()) {
        m_data.resize(m_position + cb);
    }
    if (cb > 0) {
        std::memcpy(m_data.data() + m_position, bytes, cb);
    }
    m_position += cb;
    if (pcbWritten) {
        *pcbWritten = cb;
    }
    return S_OK;
}

STDMETHODIMP CCaptureStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                  ULARGE_INTEGER* plibNewPosition) {
    LONGLONG base = 0;
    if (dwOrigin == STREAM_SEEK_CUR) {
        base = static_cast<LONGLONG>(m_position);
    } else if (dwOrigin == STREAM_SEEK_END) {
        base = static_cast<LONGLONG>(m_data.size());
    } else if (dwOrigin != STREAM_SEEK_SET) {
        return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = base + dlibMove.QuadPart;
    // Rejected before m_position is assigned, so a failed seek does not move the stream.
    if (target < 0) {
        return STG_E_INVALIDFUNCTION;
    }
    m_position = static_cast<size_t>(target);
    if (plibNewPosition) {
        plibNewPosition->QuadPart = m_position;
    }
    return S_OK;
}

STDMETHODIMP CCaptureStream::SetSize(ULARGE_INTEGER libNewSize) {
    m_data.resize(static_cast<size_t>(libNewSize.QuadPart));
    return S_OK;
}

STDMETHODIMP CCaptureStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::Commit(DWORD) {
    return S_OK;
}

STDMETHODIMP CCaptureStream::Revert() {
    return S_OK;
}

STDMETHODIMP CCaptureStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::Stat(STATSTG*, DWORD) {
    return E_NOTIMPL;
}

STDMETHODIMP CCaptureStream::Clone(IStream** ppstm) {
    if (ppstm) {
        *ppstm = nullptr;
    }
    return E_NOTIMPL;
}
