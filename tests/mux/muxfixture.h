// Drives the multiplexer without the sink layer: a multiplexer whose owner table is a list
// of inputs, an in-memory byte stream, inputs with track entries built by hand, samples, and
// a reader of the blocks in the written clusters.
#pragma once

#include "common/ebmlreader.h"
#include "common/hex.h"

#include "mux/zrmkvmux.h"
#include "mux/zrmkvmuxinputpin.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "platform/memorybytestream.h"
#include "platform/platform.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The owner's table is m_table; CollectInputPins takes the started inputs from it in order.
class CTestMux : public CZRMkvMux {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT CollectInputPins() override {
        m_inputPins.clear();
        for (CZRMkvMuxInputPin* input : m_table) {
            if (input->m_started) {
                m_inputPins.push_back(input);
            }
        }
        return S_OK;
    }
    bool IsActive() override { return true; }
    // The tests bind the byte stream themselves.
    STDMETHODIMP CreateMKVSink(IMFByteStream*, IMFMediaSink**) override { return E_NOTIMPL; }

    std::vector<CZRMkvMuxInputPin*> m_table;
};

enum class TrackKind { H264, Hevc, Vp9, Vp8, Aac, Opus, Vorbis, Subtitle };

// An owned sample reference.
struct SampleDeleter {
    void operator()(IMFSample* sample) const { sample->Release(); }
};
using SamplePtr = std::unique_ptr<IMFSample, SampleDeleter>;

// A sample holding data in one buffer. cleanPoint < 0 leaves MFSampleExtension_CleanPoint
// unset. Times in 100-ns units.
SamplePtr MakeSample(const Bytes& data, LONGLONG time, LONGLONG duration, int cleanPoint = -1);

// A block of the written file, as the EBML walker sees it.
struct WrittenBlock {
    uint64_t track = 0;
    int64_t time = 0;     // cluster Timecode + relative time, ms
    int16_t relative = 0; // as stored
    uint64_t clusterTime = 0;
    uint8_t flags = 0;
    bool simple = true;
    Bytes frame;
    int64_t referenceBlock = 0;
    bool hasReference = false;
    uint64_t blockDuration = 0;
};

// The top-level elements of a written file's Segment, in stream order.
struct FileLayout {
    EbmlElement ebml;
    EbmlElement segment;
    std::vector<EbmlElement> children; // of the Segment
    // The first child with that ID, or one with id 0.
    EbmlElement Find(uint32_t id) const;
    std::vector<EbmlElement> All(uint32_t id) const;
};
FileLayout ReadLayout(const Bytes& bytes);
std::vector<WrittenBlock> ReadBlocks(const Bytes& bytes);
// The (SeekID, SeekPosition) pairs of a SeekHead, in order.
std::vector<std::pair<uint32_t, uint64_t>> ReadSeekEntries(const Bytes& bytes,
                                                           const EbmlElement& seekHead);

// One multiplexer with its byte stream and the inputs of its table.
class CMuxSession {
public:
    CMuxSession();
    ~CMuxSession();

    // A new input in the next table slot, with a track entry made by hand for the kind
    // and the framing its type chooses, CodecPrivate ready (in-band Vorbis gathers it from
    // its header packets).
    CZRMkvMuxInputPin* AddInput(TrackKind kind);
    // Gives the input the framing of a type whose CodecPrivate comes from the first sample,
    // with or without Annex B start codes, as the codec mapping chooses it.
    static void FrameFromFirstSample(CZRMkvMuxInputPin* input, bool annexB);
    // Start(i + 1) on every input, then StartFile.
    HRESULT Start();
    // Receive, then WritePending(false), as the sink does while the clock runs.
    HRESULT Send(CZRMkvMuxInputPin* input, const Bytes& data, LONGLONG time, LONGLONG duration,
                 int cleanPoint = -1);
    // Queues a block with the given times (ms) straight into the input, as Receive would.
    void Queue(CZRMkvMuxInputPin* input, int64_t timeMs, int64_t endMs, bool key = true,
               const Bytes& frame = Bytes{0xAA});
    // EndFile, then Reset on every input.
    HRESULT Finalize();
    HRESULT Abandon();

    Bytes Data() const { return m_stream->GetBytes(); }
    CZRMkvMuxOutputPin* Output() { return m_mux.m_output; }

    CTestMux m_mux;
    CMemoryByteStream* m_stream = nullptr;
    std::vector<std::unique_ptr<CZRMkvMuxInputPin>> m_inputs;
};

// Sample times in 100-ns units from milliseconds.
constexpr LONGLONG Ms(int64_t ms) {
    return ms * 10000;
}
