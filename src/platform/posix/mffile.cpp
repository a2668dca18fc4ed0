// MFCreateFile on Linux: an IMFByteStream over a file descriptor, with the access and open
// modes of the documented call.
#include "platform/platform.h"
#include "platform/bytestreamio.h"
#include "platform/unknownimpl.h"

#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maps an errno value to the HRESULT a Windows caller would expect; anything not listed, such as
// EIO, becomes E_FAIL. The value is passed in rather than read here, so callers must take errno
// right after the failed call, before another call can overwrite it.
HRESULT HResultFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    case ENOTDIR:
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    case EEXIST:
        return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    case EACCES:
    case EPERM:
    // EISDIR comes from open when a directory is opened for writing, and MFCreateFile also passes
    // it in for a directory opened for reading, so both cases give the same answer.
    case EISDIR:
    case EROFS:
        return E_ACCESSDENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    case ENOMEM:
        return E_OUTOFMEMORY;
    default:
        return E_FAIL;
    }
}

// UTF-16 to UTF-8; false for an unpaired surrogate or an embedded end of string.
bool PathFromWide(LPCWSTR wide, std::string* path) {
    // Output is appended without clearing the string first, so the caller passes an empty one and
    // ignores its content when the result is false.
    for (const WCHAR* p = wide; *p != 0; ++p) {
        uint32_t c = static_cast<uint16_t>(*p);
        if (c >= 0xD800 && c <= 0xDBFF) {
            // Reading one unit ahead stays inside the string, because the current unit is not the
            // terminator. If the next one is, low is 0 and the pair is rejected.
            const uint32_t low = static_cast<uint16_t>(p[1]);
            if (low < 0xDC00 || low > 0xDFFF) {
                return false;
            }
            // Each half carries 10 bits. For D83D DE00 this gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600, written below as F0 9F 98 80. The extra increment skips the low half, which
            // would otherwise be rejected as unpaired on the next pass.
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++p;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            path->push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            path->push_back(static_cast<char>(0xC0 | (c >> 6)));
            path->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            path->push_back(static_cast<char>(0xE0 | (c >> 12)));
            path->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            path->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            path->push_back(static_cast<char>(0xF0 | (c >> 18)));
            path->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            path->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            path->push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// A byte stream that owns its descriptor and keeps its own position. Public methods check pointers
// and take the mutex, then the methods ending in Locked do the work. The mutex is not recursive,
// so a Locked method must never call a public method that locks.
class CFileByteStream final : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    CFileByteStream(int fd, DWORD access, DWORD capabilities, QWORD position)
        : m_fd(fd), m_access(access), m_capabilities(capabilities), m_position(position) {}

    // Needs no lock, since the capabilities are fixed at construction.
    STDMETHODIMP GetCapabilities(DWORD* pdwCapabilities) override {
        if (pdwCapabilities == nullptr) {
            return E_POINTER;
        }
        *pdwCapabilities = m_capabilities;
        return S_OK;
    }

    STDMETHODIMP GetLength(QWORD* pqwLength) override {
        if (pqwLength == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return LengthLocked(pqwLength);
    }

    STDMETHODIMP SetLength(QWORD qwLength) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) {
            return E_HANDLE;
        }
        if ((m_access & MF_ACCESSMODE_WRITE) == 0) {
            return E_ACCESSDENIED;
        }
        // The range test comes first because a larger value would turn negative in off_t. When it
        // fails, ftruncate is not called and errno holds nothing relevant, so the return repeats
        // the test to pick the right error. The position is left alone, even when the file becomes
        // shorter than it.
        if (qwLength > static_cast<QWORD>(LLONG_MAX) ||
            ftruncate(m_fd, static_cast<off_t>(qwLength)) != 0) {
            return qwLength > static_cast<QWORD>(LLONG_MAX) ? E_INVALIDARG
                                                            : HResultFromErrno(errno);
        }
        return S_OK;
    }

    STDMETHODIMP GetCurrentPosition(QWORD* pqwPosition) override {
        if (pqwPosition == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        *pqwPosition = m_position;
        return S_OK;
    }

    STDMETHODIMP SetCurrentPosition(QWORD qwPosition) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) {
            return E_HANDLE;
        }
        // Only the off_t range is checked, not the file's length. A position past the end is
        // valid: a read there returns 0 bytes, and a write there leaves a gap that reads as zeros.
        if (qwPosition > static_cast<QWORD>(LLONG_MAX)) {
            return E_INVALIDARG;
        }
        m_position = qwPosition;
        return S_OK;
    }

    STDMETHODIMP IsEndOfStream(BOOL* pfEndOfStream) override {
        if (pfEndOfStream == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // The length is queried on each call, so growth or truncation by others is noticed. A
        // position beyond the end counts as the end too, and an empty file is at its end from the
        // start.
        QWORD length = 0;
        const HRESULT hr = LengthLocked(&length);
        if (FAILED(hr)) {
            return hr;
        }
        *pfEndOfStream = m_position >= length ? TRUE : FALSE;
        return S_OK;
    }

    STDMETHODIMP Read(BYTE* pb, ULONG cb, ULONG* pcbRead) override {
        if ((pb == nullptr && cb != 0) || pcbRead == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return ReadLocked(pb, cb, pcbRead);
    }

    // The read is carried out here, on the calling thread, and is finished before the completion
    // is handed on. A failed read is not returned directly: its status and byte count go to
    // CompleteByteStreamIo.
    STDMETHODIMP BeginRead(BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                           IUnknown* punkState) override {
        if ((pb == nullptr && cb != 0) || pCallback == nullptr) {
            return E_POINTER;
        }
        ULONG count = 0;
        HRESULT status;
        {
            // The lock covers only the transfer. Holding it during the completion call could
            // deadlock if a callback used this stream before that call returned.
            std::lock_guard<std::mutex> lock(m_mutex);
            status = ReadLocked(pb, cb, &count);
        }
        return CompleteByteStreamIo(this, status, count, pCallback, punkState);
    }

    STDMETHODIMP EndRead(IMFAsyncResult* pResult, ULONG* pcbRead) override {
        return FinishByteStreamIo(this, pResult, pcbRead);
    }

    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* pcbWritten) override {
        if ((pb == nullptr && cb != 0) || pcbWritten == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return WriteLocked(pb, cb, pcbWritten);
    }

    // Works like BeginRead: the data is written before this returns, and the lock is released
    // before completion is reported.
    STDMETHODIMP BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback,
                            IUnknown* punkState) override {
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

    STDMETHODIMP EndWrite(IMFAsyncResult* pResult, ULONG* pcbWritten) override {
        return FinishByteStreamIo(this, pResult, pcbWritten);
    }

    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset, DWORD dwSeekFlags,
                      QWORD* pqwCurrentPosition) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) {
            return E_HANDLE;
        }
        // The current position is both the base for relative seeks and the place for the result,
        // so the lock must span the whole step.
        const HRESULT hr = SeekedPosition(SeekOrigin, llSeekOffset, m_position, &m_position);
        if (FAILED(hr)) {
            return hr;
        }
        if (pqwCurrentPosition != nullptr) {
            *pqwCurrentPosition = m_position;
        }
        return S_OK;
    }

    // A stream opened without write access has nothing to sync and succeeds at once.
    STDMETHODIMP Flush() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_fd < 0) {
            return E_HANDLE;
        }
        // Nothing is buffered here; as on Windows, Flush asks the system to write its cache.
        if ((m_access & MF_ACCESSMODE_WRITE) != 0 && fdatasync(m_fd) != 0) {
            return HResultFromErrno(errno);
        }
        return S_OK;
    }

    STDMETHODIMP Close() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return CloseLocked();
    }

