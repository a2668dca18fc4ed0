// A byte stream that can only be written front to back, as a pipe or a socket is: it says it
// is writable and nothing else, keeps what is written (and, when given a path, appends it to
// that file at once, so that a reader can follow the file as it grows), and refuses every
// call that would move, measure or truncate it, counting each one.
#pragma once

#include "common/hex.h"

#include "platform/platform.h"
#include "platform/unknownimpl.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CPipeByteStream : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    // path: the file to append every write to (made anew); empty for none.
    explicit CPipeByteStream(const std::string& path = std::string());
    virtual ~CPipeByteStream();

    Bytes Data() const;
    // The stream's length after each Write call, in order.
    std::vector<size_t> WriteEnds() const;
    // Seek, SetLength, GetLength, GetCurrentPosition, SetCurrentPosition and Read calls made.
    int RefusedCalls() const;
    // The reference count (the test that made the stream holds the first reference).
    ULONG RefCount() {
        AddRef();
        return Release();
    }

    // Called after every Write with the stream's length, outside the stream's own lock.
    std::function<void(size_t)> m_afterWrite;
    // Writes fail with this once the stream holds this many bytes.
    size_t m_failAt = static_cast<size_t>(-1);
    HRESULT m_failure = E_FAIL;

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
    HRESULT Refuse();

    mutable std::mutex m_mutex;
    Bytes m_data;
    std::vector<size_t> m_writeEnds;
    int m_refusedCalls = 0;
    int m_fd = -1;
};
