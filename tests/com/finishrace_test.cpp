// A host that stops the clock and finalizes at once, while its delivery threads still hand
// over samples: the clock tells the sink of the stop on a thread of its own, so the
// finalization may come first. Whichever comes first, a finalization that reports success
// leaves a finished file holding every sample the sink accepted.
#include "common/ebmlreader.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "module.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using zrhost::ComPtr;

constexpr uint32_t kSegment = 0x18538067;
constexpr uint32_t kSeekHead = 0x114D9B74;
constexpr uint32_t kInfo = 0x1549A966;
constexpr uint32_t kDuration = 0x4489;
constexpr uint32_t kCluster = 0x1F43B675;
constexpr uint32_t kSimpleBlock = 0xA3;
constexpr uint32_t kBlockGroup = 0xA0;
constexpr uint32_t kCues = 0x1C53BB6B;

constexpr LONGLONG kSampleTime = 200000; // 20 ms of PCM per sample
constexpr size_t kStreams = 2;

// What a finished file shows: a Segment of known size that ends with the file, a SeekHead
// first, a Duration above 0, Cues, and its blocks.
struct Finished {
    bool ok = false;
    std::string problem;
    size_t blocks = 0;
};

Finished ReadFinished(const Bytes& bytes) {
    Finished result;
    const std::vector<EbmlElement> top = ReadElements(bytes);
    if (top.size() != 2 || top[1].id != kSegment) {
        result.problem = "no EBML header and Segment";
        return result;
    }
    const EbmlElement& segment = top[1];
    if (segment.unknownSize || segment.End() != bytes.size()) {
        result.problem = "the Segment's size is not the file's";
        return result;
    }
    bool complete = false;
    const std::vector<EbmlElement> children = ReadChildren(bytes, segment, &complete);
    if (!complete || children.empty() || children[0].id != kSeekHead) {
        result.problem = "no SeekHead at the front";
        return result;
    }
    bool cues = false;
    double duration = 0;
    for (const EbmlElement& child : children) {
        if (child.id == kInfo) {
            const EbmlElement value = FindChild(bytes, child, kDuration);
            duration = value.id == 0 ? 0 : ReadFloat(bytes, value);
        } else if (child.id == kCues) {
            cues = true;
        } else if (child.id == kCluster) {
            for (const EbmlElement& block : ReadChildren(bytes, child)) {
                result.blocks += block.id == kSimpleBlock || block.id == kBlockGroup ? 1 : 0;
            }
        }
    }
    if (duration <= 0 || !cues) {
        result.problem = "no Duration or no Cues";
        return result;
    }
    result.ok = true;
    return result;
}

// One stream's delivery thread: it waits for the stream's events and answers every request
// with the next 20 ms of PCM, until the stream sink is shut down.
class CDelivery {
public:
    explicit CDelivery(IMFStreamSink* stream) : m_stream(stream) {
        m_thread = std::thread([this] { Run(); });
    }
    ~CDelivery() { Join(); }
    CDelivery(const CDelivery&) = delete;
    CDelivery& operator=(const CDelivery&) = delete;

    // Waits for the thread, which ends once the stream sink is shut down.
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    size_t Delivered() const { return m_delivered; }
    size_t Accepted() const { return m_accepted; }

private:
    void Run() {
        for (;;) {
            ComPtr<IMFMediaEvent> event;
            if (FAILED(m_stream->GetEvent(0, event.Put()))) {
                return; // shut down
            }
            MediaEventType type = MEUnknown;
            event->GetType(&type);
            if (type != MEStreamSinkRequestSample) {
                continue;
            }
            zrhost::SampleDesc desc;
            desc.time = static_cast<LONGLONG>(m_delivered.load()) * kSampleTime;
            desc.duration = kSampleTime;
            desc.data.assign(192, static_cast<uint8_t>(m_delivered.load()));
            ComPtr<IMFSample> sample;
            if (FAILED(zrhost::MakeSample(desc, sample.Put()))) {
                return;
            }
            const HRESULT hr = m_stream->ProcessSample(sample.Get());
            ++m_delivered;
            if (hr == S_OK) {
                ++m_accepted;
            }
        }
    }

