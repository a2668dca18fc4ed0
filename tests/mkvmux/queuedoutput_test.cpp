// The output stream that writes on its own thread: the same bytes as writing straight to the
// file, whatever the mix of small pieces, large payloads and seeks, and a failure of the
// thread's writes is never lost.
#include "queuedoutput.h"

#include "host/comptr.h"
#include "io/queuedwrites.h"
#include "platform/memorybytestream.h"
#include "platform/unknownimpl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <vector>

namespace {

using mkvmux::CQueuedOutput;
using zrhost::ComPtr;

constexpr size_t kBound = 64 * 1024;

ComPtr<CMemoryByteStream> MakeMemory() {
    ComPtr<CMemoryByteStream> memory;
    EXPECT_EQ(CMemoryByteStream::Create(memory.Put()), S_OK);
    return memory;
}

ComPtr<CQueuedOutput> MakeQueued(IMFByteStream* inner, bool threaded = true) {
    ComPtr<CQueuedOutput> queued;
    EXPECT_EQ(CQueuedOutput::Create(inner, kBound, queued.Put(), threaded), S_OK);
    return queued;
}

// Writes pieces of 1 byte to twice the bound (headers, payloads, pieces larger than the
// queue), seeking back now and then to patch what was written, as the sink does with sizes.
void WriteLikeTheSink(IMFByteStream* stream, std::vector<QWORD>* positions) {
    std::mt19937 random(7);
    std::vector<BYTE> piece;
    for (int i = 0; i < 400; ++i) {
        const size_t size = i % 10 == 9 ? kBound * 2 : random() % (i % 3 == 0 ? 9000 : 12) + 1;
        piece.assign(size, static_cast<BYTE>(i));
        ULONG written = 0;
        ASSERT_EQ(stream->Write(piece.data(), static_cast<ULONG>(size), &written), S_OK);
        ASSERT_EQ(written, size);
        QWORD position = 0;
        ASSERT_EQ(stream->Seek(msoCurrent, 0, 0, &position), S_OK);
        positions->push_back(position);
        if (i % 50 == 49) {
            const BYTE patch[4] = {0xDE, 0xAD, 0xBE, 0xEF};
            const QWORD end = position;
            ASSERT_EQ(stream->Seek(msoBegin, static_cast<LONGLONG>(end / 3), 0, &position), S_OK);
            ASSERT_EQ(stream->Write(patch, sizeof(patch), &written), S_OK);
            ASSERT_EQ(stream->Seek(msoCurrent, -4, 0, &position), S_OK);
            ASSERT_EQ(position, end / 3);
            ASSERT_EQ(stream->SetCurrentPosition(end), S_OK);
        }
    }
    QWORD length = 0;
    ASSERT_EQ(stream->GetLength(&length), S_OK);
    ASSERT_EQ(stream->SetLength(length - 5), S_OK);
    ASSERT_EQ(stream->Flush(), S_OK);
}

// With its thread, and without one (on one processor), where the caller's calls write.
TEST(QueuedOutput, WritesTheSameBytesAsTheStreamItself) {
    ComPtr<CMemoryByteStream> direct = MakeMemory();
    std::vector<QWORD> directPositions;
    WriteLikeTheSink(direct.Get(), &directPositions);

    for (const bool threaded : {true, false}) {
        SCOPED_TRACE(threaded ? "threaded" : "without a thread");
        ComPtr<CMemoryByteStream> inner = MakeMemory();
        ComPtr<CQueuedOutput> queued = MakeQueued(inner.Get(), threaded);
        std::vector<QWORD> queuedPositions;
        WriteLikeTheSink(queued.Get(), &queuedPositions);
        EXPECT_EQ(queued->Result(), S_OK);
        EXPECT_EQ(queued->Close(), S_OK);

        EXPECT_EQ(queuedPositions, directPositions);
        EXPECT_TRUE(inner->GetBytes() == direct->GetBytes());
        EXPECT_EQ(inner->GetCloseCount(), 1);
        // Pieces that waited went out together (how many waited depends on the thread's pace).
        EXPECT_LE(inner->GetWriteCount(), direct->GetWriteCount());
        // Only a stream with a thread takes frames in their callers' buffers.
        ComPtr<IUnknown> lending;
        EXPECT_EQ(queued->QueryInterface(IID_ZRQueuedWrites, lending.PutVoid()) == S_OK, threaded);
    }
}

// The write that fails on the thread is reported by the next call that writes, moves, sizes,
// flushes or closes, and by the result at the end; nothing reaches the file after it, a
// shortened write included.
TEST(QueuedOutput, AFailedWriteIsReturnedByTheNextCall) {
    struct Case {
        const char* name;
        CMemoryByteStream::WriteLimitMode mode;
        std::function<HRESULT(IMFByteStream*)> next;
        bool waitFirst; // a write queues without waiting: it learns the failure once known
    };
    const BYTE byte = 1;
    ULONG written = 0;
    QWORD position = 0;
    const Case cases[] = {
        {"Write", CMemoryByteStream::WriteLimitFails,
         [&](IMFByteStream* s) { return s->Write(&byte, 1, &written); }, true},
        {"Seek", CMemoryByteStream::WriteLimitFails,
         [&](IMFByteStream* s) { return s->Seek(msoBegin, 0, 0, &position); }, false},
        {"position query", CMemoryByteStream::WriteLimitFails,
         [&](IMFByteStream* s) { return s->Seek(msoCurrent, 0, 0, &position); }, true},
        {"SetLength", CMemoryByteStream::WriteLimitShortens,
         [&](IMFByteStream* s) { return s->SetLength(10); }, false},
        {"Flush", CMemoryByteStream::WriteLimitShortens,
         [&](IMFByteStream* s) { return s->Flush(); }, false},
        {"Close", CMemoryByteStream::WriteLimitFails, [&](IMFByteStream* s) { return s->Close(); },
         false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ComPtr<CMemoryByteStream> inner = MakeMemory();
        inner->LimitWrites(1000, test.mode, STG_E_MEDIUMFULL);
        ComPtr<CQueuedOutput> queued = MakeQueued(inner.Get());
        std::vector<BYTE> bytes(1500, 7);
        ASSERT_EQ(queued->Write(bytes.data(), 1500, &written), S_OK); // handed over
        if (test.waitFirst) {
            EXPECT_EQ(queued->Result(), STG_E_MEDIUMFULL);
        }
        const HRESULT expected =
            test.mode == CMemoryByteStream::WriteLimitFails ? STG_E_MEDIUMFULL : E_FAIL;
        EXPECT_EQ(test.next(queued.Get()), test.waitFirst ? STG_E_MEDIUMFULL : expected);
        EXPECT_EQ(queued->Write(bytes.data(), 10, &written), queued->Result());
        EXPECT_TRUE(FAILED(queued->Result()));
        EXPECT_TRUE(FAILED(queued->Close()));
        EXPECT_LE(inner->GetBytesWritten(), 1000u);
        EXPECT_EQ(inner->GetBytes().size(), inner->GetBytesWritten());
    }
}

// What one BeginWrite callback saw: EndWrite's result and count, and the inner stream's
// bytes at that moment. It overwrites the caller's bytes, which are the caller's again.
class CWriteWatcher final : public CUnknownImpl<IMFAsyncCallback, IID_IMFAsyncCallback> {
public:
    CWriteWatcher(IMFByteStream* stream, CMemoryByteStream* inner, std::vector<BYTE>* bytes)
        : m_stream(stream), m_inner(inner), m_bytes(bytes) {}
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = m_stream->EndWrite(result, &m_count);
        m_seen = m_inner->GetBytes();
        std::fill(m_bytes->begin(), m_bytes->end(), BYTE{0xEE});
        m_done = true;
        m_changed.notify_all();
        return S_OK;
    }
    // Waits for the callback; EndWrite's result.
    HRESULT Wait(ULONG* count, std::vector<BYTE>* seen) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_done; });
        *count = m_count;
        *seen = m_seen;
        return m_result;
    }

