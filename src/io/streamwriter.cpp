/*
 * Carries IStream writes to an IMFByteStream by three paths: small pieces are copied into a
 * buffer, larger ones go straight to the byte stream's Write, and very large frames can be lent to
 * BeginWrite in their own media buffer. The latter two call Flush first, which keeps the bytes in
 * the order they were given. Failures met on these paths and in Seek and SetSize end in
 * m_firstFailure, which Write checks before it accepts more. The position reported to callers is
 * the byte stream's own, or the sequential count, plus the bytes still gathered.
 */
#include "io/streamwriter.h"

#include "io/asyncwrites.h"

#include <cstring>
#include <new>

StreamWriter::StreamWriter(IMFByteStream* byteStream) : StreamWriter(byteStream, nullptr) {}

StreamWriter::StreamWriter(IMFByteStream* byteStream, uint64_t* sequentialPosition)
    : StreamWriter(byteStream, sequentialPosition, nullptr) {}

StreamWriter::StreamWriter(IMFByteStream* byteStream, uint64_t* sequentialPosition,
                           StreamWriterContext* context)
    : m_byteStream(byteStream), m_sequentialPosition(sequentialPosition), m_context(context),
      m_firstFailure(S_OK), m_used(0) {
    if (m_byteStream) {
        m_byteStream->AddRef();
    }
    if (m_context != nullptr) {
        // The buffer moves out of the context, so the context holds none while this writer lives;
        // a second writer made on it meanwhile would allocate its own.
        m_buffer = std::move(m_context->buffer);
    }
}

StreamWriter::~StreamWriter() {
    // This must come first: flushing needs both the buffer, which then goes back to the context,
    // and the byte stream, which is released last.
    Flush();
    if (m_context != nullptr && m_buffer) {
        m_context->buffer = std::move(m_buffer);
    }
    if (m_byteStream) {
        m_byteStream->Release();
        m_byteStream = nullptr;
    }
}

void StreamWriter::NoteFailure(HRESULT hr) {
    // Later failures are often consequences of the first, so they never replace it.
    if (SUCCEEDED(m_firstFailure)) {
        m_firstFailure = hr;
    }
}

STDMETHODIMP StreamWriter::QueryInterface(REFIID, void** ppvObject) {
    // Nobody is handed this writer through COM; still honour the contract for the out pointer.
    if (!ppvObject) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP StreamWriter::Read(void*, ULONG, ULONG* pcbRead) {
    // A failed flush does not show in the result here; it stays in m_firstFailure.
    Flush();
    if (pcbRead) {
        *pcbRead = 0;
    }
    return S_OK;
}

bool StreamWriter::WriteThrough(const BYTE* bytes, ULONG cb, ULONG* written) {
    *written = 0;
    HRESULT hr = m_byteStream->Write(bytes, cb, written);
    // The count grows by no more than was asked: with cb 100, a reported 60 adds 60 and a reported
    // 120 adds 100.
    if (m_sequentialPosition && SUCCEEDED(hr)) {
        *m_sequentialPosition += *written < cb ? *written : cb;
    }
    if (FAILED(hr)) {
        NoteFailure(hr);
        return false;
    }
    if (*written < cb) {
        NoteFailure(STG_E_MEDIUMFULL);
        return false;
    }
    return true;
}

HRESULT StreamWriter::Flush() {
    if (m_used > 0 && !HasFailed() && m_byteStream) {
        ULONG written = 0;
        WriteThrough(m_buffer.get(), m_used, &written);
    }
    // Reset even when the write failed or was skipped, so the same bytes are never written twice.
    m_used = 0;
    return m_firstFailure;
}

STDMETHODIMP StreamWriter::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) {
        *pcbWritten = 0;
    }
    if (!m_byteStream) {
        NoteFailure(E_UNEXPECTED);
        return S_FALSE;
    }
    if (HasFailed()) {
        return S_FALSE; // the file is already broken: nothing goes after the failure
    }
    if (cb == 0) {
        // Returns before pv is looked at, so an empty write may pass null.
        return S_OK;
    }
    const BYTE* bytes = static_cast<const BYTE*>(pv);
    if (cb < DIRECT_WRITE_SIZE) {
        if (!m_buffer) {
            m_buffer.reset(new (std::nothrow) BYTE[BUFFER_SIZE]);
        }
        if (m_buffer) {
            // With 1,000,000 bytes gathered, 48,576 of the 1,048,576 are free, so a piece of
            // 60,000 flushes first and is then stored at offset 0. After a flush a piece always
            // fits, being shorter than DIRECT_WRITE_SIZE. m_used never exceeds BUFFER_SIZE, so the
            // subtraction cannot wrap.
            if (cb > BUFFER_SIZE - m_used && FAILED(Flush())) {
                return S_FALSE;
            }
            std::memcpy(m_buffer.get() + m_used, bytes, cb);
            m_used += cb;
            if (pcbWritten) {
                *pcbWritten = cb;
            }
            return S_OK;
        }
        // Without a buffer every piece goes through on its own: slower, but the same file.
    }
    if (FAILED(Flush())) {
        return S_FALSE;
    }
    ULONG written = 0;
    const bool complete = WriteThrough(bytes, cb, &written);
    if (pcbWritten) {
        *pcbWritten = written;
    }
    return complete ? S_OK : S_FALSE;
}

