/*
 * Keeps every accepted write in memory and, when a path was given, in a file too, noting the
 * stream's length after each one. Write is the one call that adds data; calls that would move,
 * measure or read go through Refuse, which counts them. One mutex guards the bytes, the lengths
 * and the count, so a test can look at them while another thread writes.
 */
#include "common/pipebytestream.h"

#include <fcntl.h>
#include <unistd.h>

CPipeByteStream::CPipeByteStream(const std::string& path) {
    if (!path.empty()) {
        // O_TRUNC drops what an earlier run left in the file, and O_CLOEXEC keeps the descriptor
        // out of programs the test starts meanwhile.
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    }
}

CPipeByteStream::~CPipeByteStream() {
    if (m_fd >= 0) {
        close(m_fd);
    }
}

// Hands out a copy made under the lock, so the caller's bytes stay as they are while writes go on.
Bytes CPipeByteStream::Data() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_data;
}

std::vector<size_t> CPipeByteStream::WriteEnds() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writeEnds;
}

int CPipeByteStream::RefusedCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_refusedCalls;
}

HRESULT CPipeByteStream::Refuse() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_refusedCalls;
    return E_NOTIMPL;
}

STDMETHODIMP CPipeByteStream::GetCapabilities(DWORD* pdwCapabilities) {
    if (!pdwCapabilities) {
        return E_POINTER;
    }
    *pdwCapabilities = MFBYTESTREAM_IS_WRITABLE;
    return S_OK;
}

STDMETHODIMP CPipeByteStream::GetLength(QWORD*) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::SetLength(QWORD) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::GetCurrentPosition(QWORD*) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::SetCurrentPosition(QWORD) {
    return Refuse();
}

// The position can't be moved back, so it is at the end after any write.
STDMETHODIMP CPipeByteStream::IsEndOfStream(BOOL* pfEndOfStream) {
    if (!pfEndOfStream) {
        return E_POINTER;
    }
    *pfEndOfStream = TRUE;
    return S_OK;
}

STDMETHODIMP CPipeByteStream::Read(BYTE*, ULONG, ULONG*) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::EndRead(IMFAsyncResult*, ULONG*) {
    return Refuse();
}

STDMETHODIMP CPipeByteStream::Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
    if (pcbWritten) {
        *pcbWritten = 0;
    }
    size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A write that would pass the limit is refused whole: with m_failAt 100 and 90 bytes held,
        // 10 more go in, but 11 give m_failure and store nothing.
        if (m_data.size() + cb > m_failAt) {
            return m_failure;
        }
        m_data.insert(m_data.end(), pb, pb + cb);
        // write() may take fewer bytes than asked for, so the loop goes on from where it stopped;
        // without a file it doesn't run at all.
        for (size_t done = 0; m_fd >= 0 && done < cb;) {
            const ssize_t n = write(m_fd, pb + done, cb - done);
            if (n <= 0) {
                return E_FAIL;
            }
            done += static_cast<size_t>(n);
        }
        length = m_data.size();
        m_writeEnds.push_back(length);
    }
    if (pcbWritten) {
        *pcbWritten = cb;
    }
    // Called with the lock released, because m_mutex isn't recursive and the callback may well ask
    // for Data or WriteEnds.
    if (m_afterWrite) {
        m_afterWrite(length);
    }
    return S_OK;
}

STDMETHODIMP CPipeByteStream::BeginWrite(const BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) {
    return E_NOTIMPL; // nothing here writes asynchronously
}

STDMETHODIMP CPipeByteStream::EndWrite(IMFAsyncResult*, ULONG*) {
    return E_NOTIMPL;
}

STDMETHODIMP CPipeByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) {
    return Refuse();
}

// Write has already handed its bytes to the file, so nothing is held back here.
STDMETHODIMP CPipeByteStream::Flush() {
    return S_OK;
}

// The descriptor stays open until the destructor, and the bytes can still be read afterwards.
STDMETHODIMP CPipeByteStream::Close() {
    return S_OK;
}
