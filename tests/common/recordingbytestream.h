// An in-memory IMFByteStream that records the arguments of the calls made on it and can be
// scripted to fail, for checking exactly what an adapter passes to the byte stream.
#pragma once

#include "common/hex.h"

#include "platform/platform.h"

class CRecordingByteStream : public IMFByteStream {
public:
    CRecordingByteStream() = default;
    virtual ~CRecordingByteStream() = default;

    const Bytes& Data() const { return m_data; }
    QWORD Position() const { return m_position; }
    ULONG RefCount() const { return static_cast<ULONG>(m_refCount); }

    // The last Seek's arguments, and how many Seek and Write calls were made.
    MFBYTESTREAM_SEEK_ORIGIN m_lastOrigin = msoBegin;
    LONGLONG m_lastOffset = 0;
    DWORD m_lastSeekFlags = 0xFFFFFFFF;
    int m_seekCalls = 0;
    int m_writeCalls = 0;
    QWORD m_lastLength = 0;

    // Scripted behaviour. Writes store at most m_writeLimit bytes each (the rest is reported
    // short); a failing write stores nothing and reports m_failedWriteCount.
    HRESULT m_writeResult = S_OK;
    ULONG m_writeLimit = 0xFFFFFFFF;
    ULONG m_failedWriteCount = 0;
    HRESULT m_seekResult = S_OK;
    HRESULT m_setLengthResult = S_OK;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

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
    Bytes m_data;
    QWORD m_position = 0;
    volatile LONG m_refCount = 1;
};