private:
    // Closes the descriptor if Close was not called. No lock is taken, as nobody else may be using
    // an object that is being destroyed.
    virtual ~CFileByteStream() { CloseLocked(); }

    HRESULT CloseLocked() {
        if (m_fd < 0) {
            return S_OK;
        }
        // The descriptor is forgotten even when close reports an error, because Linux has released
        // the number by then and a second close could hit an unrelated file. Later calls to Close
        // return S_OK, while reads and writes answer E_HANDLE.
        const int result = close(m_fd);
        m_fd = -1;
        return result == 0 ? S_OK : HResultFromErrno(errno);
    }

    HRESULT LengthLocked(QWORD* length) {
        if (m_fd < 0) {
            return E_HANDLE;
        }
        struct stat info;
        if (fstat(m_fd, &info) != 0) {
            return HResultFromErrno(errno);
        }
        *length = static_cast<QWORD>(info.st_size);
        return S_OK;
    }

    // Repeats pread until the request is filled or the file ends; the mutex must be held. With a
    // 10-byte file, position 6 and cb 8, the first pass gets 4 bytes and the second 0, so the call
    // returns S_OK with a count of 4 and position 10. A short count is therefore not an error.
    HRESULT ReadLocked(BYTE* pb, ULONG cb, ULONG* pcbRead) {
        *pcbRead = 0;
        if (m_fd < 0) {
            return E_HANDLE;
        }
        if ((m_access & MF_ACCESSMODE_READ) == 0) {
            return E_ACCESSDENIED;
        }
        ULONG done = 0;
        while (done < cb) {
            // pread takes an explicit offset and leaves the descriptor's own offset alone, so
            // m_position is the one position that counts. It stays unchanged during the loop,
            // which is why done is added here.
            const ssize_t n =
                pread(m_fd, pb + done, cb - done, static_cast<off_t>(m_position + done));
            if (n < 0) {
                // A signal interrupted the call before any data moved, so the same range is tried
                // again.
                if (errno == EINTR) {
                    continue;
                }
                // Bytes transferred before the error still count: the position moves past them and
                // the caller learns how many arrived.
                m_position += done;
                *pcbRead = done;
                return HResultFromErrno(errno);
            }
            if (n == 0) {
                break; // end of file
            }
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        *pcbRead = done;
        return S_OK;
    }

    HRESULT WriteLocked(const BYTE* pb, ULONG cb, ULONG* pcbWritten) {
        *pcbWritten = 0;
        if (m_fd < 0) {
            return E_HANDLE;
        }
        if ((m_access & MF_ACCESSMODE_WRITE) == 0) {
            return E_ACCESSDENIED;
        }
        // Refuses the whole write up front if its end would not fit in off_t, so nothing is
        // written partially for this reason. With a position within LLONG_MAX and a 32-bit cb, the
        // unsigned sum cannot wrap.
        if (m_position + cb > static_cast<QWORD>(LLONG_MAX)) {
            return E_INVALIDARG;
        }
        ULONG done = 0;
        // pwrite may accept less than requested, so the loop continues with the remainder. As in
        // ReadLocked, an error after partial progress still advances the position and reports the
        // bytes written.
        while (done < cb) {
            const ssize_t n =
                pwrite(m_fd, pb + done, cb - done, static_cast<off_t>(m_position + done));
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                m_position += done;
                *pcbWritten = done;
                return HResultFromErrno(errno);
            }
            done += static_cast<ULONG>(n);
        }
        m_position += done;
        *pcbWritten = done;
        return S_OK;
    }

    // Guards m_fd and m_position; the two const fields can be read without it.
    std::mutex m_mutex;
    // -1 once closed, which the methods test as m_fd < 0.
    int m_fd;
    const DWORD m_access;
    const DWORD m_capabilities;
    QWORD m_position;
};

} // namespace

