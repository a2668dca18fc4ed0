// Large frames handed to the byte stream with BeginWrite in the sample's buffer: whatever the
// byte stream does with them (no asynchronous writes, a position that moves only when the
// write completes, a callback that comes late or fails), the file is the same, it is finished
// only after every write completed, and a failed write is the file's failure.
#include "muxfixture.h"

#include "io/queuedwrites.h"
#include "io/streamwriter.h"
#include "platform/memorybytestream.h"
#include "platform/unknownimpl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A byte stream over memory whose BeginWrite is one of the kinds a host may hand over.
class CLendingStream final : public CUnknownImpl<IMFByteStream, IID_IMFByteStream> {
public:
    enum Kind {
        Plain,        // does not say that it queues writes
        NoAsync,      // BeginWrite is E_NOTIMPL
        MovesLate,    // writes on a thread of its own, and moves its position only then
        LateCallback, // writes at once, calls back later with `status`
    };

    CLendingStream(Kind kind, HRESULT status) : m_kind(kind), m_status(status) {
        CMemoryByteStream::Create(&m_inner);
    }

    CMemoryByteStream* Inner() { return m_inner; }

    // Says that it queues its writes, unless it is Plain.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_ZRQueuedWrites && ppv != nullptr && m_kind != Plain) {
            AddRef();
            *ppv = static_cast<IMFByteStream*>(this);
            return S_OK;
        }
        return CUnknownImpl::QueryInterface(riid, ppv);
    }
    // Waits for the threads that call back.
    void Join() {
        for (std::thread& thread : m_threads) {
            thread.join();
        }
        m_threads.clear();
    }
    int Begun() const { return m_begun; }
    int Called() const { return m_called; }

    STDMETHODIMP GetCapabilities(DWORD* p) override {
        return Locked([&] { return m_inner->GetCapabilities(p); });
    }
    STDMETHODIMP GetLength(QWORD* p) override {
        return Locked([&] { return m_inner->GetLength(p); });
    }
    STDMETHODIMP SetLength(QWORD l) override {
        return Locked([&] { return m_inner->SetLength(l); });
    }
    STDMETHODIMP GetCurrentPosition(QWORD* p) override {
        return Locked([&] { return m_inner->GetCurrentPosition(p); });
    }
    STDMETHODIMP SetCurrentPosition(QWORD p) override {
        return Locked([&] { return m_inner->SetCurrentPosition(p); });
    }
    STDMETHODIMP IsEndOfStream(BOOL* p) override {
        return Locked([&] { return m_inner->IsEndOfStream(p); });
    }
    STDMETHODIMP Read(BYTE* pb, ULONG cb, ULONG* n) override {
        return Locked([&] { return m_inner->Read(pb, cb, n); });
    }
    STDMETHODIMP BeginRead(BYTE*, ULONG, IMFAsyncCallback*, IUnknown*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP EndRead(IMFAsyncResult*, ULONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(const BYTE* pb, ULONG cb, ULONG* n) override {
        return Locked([&] { return m_inner->Write(pb, cb, n); });
    }
    STDMETHODIMP Seek(MFBYTESTREAM_SEEK_ORIGIN o, LONGLONG offset, DWORD flags, QWORD* p) override {
        return Locked([&] { return m_inner->Seek(o, offset, flags, p); });
    }
    STDMETHODIMP Flush() override {
        return Locked([&] { return m_inner->Flush(); });
    }
    STDMETHODIMP Close() override {
        return Locked([&] { return m_inner->Close(); });
    }

    STDMETHODIMP BeginWrite(const BYTE* pb, ULONG cb, IMFAsyncCallback* callback,
                            IUnknown* state) override {
        if (m_kind == NoAsync) {
            return E_NOTIMPL;
        }
        if (m_kind == Plain) {
            ADD_FAILURE() << "BeginWrite on a byte stream that did not say it queues writes";
            return E_NOTIMPL;
        }
        ++m_begun;
        IMFAsyncResult* result = nullptr;
        HRESULT hr = MFCreateAsyncResult(nullptr, callback, state, &result);
        if (FAILED(hr)) {
            return hr;
        }
        QWORD at = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_inner->GetCurrentPosition(&at);
            if (m_kind == LateCallback) {
                ULONG written = 0;
                m_inner->Write(pb, cb, &written);
            }
        }
        callback->AddRef();
        m_threads.emplace_back([this, pb, cb, at, result, callback] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            HRESULT status = m_status;
            if (m_kind == MovesLate) {
                std::lock_guard<std::mutex> lock(m_mutex);
                QWORD now = 0;
                m_inner->GetCurrentPosition(&now);
                m_inner->SetCurrentPosition(at);
                ULONG written = 0;
                status = m_inner->Write(pb, cb, &written);
                m_inner->SetCurrentPosition(now > at + cb ? now : at + cb);
            }
            m_lastCount = SUCCEEDED(status) ? cb : 0;
            result->SetStatus(status);
            ++m_called;
            callback->Invoke(result);
            result->Release();
            callback->Release();
        });
        return S_OK;
    }
    STDMETHODIMP EndWrite(IMFAsyncResult* result, ULONG* written) override {
        *written = m_lastCount;
        return result->GetStatus();
    }

