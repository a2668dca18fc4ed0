// The large writes of one output under way: frames handed to the byte stream with BeginWrite
// in the media buffer they came in, so that a byte stream that queues its writes (or writes
// them on a thread of its own) needs no copy of them. Each write keeps its buffer (one
// reference and the buffer's lock) until the byte stream's callback; the callback ends the
// write with EndWrite, and the first write that failed or took fewer bytes is kept.
//
// The writer begins writes under the media sink's lock; callbacks come on the byte stream's
// threads and take only this object's own lock, so waiting for them never waits for the sink.
#pragma once

#include "platform/platform.h"
#include "platform/unknownimpl.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class CAsyncWrites final : public CUnknownImpl<IMFAsyncCallback, IID_IMFAsyncCallback> {
public:
    // One reference, the caller's.
    CAsyncWrites() = default;
    CAsyncWrites(const CAsyncWrites&) = delete;
    CAsyncWrites& operator=(const CAsyncWrites&) = delete;

    // Hands `cb` bytes at `data`, which lie in `lockedBuffer`, to byteStream->BeginWrite.
    // S_OK once the write is under way: it has taken over one reference on the buffer and its
    // lock, which go when the write has completed. BeginWrite's failure, or E_OUTOFMEMORY:
    // the buffer stays the caller's.
    HRESULT Begin(IMFByteStream* byteStream, const BYTE* data, ULONG cb,
                  IMFMediaBuffer* lockedBuffer);
    // Waits until every write begun has completed; then the first failure, or S_OK.
    HRESULT Wait();
    // The first failure of a completed write so far, without waiting or locking (it is
    // asked after every block); S_OK while none.
    HRESULT Failure() const { return m_failure.load(std::memory_order_acquire); }
    // Forgets the failure kept (for a new file, once Wait has returned).
    void ClearFailure();

    // IMFAsyncCallback. The byte stream's default queue; Invoke ends one write.
    STDMETHODIMP GetParameters(DWORD* pdwFlags, DWORD* pdwQueue) override;
    STDMETHODIMP Invoke(IMFAsyncResult* pAsyncResult) override;

private:
    ~CAsyncWrites() override = default;

    std::mutex m_mutex;
    std::condition_variable m_completed;
    size_t m_pending = 0;
    // Written under m_mutex; read without it.
    std::atomic<HRESULT> m_failure{S_OK};
};