    ComPtr<IMFStreamSink> m_stream;
    std::atomic<size_t> m_delivered{0};
    std::atomic<size_t> m_accepted{0};
    std::thread m_thread;
};

HRESULT FinalizeAndWait(IMFFinalizableMediaSink* sink) {
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        HRESULT result = E_FAIL;
    };
    auto outcome = std::make_shared<Outcome>();
    ComPtr<IMFFinalizableMediaSink> held(sink);
    auto callback = ComPtr<IMFAsyncCallback>::Attach(
        new zrhost::CFunctionCallback([outcome, held](IMFAsyncResult* result) {
            const HRESULT hr = held->EndFinalize(result);
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->result = hr;
            outcome->finished = true;
            outcome->done.notify_all();
        }));
    HRESULT hr = sink->BeginFinalize(callback.Get(), nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    std::unique_lock<std::mutex> lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, std::chrono::seconds(30),
                                [&] { return outcome->finished; })) {
        return E_ABORT;
    }
    return outcome->result;
}

TEST(StopThenFinalize, EveryFinalizationThatSucceedsLeavesAFinishedFileWithEverySample) {
    zrhost::CPlatformScope platform;
    CModule module;
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE(run);
        CMemoryByteStream* memory = nullptr;
        ASSERT_EQ(CMemoryByteStream::Create(&memory), S_OK);
        auto output = ComPtr<IMFByteStream>::Attach(memory);
        ComPtr<IZRMFMkvSink> automation;
        ASSERT_EQ(module.CreateSink(IID_IZRMFMkvSink, automation.PutVoid()), S_OK);
        ComPtr<IMFMediaSink> media;
        ASSERT_EQ(automation->CreateMKVSink(output.Get(), media.Put()), S_OK);
        ComPtr<IMFFinalizableMediaSink> sink;
        ASSERT_EQ(media.As(&sink, IID_IMFFinalizableMediaSink), S_OK);

        std::vector<std::unique_ptr<CDelivery>> deliveries;
        for (DWORD id = 0; id < kStreams; ++id) {
            ComPtr<IMFStreamSink> stream;
            ASSERT_EQ(
                sink->AddStreamSink(id, zrhost::MakePcmType(2, 48000, 16).Get(), stream.Put()),
                S_OK);
            deliveries.push_back(std::make_unique<CDelivery>(stream.Get()));
        }
        ComPtr<IMFPresentationClock> clock;
        ComPtr<IMFPresentationTimeSource> timeSource;
        ASSERT_EQ(MFCreatePresentationClock(clock.Put()), S_OK);
        ASSERT_EQ(MFCreateSystemTimeSource(timeSource.Put()), S_OK);
        ASSERT_EQ(clock->SetTimeSource(timeSource.Get()), S_OK);
        ASSERT_EQ(sink->SetPresentationClock(clock.Get()), S_OK);

        ASSERT_EQ(clock->Start(0), S_OK);
        // Stop at a different point of the delivery in every run.
        const size_t until = 1 + static_cast<size_t>(run % 25);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline &&
               (deliveries[0]->Delivered() < until || deliveries[1]->Delivered() < until)) {
            std::this_thread::yield();
        }
        ASSERT_EQ(clock->Stop(), S_OK);
        const HRESULT finalized = FinalizeAndWait(sink.Get());
        EXPECT_EQ(sink->Shutdown(), S_OK);
        size_t accepted = 0;
        for (auto& delivery : deliveries) {
            delivery->Join(); // the shutdown has woken it
            accepted += delivery->Accepted();
        }
        deliveries.clear();
        sink.Reset();

        // Nothing here can make finishing fail, so it must succeed.
        ASSERT_EQ(finalized, S_OK);
        const std::vector<BYTE> bytes = memory->GetBytes();
        const Finished finished = ReadFinished(Bytes(bytes.begin(), bytes.end()));
        ASSERT_TRUE(finished.ok) << finished.problem;
        EXPECT_EQ(finished.blocks, accepted);
    }
}

} // namespace
