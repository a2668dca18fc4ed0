// The inputs: each file is opened with libavformat and read in its own order; each of its
// streams is a sample source for the host driver, which pulls packets from the file as the
// sink asks for samples of that stream. Once the session runs, a reader thread per input
// reads ahead of the sink (a bounded number of bytes) and rewrites length-prefixed video to
// start codes on the way; the sink still takes the packets in the file's order, so the
// output is the same as if each packet were read when it is asked for.
#pragma once

#include "host/hostsession.h"
#include "mediatype.h"
#include "rawtiming.h"

#include <atomic>
#include <cstdarg>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVFormatContext;
struct AVPacket;

namespace mkvmux {

class CInput;
class CPacketBuffer;

// A time in `base` units in 100-ns units, rounded as av_rescale_q rounds it (to the nearest,
// halves away from zero).
int64_t ToHundredNanoseconds(int64_t value, AVRational base);

// A packet that did not go into the file.
struct LeftOutPacket {
    const CInput* input = nullptr;
    int stream = 0;
    int64_t time = 0; // as handed to the sink, 100-ns units
    std::string reason;
};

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
    // Packets left out (damaged in the input, or refused by the sink), and the first of them.
    size_t leftOut = 0;
    LeftOutPacket firstLeftOut;
    size_t accepted = 0; // samples the sink took

    void NoteLeftOut(const CInput* input, int stream, int64_t time, std::string reason) {
        if (leftOut++ == 0) {
            firstLeftOut = LeftOutPacket{input, stream, time, std::move(reason)};
        }
    }
};

// Packets the sink is done with, handed back to the thread that reads them: their memory is
// freed (or reused) by the thread whose allocator arena it came from, where a packet freed on
// another thread would take that arena's lock against the reader for each of its pieces.
class CPacketRecycler {
public:
    // Packets of this many bytes or more are freed where they are given back.
    static constexpr int kLargePacket = 64 << 10;

    ~CPacketRecycler();
    // Takes a packet back (any thread); a large one, or any once the reader has gone, is
    // freed at once.
    void Give(AVPacket* packet);
    // The same for several packets under one lock; empties *packets.
    void GiveAll(std::vector<AVPacket*>* packets);
    // For the reading thread: moves the packets given back since the last call to *spent.
    void TakeAll(std::vector<AVPacket*>* spent);
    // No reader takes packets any more: frees those waiting, and the later ones as they come.
    void Close();

private:
    std::mutex m_mutex;
    std::vector<AVPacket*> m_spent;
    std::shared_ptr<CPacketRecycler> m_recycler; // the input's, which may go first
    bool m_closed = false;
};

// A packet as the input hands it out.
struct InputPacket {
    AVPacket* packet = nullptr;
    bool annexB = false; // its length prefixes were rewritten to start codes in place
};

class CInput {
public:
    // The bytes a reader thread reads ahead of what the sink has taken.
    static constexpr size_t kReadAheadBytes = 2 << 20;
    // The reader hands packets over in batches of this many (or of kBatchBytes), and at once
    // when the sink waits: one lock and one wake-up a batch, not a packet.
    static constexpr size_t kBatchPackets = 64;
    static constexpr size_t kBatchBytes = kReadAheadBytes / 8;

    // Opens the file and reads its stream information; false with a message on failure.
    // Reading gives up (as at the end of the file) once `interrupted` is set.
    bool Open(const std::string& path, std::string* error,
              const std::atomic<bool>* interrupted = nullptr);
    ~CInput();