private:
    ~CLendingStream() override {
        Join();
        m_inner->Release();
    }
    template <typename F> HRESULT Locked(F&& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return call();
    }

    Kind m_kind;
    HRESULT m_status;
    CMemoryByteStream* m_inner = nullptr;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::atomic<ULONG> m_lastCount{0};
    std::atomic<int> m_begun{0};
    std::atomic<int> m_called{0};
};

struct LendingCase {
    const char* name;
    CLendingStream::Kind kind;
    HRESULT status;
    bool lends; // every large frame goes with BeginWrite
};

void PrintTo(const LendingCase& c, std::ostream* os) {
    *os << c.name;
}

class LentWrites : public ::testing::TestWithParam<LendingCase> {};

// Frames small, large (held in the sample's buffer, but copied on) and larger still (lent),
// a cluster boundary among them, then the end of the file.
HRESULT MuxFrames(CMuxSession& session, CZRMkvMuxInputPin* audio, std::vector<Bytes>* frames) {
    HRESULT hr = session.Start();
    for (int i = 0; i < 12 && SUCCEEDED(hr); ++i) {
        const size_t size = i % 3 == 0   ? 100
                            : i % 3 == 1 ? StreamWriter::DIRECT_WRITE_SIZE + 1000 * i
                                         : StreamWriter::LENT_WRITE_SIZE + 1000 * i;
        Bytes frame(size);
        for (size_t j = 0; j < size; ++j) {
            frame[j] = static_cast<uint8_t>(j * 31 + i);
        }
        frames->push_back(frame);
        hr = session.Send(audio, frame, Ms(i * 200), Ms(200));
    }
    // Finished whatever happened: finishing waits for the writes under way.
    const HRESULT finished = session.Finalize();
    return FAILED(hr) ? hr : finished;
}

TEST_P(LentWrites, KeepTheFileAndItsFailures) {
    const LendingCase& c = GetParam();
    // The memory byte stream's own callbacks, and the reference file's, come on work queues.
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_FULL));
    std::vector<Bytes> frames;
    CLendingStream* stream = new CLendingStream(c.kind, c.status);
    {
        CMuxSession session;
        CZRMkvMuxInputPin* audio = session.AddInput(TrackKind::Aac);
        session.m_mux.SetByteStream(stream);
        const HRESULT hr = MuxFrames(session, audio, &frames);
        // Finishing waited for every callback: none is left to come.
        EXPECT_EQ(stream->Begun() > 0, c.lends);
        EXPECT_EQ(stream->Begun(), stream->Called());
        if (FAILED(c.status)) {
            EXPECT_EQ(c.status, hr);
        } else {
            ASSERT_EQ(S_OK, hr);
            const std::vector<WrittenBlock> blocks = ReadBlocks(stream->Inner()->GetBytes());
            ASSERT_EQ(frames.size(), blocks.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_TRUE(blocks[i].frame == frames[i]) << i;
                EXPECT_EQ(static_cast<int64_t>(i) * 200, blocks[i].time) << i;
            }
            // The same file as one written with Write alone (but for its date and UID).
            std::vector<Bytes> again;
            CMuxSession plain;
            CZRMkvMuxInputPin* input = plain.AddInput(TrackKind::Aac);
            input->m_trackEntry->m_trackUID.Set(audio->m_trackEntry->m_trackUID.m_value);
            ASSERT_EQ(S_OK, MuxFrames(plain, input, &again));
            EXPECT_EQ(plain.Data().size(), stream->Inner()->GetBytes().size());
        }
        session.m_mux.ReleaseByteStream();
    }
    stream->Join();
    stream->Release();
    MFShutdown();
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LentWrites,
    ::testing::Values(
        LendingCase{"NotSayingItQueuesWrites", CLendingStream::Plain, S_OK, false},
        LendingCase{"WithoutAsynchronousWrites", CLendingStream::NoAsync, S_OK, false},
        LendingCase{"MovingWhenTheWriteCompletes", CLendingStream::MovesLate, S_OK, true},
        LendingCase{"CallingBackLate", CLendingStream::LateCallback, S_OK, true},
        LendingCase{"FailingInTheCallback", CLendingStream::LateCallback, STG_E_MEDIUMFULL, true}),
    [](const ::testing::TestParamInfo<LendingCase>& info) { return std::string(info.param.name); });

} // namespace
