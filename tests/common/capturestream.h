// An IStream that keeps what is written to it and records every Write call's bytes, for
// checking the exact bytes and write pattern of elements. It can be told to fail writes.
#pragma once

#include "common/hex.h"

#include "platform/platform.h"

#include <vector>

class CCaptureStream : public IStream {
public:
    CCaptureStream() = default;
    virtual ~CCaptureStream() = default;

    // The stream's contents (writes land at the current position, as in a file).
    const Bytes& Data() const { return m_data; }
    // The bytes of each Write call, in call order, failed calls included.
    const std::vector<Bytes>& Writes() const { return m_writes; }
    size_t Position() const { return m_position; }

    // Every Write call from the index given on (0-based) stores
    // nothing and returns result.
    void FailWritesFrom(size_t callIndex, HRESULT result);
    // Only the Write call of that index fails.
    void FailOnlyWrite(size_t callIndex, HRESULT result);

    // IUnknown: IUnknown and IStream; reference counting only (the owner keeps the object).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    ULONG RefCount() const { return static_cast<ULONG>(m_refCount); }

    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                              DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

private:
    Bytes m_data;
    std::vector<Bytes> m_writes;
    size_t m_position = 0;
    size_t m_failFrom = static_cast<size_t>(-1);
    size_t m_failOnly = static_cast<size_t>(-1);
    HRESULT m_failResult = S_OK;
    volatile LONG m_refCount = 1;
};
