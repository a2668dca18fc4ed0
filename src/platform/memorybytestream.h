// An in-memory IMFByteStream for tests and tools: it keeps every byte written, behaves like
// a file (positions past the end are allowed; writing there fills the gap with zeros), and
// can be told to fail the way a full disk or an unseekable stream would.
#pragma once

#include "platform/platform.h"
#include "platform/unknownimpl.h"

#include <mutex>
#include <vector>

class CMemoryByteStream : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    // What a write that would cross the write limit does.
    enum WriteLimitMode {
        // Writes nothing and returns the failure code given to LimitWrites.
        WriteLimitFails,
        // Writes up to the limit and returns S_OK with the shorter count.
        WriteLimitShortens,
    };

    // Creates an empty stream, readable, writable and seekable; *stream is AddRef'd.
    static HRESULT Create(CMemoryByteStream** stream);

    // IMFByteStream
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

    // Test controls.

    // After `limit` bytes written in total (counted from the stream's creation, across all
    // writes), further writes fail or shorten as `mode` says. `failure` is the code of a
    // failing write.
    void LimitWrites(QWORD limit, WriteLimitMode mode, HRESULT failure = STG_E_MEDIUMFULL);
    // Makes Seek and SetCurrentPosition fail with `failure` (position unchanged), or work
    // again when `refuse` is false.
    void RefuseSeeks(bool refuse, HRESULT failure = E_FAIL);
    // Replaces the capabilities GetCapabilities reports (the stream still works the same).
    void SetCapabilities(DWORD capabilities);

    // Accessors for tests.
    std::vector<BYTE> GetBytes() const;
    QWORD GetPosition() const;
    // Bytes accepted by writes so far (what the write limit counts).
    QWORD GetBytesWritten() const;
    // Number of Write and BeginWrite calls so far, whatever they wrote.
    int GetWriteCount() const;
    // Number of Close calls so far. A closed memory stream keeps its bytes and keeps working.
    int GetCloseCount() const;
    // The current reference count (for tests that check balanced AddRef/Release).
    ULONG GetRefCount();

private:
    CMemoryByteStream();
    virtual ~CMemoryByteStream();

    HRESULT ReadLocked(BYTE* pb, ULONG cb, ULONG* pcbRead);
    HRESULT WriteLocked(const BYTE* pb, ULONG cb, ULONG* pcbWritten);

    mutable std::mutex m_mutex;
    std::vector<BYTE> m_bytes;
    QWORD m_position;
    DWORD m_capabilities;
    QWORD m_bytesWritten;
    bool m_limitWrites;
    QWORD m_writeLimit;
    WriteLimitMode m_limitMode;
    HRESULT m_writeFailure;
    bool m_refuseSeeks;
    HRESULT m_seekFailure;
    int m_closeCount;
    int m_writeCount;
};
