// The IStream through which every element reaches the output byte stream. Elements hand it
// small pieces (IDs, size fields, numbers) and frames; it gathers them into large writes,
// so that the byte stream sees few calls, and lets large payloads go straight through, so
// that a frame is not copied a second time. What it gathers reaches the byte stream before
// any seek, size change or read, at Commit or Flush, and when the writer goes.
//
// Besides passing results on, it remembers the first failure of the byte stream, so that the
// multiplexer can report a failing output instead of producing a silently truncated file. A
// gathered write learns of its failure when it is flushed: the call that flushes reports it.
// After the first failure nothing more is written.
//
// Over a byte stream that cannot seek (a pipe, a socket: the live form of a file) the writer
// is sequential: it never calls the byte stream's Seek or SetLength, and answers the write
// position from its own count of the bytes the byte stream has taken.
#pragma once

#include "platform/platform.h"
#include "platform/unknownimpl.h"

class CAsyncWrites;

#include <cstdint>
#include <memory>

// What the output keeps from one writer to the next: the gathering buffer (so that a writer
// made for each operation allocates nothing), and the large writes under way.
struct StreamWriterContext {
    std::unique_ptr<BYTE[]> buffer;
    // Not owned; null: every frame is written with Write.
    CAsyncWrites* asyncWrites = nullptr;
    // The byte stream takes frames in their own buffers: it says it queues its writes
    // (io/queuedwrites.h); cleared when it showed otherwise (its position did not move at
    // BeginWrite, or it has no BeginWrite).
    bool lendable = false;
};

class StreamWriter : public CUnknownImpl<IStream> {
public:
    // Bytes gathered before they are written out in one call.
    static constexpr ULONG BUFFER_SIZE = 1u << 20;
    // A write of at least this many bytes goes straight to the byte stream (after what is
    // gathered). With a flush before each such write, this keeps the byte stream at no more
    // than one call per 64 KiB written, whatever the sizes of the pieces.
    static constexpr ULONG DIRECT_WRITE_SIZE = 128u << 10;
    // A frame of at least this many bytes may go to the byte stream in its own buffer
    // (WriteLent). Each such frame costs the byte stream's writer a write call of its own, and
    // one more for the few bytes between two frames, where gathered pieces share one call per
    // BUFFER_SIZE: measured on tmpfs, that outweighs the copy it saves for frames of a few
    // hundred KiB, and no longer for frames that fill the gathering buffer alone.
    static constexpr ULONG LENT_WRITE_SIZE = BUFFER_SIZE;

    // Holds a reference on byteStream (which may be null: every operation then fails with
    // E_UNEXPECTED) until destruction, or until Release drops the count to 0.
    explicit StreamWriter(IMFByteStream* byteStream);
    // A sequential writer when sequentialPosition is not null: *sequentialPosition is the
    // count of bytes the byte stream has taken before (the write position), and the writer
    // adds every byte it hands over. Asking the position (a seek by 0 from the current one)
    // is answered from it; every other seek and SetSize fail with STG_E_INVALIDFUNCTION,
    // which counts as the writer's failure, and never reach the byte stream.
    StreamWriter(IMFByteStream* byteStream, uint64_t* sequentialPosition);
    // With a context (which may be null), whose buffer the writer uses until it goes.
    StreamWriter(IMFByteStream* byteStream, uint64_t* sequentialPosition,
                 StreamWriterContext* context);
    // Flushes what is gathered (its failure, if any, is remembered but reaches no caller:
    // callers that care call Flush first).
    virtual ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // IUnknown. QueryInterface answers E_NOINTERFACE for every interface: the writer is
    // never handed out. AddRef and Release count as every object's do.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppvObject) override;

    // ISequentialStream. Read flushes, reads nothing (count 0) and returns S_OK. Write
    // gathers cb bytes (count cb, S_OK) or writes them through; it returns S_FALSE with the
    // count the byte stream took when the byte stream takes fewer bytes than it is given
    // (or fails), and S_FALSE with count 0, writing nothing, once the writer has failed.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;

    // IStream. Seek maps STREAM_SEEK_CUR to msoCurrent and every other origin to msoBegin
    // and returns the byte stream's result; a seek by 0 from the current position only
    // reports the write position (gathered bytes included) and flushes nothing; every other
    // seek flushes first and, when that fails, returns the failure without moving. SetSize
    // flushes and sets the byte stream's length.
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                      ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    // Nothing in the system copies, inspects or clones the output: CopyTo, Stat and Clone
    // do nothing and return S_OK, with their out-parameters zeroed (no counts, no
    // statistics, no stream) so that no caller is left reading stale memory.
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override;
    // Commit writes out what is gathered and returns Flush's result.
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    // No transactions: these succeed and do nothing.
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb,
                              DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

    // Writes out what is gathered. S_OK when it all reached the byte stream (or there was
    // nothing); else the writer's first failure. Gathered bytes are dropped on failure.
    HRESULT Flush();

    // Whether a frame of cb bytes can go to the byte stream in its own buffer (WriteLent):
    // one of LENT_WRITE_SIZE or more, on a seekable byte stream that takes such frames (the
    // context's lendable),
    // with a context that keeps the writes under way, before any failure.
    bool TakesLentWrites(ULONG cb) const;
    // Writes what is gathered, then hands cb bytes at pv, which lie in lockedBuffer, to the
    // byte stream with BeginWrite; the buffer's reference and lock are taken over (and let go
    // when the write completes). Without TakesLentWrites, it is Write (the buffer let go). A byte
    // stream that has not moved its position past them when BeginWrite returns is waited for, moved
    // there, and gets no further lent writes. S_OK, or S_FALSE once the writer has failed
    // (BeginWrite's failure is the writer's; a failure of the write itself is the context's, learnt
    // by whoever waits for it).
    HRESULT WriteLent(const BYTE* pv, ULONG cb, IMFMediaBuffer* lockedBuffer);

    // The first failure met on the byte stream: the HRESULT of a failed Write, Seek or
    // SetLength, or STG_E_MEDIUMFULL for a Write that reported fewer bytes than asked.
    // S_OK while there has been none.
    HRESULT FirstFailure() const { return m_firstFailure; }
    bool HasFailed() const { return FAILED(m_firstFailure); }

private:
    void NoteFailure(HRESULT hr);
    // One Write call on the byte stream; notes a failure or a short count. True when all
    // bytes were taken.
    bool WriteThrough(const BYTE* bytes, ULONG cb, ULONG* written);

    IMFByteStream* m_byteStream;
    // Not owned; null unless the writer is sequential.
    uint64_t* m_sequentialPosition;
    // Not owned; may be null.
    StreamWriterContext* m_context;
    HRESULT m_firstFailure;
    // Made on the first gathered write: an operation that writes nothing allocates nothing.
    std::unique_ptr<BYTE[]> m_buffer;
    ULONG m_used;
};