private:
    IMFByteStream* m_stream;
    CMemoryByteStream* m_inner;
    std::vector<BYTE>* m_bytes;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    HRESULT m_result = E_FAIL;
    ULONG m_count = 0;
    std::vector<BYTE> m_seen;
};

// BeginWrite queues the caller's bytes in their place among the writes: the position moves at
// once, and the callback comes once they are in the file, after which the caller may reuse
// them. A stream that failed gives the callback its failure.
TEST(QueuedOutput, BeginWriteKeepsTheCallersBytesUntilItsCallback) {
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failing" : "writing");
        ComPtr<CMemoryByteStream> inner = MakeMemory();
        if (failing) {
            inner->LimitWrites(100, CMemoryByteStream::WriteLimitFails, STG_E_MEDIUMFULL);
        }
        ComPtr<CQueuedOutput> queued = MakeQueued(inner.Get());
        // It says so, and the sink lends it large frames.
        EXPECT_TRUE(QueuesWrites(queued.Get()));
        EXPECT_FALSE(QueuesWrites(inner.Get()));
        const std::vector<BYTE> head(10, 1), tail(20, 3);
        std::vector<BYTE> lent(kBound / 2, 2);
        ULONG written = 0;
        ASSERT_EQ(queued->Write(head.data(), 10, &written), S_OK);
        CWriteWatcher* watcher = new CWriteWatcher(queued.Get(), inner.Get(), &lent);
        ASSERT_EQ(
            queued->BeginWrite(lent.data(), static_cast<ULONG>(lent.size()), watcher, nullptr),
            S_OK);
        QWORD position = 0;
        ASSERT_EQ(queued->Seek(msoCurrent, 0, 0, &position), S_OK);
        EXPECT_EQ(10 + lent.size(), position);
        const HRESULT tailResult = queued->Write(tail.data(), 20, &written);

        ULONG count = 0;
        std::vector<BYTE> seen;
        const HRESULT hr = watcher->Wait(&count, &seen);
        watcher->Release();
        std::vector<BYTE> expected = head;
        expected.insert(expected.end(), kBound / 2, 2);
        if (failing) {
            EXPECT_EQ(STG_E_MEDIUMFULL, hr);
            EXPECT_EQ(0u, count);
            EXPECT_TRUE(FAILED(queued->Close()));
            EXPECT_LE(inner->GetBytesWritten(), 100u);
            continue;
        }
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(lent.size(), count);
        EXPECT_TRUE(seen.size() >= expected.size() &&
                    std::equal(expected.begin(), expected.end(), seen.begin()));
        EXPECT_EQ(S_OK, tailResult);
        EXPECT_EQ(queued->Close(), S_OK);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_TRUE(inner->GetBytes() == expected);
    }
}

} // namespace