    AVFormatContext* Context() const { return m_context; }
    const std::string& Path() const { return m_path; }
    // The next packet of a stream, reading the file as far as needed; no packet at its end.
    InputPacket Take(int streamIndex);
    // The time of the stream's first packet in 100-ns units, read ahead (the packet stays
    // queued); false when it has none or no time.
    bool FirstTime(int streamIndex, int64_t* time);
    // Moves the next packet in file order into its stream's queue; false at the end.
    bool ReadOne();
    // Whether a packet of the stream is waiting.
    bool HasQueued(int streamIndex) const;
    bool AtEnd() const { return m_atEnd; }
    // Whether every stream read from it is a subtitle stream (cheap to read ahead).
    bool OnlySparse() const { return m_onlySparse; }
    void SetOnlySparse(bool only) { m_onlySparse = only; }
    // Marks a stream as one that is used; packets of other streams are dropped. Four-byte
    // length prefixes of a stream marked `rewriteLengths` become start codes as it is read.
    void Use(int streamIndex, bool rewriteLengths = false);
    // Drops a used stream's packets from now on (the sink refused it).
    void Drop(int streamIndex);
    // Takes back a packet that was handed out (any thread), for the reader to free or reuse.
    void Recycle(AVPacket* packet) { m_recycler->Give(packet); }
    const std::shared_ptr<CPacketRecycler>& Recycler() const { return m_recycler; }
    // Starts reading ahead on a thread of its own; before this, packets are read as they
    // are asked for. Every Use and Drop comes before.
    void StartReading();
    // Read from a pipe, a FIFO or anything else that cannot seek.
    bool Streamed() const { return m_streamed; }
    // Progress: bytes read and the file's size (0 when unknown); duration in 100 ns.
    int64_t BytesRead() const;
    int64_t Size() const { return m_size; }
    int64_t Duration() const;
    // The time subtracted from every packet so that the input starts at 0, 100-ns units.
    int64_t StartOffset() const { return m_startOffset; }
    void SetStartOffset(int64_t offset) { m_startOffset = offset; }
    // The latest decoding time of any used packet read so far and how far, at most, a
    // packet has come behind the latest one read before it (the file's interleaving), both
    // in 100 ns before the start offset; false before a timed packet was read.
    bool Frontier(int64_t* time, int64_t* lag) const;
    // Whether the demuxer's packet durations are whole frames even where skip-samples side
    // data trims a frame's end (Matroska and WebM: a block's duration, its DiscardPadding
    // aside). Ogg's and MP4's durations already leave the trimmed samples out.
    bool DurationsIncludeTrimmedSamples() const;
    // What ended reading before a whole file was read, once it has ended: a read that failed,
    // or damage the demuxer reported (a file cut short). Empty when nothing did.
    std::string Damage() const;

private:
    static int IsInterrupted(void* input);
    // FFmpeg's log, passed on; an error that one of the inputs' demuxers reports is damage.
    static void OnLog(void* object, int level, const char* format, va_list args);
    void NoteDamage(const std::string& what);
    // Reads the next packet of a used stream from the file, rewritten as marked; false at
    // the end of the file, on a read failure (noted as damage) or once interrupted.
    bool ReadPacket(InputPacket* packet);
    void ReadAhead();
    // The reader: hands the batch it has read to the sink's side.
    void Publish();
    void StopReading();

    AVFormatContext* m_context = nullptr;
    std::string m_path;
    const std::atomic<bool>* m_interrupted = nullptr;
    std::vector<std::deque<InputPacket>> m_queues;
    std::vector<bool> m_used;    // as the sink takes them
    std::vector<bool> m_read;    // as the reader reads them (fixed once reading ahead)
    std::vector<bool> m_rewrite; // fixed once reading ahead
    bool m_atEnd = false;
    bool m_onlySparse = false;
    int64_t m_size = 0;
    int64_t m_duration = 0;
    int64_t m_startOffset = 0;
    bool m_frontierSet = false;
    int64_t m_frontier = 0;
    int64_t m_maxLag = 0;
    std::atomic<int64_t> m_bytesRead{0};
    mutable std::mutex m_damageMutex; // the reader thread and the log may note damage
    std::string m_damage;

    std::shared_ptr<CPacketRecycler> m_recycler = std::make_shared<CPacketRecycler>();
    std::vector<AVPacket*> m_spare; // given back, unreferenced: for ReadPacket to read into

