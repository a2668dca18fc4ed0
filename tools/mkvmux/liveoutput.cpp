/*
 * Gives the muxer an output that can only be written forward, such as standard output, a FIFO or a
 * character device. IsLiveOutput tells whether a path is of that kind, and OpenLiveOutput opens it
 * and wraps the descriptor in a byte stream. Writes go straight to the descriptor and block until
 * they are done; the asynchronous calls wrap the same blocking write. The stream closes a
 * descriptor it owns and leaves standard output open.
 */
#include "liveoutput.h"

#include "platform/bytestreamio.h"
#include "platform/unknownimpl.h"

#include <cerrno>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mkvmux {
namespace {

// Maps the errors a user can act on to their Windows codes; the others become E_FAIL.
HRESULT FromErrno(int error) {
    switch (error) {
    case ENOENT:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case EACCES:
    case EPERM:
        return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    case ENOSPC:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    default:
        return E_FAIL;
    }
}

// A byte stream over a file descriptor that is written in order and never sought.
class CDescriptorByteStream : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    CDescriptorByteStream(int fd, bool owned) : m_fd(fd), m_owned(owned) {}

    // Only the writable flag is given, without the seekable one, so a caller can tell that it must
    // not go back to patch earlier bytes.
    STDMETHODIMP GetCapabilities(DWORD* pdwCapabilities) override {
        if (pdwCapabilities == nullptr) {
            return E_POINTER;
        }
        *pdwCapabilities = MFBYTESTREAM_IS_WRITABLE;
        return S_OK;
    }
    // What was written is gone: nothing can be measured, moved to or read back. The
    // position is the count of bytes written.
    STDMETHODIMP GetLength(QWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetLength(QWORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurrentPosition(QWORD* pqwPosition) override {
        if (pqwPosition == nullptr) {
            return E_POINTER;
        }
        *pqwPosition = m_written;
        return S_OK;
    }
    STDMETHODIMP SetCurrentPosition(QWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN, LONGLONG, DWORD, QWORD*) override {
        return E_NOTIMPL;
    }
    // There is never anything to read, so the stream is at its end from the start.
    STDMETHODIMP IsEndOfStream(BOOL* pfEndOfStream) override {
        if (pfEndOfStream == nullptr) {
            return E_POINTER;
        }
        *pfEndOfStream = TRUE;
        return S_OK;
    }
    STDMETHODIMP Read(BYTE*, ULONG, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP EndRead(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }

    // Writes every byte, however many calls the descriptor needs; a failure keeps the count
    // of what went out before it.
    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) override {
        ULONG done = 0;
        HRESULT hr = S_OK;
        if (m_fd < 0) {
            hr = E_UNEXPECTED;
        } else if (pb == nullptr && cb > 0) {
            hr = E_POINTER;
        }
        while (SUCCEEDED(hr) && done < cb) {
            // A pipe may take only part of the data: if 4096 of 10000 bytes go out, the next call
            // sends 5904 from offset 4096. A call cut short by a signal (EINTR) is simply
            // repeated.
            const ssize_t n = write(m_fd, pb + done, cb - done);
            if (n > 0) {
                done += static_cast<ULONG>(n);
            } else if (n == 0 || errno != EINTR) {
                hr = n == 0 ? E_FAIL : FromErrno(errno);
            }
        }
        // Counted on failure too, so that the position matches what the reader on the other end
        // was sent.
        m_written += done;
        if (pcbWritten != nullptr) {
            *pcbWritten = done;
        }
        return hr;
    }
    STDMETHODIMP BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                            IUnknown* punkState) override {
        if (pCallback == nullptr) {
            return E_INVALIDARG;
        }
        ULONG written = 0;
        // The write is finished before the callback is told; its result and count travel in the
        // async result to EndWrite.
        const HRESULT hr = Write(pb, cb, &written);
        return CompleteByteStreamIo(this, hr, written, pCallback, punkState);
    }
    STDMETHODIMP EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) override {
        return FinishByteStreamIo(this, pResult, pcbWritten);
    }
    STDMETHODIMP Flush() override { return S_OK; }
    STDMETHODIMP Close() override {
        if (m_owned && m_fd >= 0 && close(m_fd) != 0) {
            // The descriptor is forgotten even when close fails, because its number may already
            // belong to another file and a second close would hit that one.
            m_fd = -1;
            return FromErrno(errno);
        }
        m_fd = -1;
        return S_OK;
    }

private:
    // Close can run again after an explicit call, since m_fd is -1 by then.
    ~CDescriptorByteStream() override { Close(); }

    int m_fd;
    bool m_owned;
    QWORD m_written = 0;
};

} // namespace

// A path that does not exist or names a regular file gives false. stat follows symbolic links, so
// a link to a FIFO counts as live.
bool IsLiveOutput(const std::string& path) {
    struct stat info;
    return path == "-" ||
           (stat(path.c_str(), &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)));
}

HRESULT OpenLiveOutput(const std::string& path, IMFByteStream** stream) {
    if (stream == nullptr) {
        return E_POINTER;
    }
    *stream = nullptr;
    int fd = STDOUT_FILENO;
    if (path != "-") {
        // A FIFO opens once a reader has opened it.
        fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return FromErrno(errno);
        }
    }
    *stream = new (std::nothrow) CDescriptorByteStream(fd, path != "-");
    // The stream would have closed the descriptor, so without one it is closed here, unless it is
    // standard output.
    if (*stream == nullptr) {
        if (path != "-") {
            close(fd);
        }
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace mkvmux
