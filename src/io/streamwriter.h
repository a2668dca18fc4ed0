// The IStream through which every element reaches the output byte stream. It keeps no
// position of its own: the byte stream's position is the write position. Besides passing
// results on, it remembers the first failure of the byte stream, so that the multiplexer
// can report a failing output instead of producing a silently truncated file.
#pragma once

#include "platform/platform.h"

class StreamWriter : public IStream {
public:
    // Holds a reference on byteStream (which may be null: every operation then fails with
    // E_UNEXPECTED) until destruction, or until Release drops the count to 0.
    explicit StreamWriter(IMFByteStream* byteStream);
    virtual ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // IUnknown. QueryInterface answers E_NOINTERFACE for every interface: the writer is
    // never handed out.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // ISequentialStream. Read reads nothing (count 0) and returns S_OK. Write returns
    // S_FALSE when the byte stream reports fewer bytes than cb (or fails), else S_OK.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // IStream. Seek maps STREAM_SEEK_CUR to msoCurrent and every other origin to msoBegin
    // and returns the byte stream's result; SetSize sets the byte stream's length.
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    // Nothing in the system copies, inspects or clones the output: CopyTo, Stat and Clone
    // do nothing and return S_OK, with their out-parameters zeroed (no counts, no
    // statistics, no stream) so that no caller is left reading stale memory.
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override;
    // No buffering and no transactions: these succeed and do nothing.
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                              DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

    // The first failure met on the byte stream: the HRESULT of a failed Write, Seek or
    // SetLength, or STG_E_MEDIUMFULL for a Write that reported fewer bytes than asked.
    // S_OK while there has been none.
    HRESULT FirstFailure() const { return m_firstFailure; }
    bool HasFailed() const { return FAILED(m_firstFailure); }

private:
    void NoteFailure(HRESULT hr);

    volatile LONG m_refCount;
    IMFByteStream* m_byteStream;
    HRESULT m_firstFailure;
};
