// The inputs: each file is opened with libavformat and read in its own order; each of its
// streams is a sample source for the host driver, which pulls packets from the file as the
// sink asks for samples of that stream.
#pragma once

#include "host/hostsession.h"
#include "mediatype.h"
#include "rawtiming.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace mkvmux {

// What the sources of one run share.
struct RunState {
    std::atomic<bool> interrupted{false};
    int liveTimedStreams = 0; // video and audio sources that have not ended
    int64_t furthestTime = 0; // the latest sample time handed out, 100-ns units
    // The sink counts every track from the file's first sample, so the stream that starts
    // first delivers first; the others wait until a sample has gone.
    const void* firstSource = nullptr;
    bool delivered = false;
    Rational fallbackRate{25, 1};
};

class CInput {
public:
    // Opens the file and reads its stream information; false with a message on failure.
    // Reading gives up (as at the end of the file) once `interrupted` is set.
    bool Open(const std::string& path, std::string* error,
              const std::atomic<bool>* interrupted = nullptr);
    ~CInput();

    AVFormatContext* Context() const { return m_context; }
    const std::string& Path() const { return m_path; }
    // The next packet of a stream, reading the file as far as needed; null at its end.
    AVPacket* Take(int streamIndex);
    // The time of the stream's first packet in 100-ns units, read ahead (the packet stays
    // queued); false when it has none or no time.
    bool FirstTime(int streamIndex, int64_t* time);
    // Whether a packet of the stream is waiting.
    bool HasQueued(int streamIndex) const;
    bool AtEnd() const { return m_atEnd; }
    // Whether every stream read from it is a subtitle stream (cheap to read ahead).
    bool OnlySparse() const { return m_onlySparse; }
    void SetOnlySparse(bool only) { m_onlySparse = only; }
    // Marks a stream as one that is used; packets of other streams are dropped.
    void Use(int streamIndex);
    // Progress: bytes read and the file's size (0 when unknown); duration in 100 ns.
    int64_t BytesRead() const;
    int64_t Size() const { return m_size; }
    int64_t Duration() const;
    // The time subtracted from every packet so that the input starts at 0, 100-ns units.
    int64_t StartOffset() const { return m_startOffset; }
    void SetStartOffset(int64_t offset) { m_startOffset = offset; }

private:
    bool ReadOne();

    AVFormatContext* m_context = nullptr;
    std::string m_path;
    std::vector<std::deque<AVPacket*>> m_queues;
    std::vector<bool> m_used;
    bool m_atEnd = false;
    bool m_onlySparse = false;
    int64_t m_size = 0;
    int64_t m_startOffset = 0;
};

// One input stream as the source of one stream sink.
class CStreamSource final : public zrhost::ISampleSource {
public:
    CStreamSource(CInput* input, int streamIndex, StreamPlan plan, RunState* run);
    ~CStreamSource() override;

    bool Next(zrhost::SampleDesc* sample) override;
    bool Ready() override;
    HRESULT NextSample(IMFSample** sample) override;

    const StreamPlan& Plan() const { return m_plan; }
    size_t Samples() const { return m_samples; }
    int64_t EndTime() const { return m_endTime; }

private:
    // The next packet with its time, duration and key flag; false at the end.
    bool NextPacket(AVPacket** packet, int64_t* time, int64_t* duration, bool* key);
    void End();

    CInput* m_input;
    int m_index;
    StreamPlan m_plan;
    RunState* m_run;
    std::unique_ptr<CRawVideoTimer> m_timer;
    std::deque<AVPacket*> m_untimed; // raw video held until the timer places it
    int64_t m_defaultDuration = 0;
    int64_t m_lastEnd = 0;
    int64_t m_endTime = 0;
    size_t m_samples = 0;
    bool m_ended = false;
};

} // namespace mkvmux