    // The reader thread and what it has read ahead, in file order: the batch it is reading
    // (its own), the batches handed over (under m_mutex), and the batch the sink's side
    // takes packets from (its own).
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<InputPacket> m_batch;
    std::vector<InputPacket> m_ahead;
    std::vector<InputPacket> m_taken;
    size_t m_takenAt = 0;
    // Bytes read and not yet taken by a stream, whichever of the three holds them.
    std::atomic<size_t> m_aheadBytes{0};
    bool m_readerDone = false;
    std::atomic<bool> m_readerWaiting{false}; // for room
    std::atomic<bool> m_takerWaiting{false};  // for a batch
    bool m_streamed = false;                  // read from a pipe: every packet is handed over
    size_t m_batchBytes = 0;                  // the reader's
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_readerExited{false};
};

// One input stream as the source of one stream sink.
class CStreamSource final : public zrhost::ISampleSource {
public:
    // The least margin behind the input's latest packet within which a packet of the
    // stream may still come (100 ns): a second, the coarsest interleaving files use.
    static constexpr int64_t kGapMargin = 10000000;

    CStreamSource(CInput* input, int streamIndex, StreamPlan plan, RunState* run);
    ~CStreamSource() override;

    bool Next(zrhost::SampleDesc* sample) override;
    bool Ready() override;
    // A video or audio stream whose next packet lies beyond what the input has read of the
    // others: the time before which it has nothing (a gap in the input).
    bool NothingBefore(LONGLONG* time) override;
    // Leaves out (and notes in the run state) the packets that are damaged in the input or
    // that cannot be put in the presented form.
    HRESULT NextSample(IMFSample** sample) override;

    const StreamPlan& Plan() const { return m_plan; }
    const CInput* Input() const { return m_input; }
    int StreamIndex() const { return m_index; }
    size_t Samples() const { return m_samples; }
    int64_t EndTime() const { return m_endTime; }

private:
    // The next packet with its time, duration and key flag; false at the end.
    bool NextPacket(InputPacket* packet, int64_t* time, int64_t* duration, bool* key);
    // A sample with no buffers, no attributes and no flags: the one made before when nothing
    // else holds it any more, else a new one.
    HRESULT TakeSample(IMFSample** sample);
    // The packet's bytes in the form the presented type wants, as a media buffer; E_INVALIDARG
    // when its length prefixes do not hold together. Takes the packet.
    HRESULT MakeBuffer(InputPacket read, IMFMediaBuffer** buffer);
    // A media buffer showing `length` bytes of the packet from `offset`, taking the packet:
    // the one made before when nothing else holds it any more (its packet then goes back to
    // the reader with the next few), else a new one.
    HRESULT WrapPacket(AVPacket* packet, size_t offset, size_t length, IMFMediaBuffer** buffer);
    // Hands a packet the sink is done with back to its reader, a few at a time.
    void Spend(AVPacket* packet);
    void End();

    CInput* m_input;
    int m_index;
    StreamPlan m_plan;
    RunState* m_run;
    std::unique_ptr<CRawVideoTimer> m_timer;
    std::deque<InputPacket> m_untimed;           // raw video held until the timer places it
    zrhost::ComPtr<IMFSample> m_spare;           // the sample handed out last
    zrhost::ComPtr<CPacketBuffer> m_spareBuffer; // the packet buffer handed out last
    // Packets spent, not yet handed back: one lock a few packets, not one a packet, and never
    // more than a few tens of KiB held back from the reader.
    static constexpr size_t kSpentBatch = 32;
    static constexpr size_t kSpentBytes = 32 << 10;
    std::vector<AVPacket*> m_spent;
    size_t m_spentBytes = 0;
    std::shared_ptr<CPacketRecycler> m_recycler; // the input's, which may go first
    // What the stream is, taken while nothing else reads the input.
    AVRational m_timeBase{1, 1};
    int m_bytesPerFrame = 0; // PCM
    int m_sampleRate = 0;
    int64_t m_defaultDuration = 0;
    bool m_trimEnds = false; // durations less the end trimming of skip-samples side data
    int64_t m_lastEnd = 0;
    int64_t m_endTime = 0;
    size_t m_samples = 0;
    bool m_ended = false;
};

} // namespace mkvmux