STDAPI MFCreateFile(MF_FILE_ACCESSMODE AccessMode, MF_FILE_OPENMODE OpenMode, MF_FILE_FLAGS fFlags,
                    LPCWSTR pwszFileURL, IMFByteStream** ppIByteStream) {
    if (pwszFileURL == nullptr || ppIByteStream == nullptr) {
        return E_POINTER;
    }
    *ppIByteStream = nullptr;
    // Keeps the descriptor from leaking into programs started later through exec.
    int flags = O_CLOEXEC;
    switch (AccessMode) {
    case MF_ACCESSMODE_READ:
        flags |= O_RDONLY;
        break;
    case MF_ACCESSMODE_WRITE:
        flags |= O_WRONLY;
        break;
    case MF_ACCESSMODE_READWRITE:
        flags |= O_RDWR;
        break;
    default:
        return E_INVALIDARG;
    }
    switch (OpenMode) {
    // Without O_CREAT a missing file makes open fail with ENOENT, reported as
    // ERROR_FILE_NOT_FOUND.
    case MF_OPENMODE_FAIL_IF_NOT_EXIST: // open an existing file
        break;
    case MF_OPENMODE_FAIL_IF_EXIST: // create a new file
        // O_EXCL makes the existence check and the creation one atomic step; an existing file
        // gives ERROR_FILE_EXISTS.
        flags |= O_CREAT | O_EXCL;
        break;
    case MF_OPENMODE_RESET_IF_EXIST: // truncate an existing file
        flags |= O_TRUNC;
        break;
    case MF_OPENMODE_APPEND_IF_EXIST: // open or create, positioned at the end
        // O_APPEND is not set: on Linux it would make pwrite ignore its offset and always write at
        // the end. Here only the starting position differs, and the caller can seek back and
        // overwrite.
        flags |= O_CREAT;
        break;
    case MF_OPENMODE_DELETE_IF_EXIST: // create, replacing any existing file
        flags |= O_CREAT | O_TRUNC;
        break;
    default:
        return E_INVALIDARG;
    }
    if ((fFlags & ~(MF_FILEFLAGS_NOBUFFERING | MF_FILEFLAGS_ALLOW_WRITE_SHARING)) != 0) {
        return E_INVALIDARG;
    }
    // Must be tested before open, since combining O_TRUNC with O_RDONLY is unspecified and may
    // empty the file anyway.
    if ((flags & O_TRUNC) != 0 && AccessMode == MF_ACCESSMODE_READ) {
        return E_ACCESSDENIED; // truncation needs write access, as on Windows
    }
    std::string path;
    // Growing the string can throw, and no exception may cross this C-style interface.
    try {
        if (!PathFromWide(pwszFileURL, &path) || path.empty()) {
            return E_INVALIDARG;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }

    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        return HResultFromErrno(errno);
    }
    struct stat info;
    int error = 0;
    // Examines the opened descriptor rather than the path, so the answer concerns the very file
    // that was opened. The directory test is needed because a read-only open of a directory
    // succeeds on Linux.
    if (fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR; // a directory is no file stream
    }
    // The error was saved earlier because close may change errno.
    if (error != 0) {
        close(fd);
        return HResultFromErrno(error);
    }
    // Appending to a 100-byte file starts at 100, and a newly created one starts at 0, as do the
    // other modes.
    const QWORD position =
        OpenMode == MF_OPENMODE_APPEND_IF_EXIST ? static_cast<QWORD>(info.st_size) : 0;
    DWORD capabilities = MFBYTESTREAM_IS_SEEKABLE | MFBYTESTREAM_DOES_NOT_USE_NETWORK;
    // The access modes are bit values, READWRITE being READ and WRITE combined, so it passes both
    // tests and gets both capabilities.
    if ((AccessMode & MF_ACCESSMODE_READ) != 0) {
        capabilities |= MFBYTESTREAM_IS_READABLE;
    }
    if ((AccessMode & MF_ACCESSMODE_WRITE) != 0) {
        capabilities |= MFBYTESTREAM_IS_WRITABLE;
    }
    if ((fFlags & MF_FILEFLAGS_ALLOW_WRITE_SHARING) != 0) {
        capabilities |= MFBYTESTREAM_SHARE_WRITE;
    }
    // From here the stream owns the descriptor and closes it. If the allocation fails no owner
    // exists, so it must be closed by hand.
    CFileByteStream* stream = new (std::nothrow)
        CFileByteStream(fd, static_cast<DWORD>(AccessMode), capabilities, position);
    if (stream == nullptr) {
        close(fd);
        return E_OUTOFMEMORY;
    }
    *ppIByteStream = stream;
    return S_OK;
}