bool StreamWriter::TakesLentWrites(ULONG cb) const {
    // Sequential writers are excluded because WriteLent finds out whether the position moved by
    // calling the byte stream's Seek.
    return m_context != nullptr && m_context->asyncWrites != nullptr && m_context->lendable &&
           m_byteStream != nullptr && m_sequentialPosition == nullptr && !HasFailed() &&
           cb >= LENT_WRITE_SIZE;
}

HRESULT StreamWriter::WriteLent(const BYTE* pv, ULONG cb, IMFMediaBuffer* lockedBuffer) {
    if (!TakesLentWrites(cb)) {
        const HRESULT written = Write(pv, cb, nullptr);
        // Write has copied the bytes or handed them to a synchronous call by now, so the lock is
        // no longer needed. On every path that does not lend the buffer, this function must unlock
        // and release it exactly once.
        lockedBuffer->Unlock();
        lockedBuffer->Release();
        return written;
    }
    QWORD before = 0;
    HRESULT hr = Flush();
    if (SUCCEEDED(hr)) {
        // Asked after the flush, so that it is exactly where the frame starts.
        hr = m_byteStream->Seek(msoCurrent, 0, 0, &before);
    }
    if (FAILED(hr)) {
        lockedBuffer->Unlock();
        lockedBuffer->Release();
        NoteFailure(hr);
        return S_FALSE;
    }
    // Once this succeeds the buffer belongs to the write and may be gone at any moment; the code
    // below must not touch it or pv. On failure it is still ours to let go.
    hr = m_context->asyncWrites->Begin(m_byteStream, pv, cb, lockedBuffer);
    QWORD after = 0;
    if (FAILED(hr)) {
        // A byte stream without asynchronous writes (E_NOTIMPL, say) that took nothing gets
        // this frame and the later ones with Write; one that failed on the way is failed.
        const bool untouched =
            SUCCEEDED(m_byteStream->Seek(msoCurrent, 0, 0, &after)) && after == before;
        if (untouched) {
            m_context->lendable = false;
            // The bytes are still locked here. Nothing is gathered after the flush above, and a
            // frame of this size goes directly to the byte stream.
            const HRESULT written = Write(pv, cb, nullptr);
            lockedBuffer->Unlock();
            lockedBuffer->Release();
            return written;
        }
        lockedBuffer->Unlock();
        lockedBuffer->Release();
        NoteFailure(hr);
        return S_FALSE;
    }
    hr = m_byteStream->Seek(msoCurrent, 0, 0, &after);
    if (SUCCEEDED(hr) && after != before + cb) {
        // A byte stream that moves only when the write completes would put what follows
        // over it: this one is waited for, and later frames are written with Write.
        m_context->lendable = false;
        // Waits for every write under way, not just this one, so the failure returned may come
        // from an earlier frame. With before 5,000,000 and cb 2,000,000, the seek that follows
        // puts the next bytes at 7,000,000.
        hr = m_context->asyncWrites->Wait();
        if (SUCCEEDED(hr)) {
            hr = m_byteStream->Seek(msoBegin, static_cast<LONGLONG>(before + cb), 0, &after);
        }
    }
    if (FAILED(hr)) {
        NoteFailure(hr);
        return S_FALSE;
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                ULARGE_INTEGER* plibNewPosition) {
    HRESULT hr = E_UNEXPECTED;
    QWORD position = 0;
    if (m_byteStream) {
        // The byte stream has no end-relative origin; anything but "current" is absolute.
        MFBYTESTREAM_SEEK_ORIGIN origin = dwOrigin == STREAM_SEEK_CUR ? msoCurrent : msoBegin;
        const bool query = origin == msoCurrent && dlibMove.QuadPart == 0;
        if (m_sequentialPosition) {
            // Nothing written is ever revisited: only the position may be asked.
            hr = query ? S_OK : STG_E_INVALIDFUNCTION;
            // Counts bytes taken plus bytes gathered: 4,096 taken and 100 waiting give 4,196. A
            // refused seek has this value zeroed below.
            position = *m_sequentialPosition + m_used;
        } else if (query) {
            // The write position is where the gathered bytes will end.
            hr = m_byteStream->Seek(msoCurrent, 0, 0, &position);
            if (SUCCEEDED(hr)) {
                position += m_used;
            }
        } else {
            // Gathered bytes belong at the old position, so they must be out before it moves.
            hr = Flush();
            if (SUCCEEDED(hr)) {
                hr = m_byteStream->Seek(origin, dlibMove.QuadPart, 0, &position);
            }
        }
    }
    if (FAILED(hr)) {
        // A failed seek also stops later writes, which would otherwise land in the wrong place.
        NoteFailure(hr);
        position = 0;
    }
    if (plibNewPosition) {
        plibNewPosition->QuadPart = position;
    }
    return hr;
}

STDMETHODIMP StreamWriter::SetSize(ULARGE_INTEGER libNewSize) {
    // Flushing first puts the gathered bytes in the file before its length is set; flushed
    // afterwards, they could extend it again.
    HRESULT hr = m_byteStream ? Flush() : E_UNEXPECTED;
    if (SUCCEEDED(hr) && m_sequentialPosition) {
        hr = STG_E_INVALIDFUNCTION;
    } else if (SUCCEEDED(hr)) {
        hr = m_byteStream->SetLength(libNewSize.QuadPart);
    }
    if (FAILED(hr)) {
        NoteFailure(hr);
    }
    return hr;
}

STDMETHODIMP StreamWriter::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead,
                                  ULARGE_INTEGER* pcbWritten) {
    if (pcbRead) {
        pcbRead->QuadPart = 0;
    }
    if (pcbWritten) {
        pcbWritten->QuadPart = 0;
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Commit(DWORD) {
    return Flush();
}

STDMETHODIMP StreamWriter::Revert() {
    // Bytes already gathered are kept and still get written by the next flush.
    return S_OK;
}

STDMETHODIMP StreamWriter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return S_OK;
}

STDMETHODIMP StreamWriter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return S_OK;
}

STDMETHODIMP StreamWriter::Stat(STATSTG* pstatstg, DWORD) {
    if (pstatstg) {
        // Clearing the whole structure also leaves the name pointer null, so a caller that frees
        // it frees nothing.
        std::memset(pstatstg, 0, sizeof(*pstatstg));
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Clone(IStream** ppstm) {
    // Success comes with a null stream, so a caller has to check the pointer and not just the
    // result.
    if (ppstm) {
        *ppstm = nullptr;
    }
    return S_OK;
}
