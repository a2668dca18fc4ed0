// One input of the multiplexer per stream, that is per track: it turns the stream's samples
// into queued blocks and keeps the track's timing state. The stream sink drives it directly;
// the pin has no connection model despite its name.
#pragma once

#include "codec/framing.h"
#include "mkv/mkvmasters.h"
#include "mux/queuedblock.h"
#include "platform/platform.h"
#include "support/lock.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// The time from which every track of one file counts: the time of the file's first sample,
// whatever its sign, so that the file starts at 0. Sharing it keeps the tracks' places against
// each other, so a track that starts later than another starts later in the file too.
class CFileTimeBase {
public:
    // The base, fixed by the first call of the file with that sample's time.
    LONGLONG Take(LONGLONG sampleTime);
    // A new file: the next sample fixes the base again.
    void Reset();
    // The base in *base; false while no sample has fixed it.
    bool Peek(LONGLONG* base);

private:
    CLock m_lock;
    LONGLONG m_time = 0;
    bool m_set = false;
};

class CZRMkvMuxInputPin {
public:
    // Blocks an input may hold before the sink stops asking its stream for samples.
    static constexpr size_t QUEUE_LIMIT = 50;

    CZRMkvMuxInputPin();
    virtual ~CZRMkvMuxInputPin();
    CZRMkvMuxInputPin(const CZRMkvMuxInputPin&) = delete;
    CZRMkvMuxInputPin& operator=(const CZRMkvMuxInputPin&) = delete;

    // Media type acceptance and track setup; defined by the codec mapping (src/codec).
    // S_OK when the sink can write the type; a failure otherwise. Reads no input state.
    HRESULT CheckMediaType(IMFMediaType* type);
    // Rebuilds m_trackEntry from m_mediaType and chooses the track's m_framing (none when
    // the type cannot be written, so that every sample is refused). The media type it came
    // from, when given, adds what the record cannot carry (colour, the AV1 sequence header,
    // the rate and channels of AC-3 and E-AC-3).
    HRESULT CompleteMediaType(IMFMediaType* attributes = nullptr);

    // Replaces m_mediaType with a deep copy of *mediaType. E_POINTER for null; the copy's
    // failure (E_OUTOFMEMORY) otherwise.
    HRESULT SetMediaType(const AM_MEDIA_TYPE* mediaType);
    // SetMediaType, then CompleteMediaType (with the media type's attributes, when given).
    // With webmOnly, a track that a WebM file cannot carry is refused (MF_E_INVALIDREQUEST).
    // On any failure the input keeps the type, the track entry and the framing it had.
    HRESULT ChangeMediaType(const AM_MEDIA_TYPE* mediaType, bool webmOnly,
                            IMFMediaType* attributes = nullptr);
    // MF_E_INVALIDREQUEST once a sample has been received since Start; S_OK otherwise.
    HRESULT CheckTypeChange();
    // Begins the track for a new file with the given track number. S_FALSE, changing
    // nothing, when already started. Needs m_trackEntry (E_UNEXPECTED without one).
    HRESULT Start(UINT32 trackNumber);
    // Takes one sample and queues its block (or keeps it as a codec header packet; an empty
    // sample queues nothing). A sample that cannot be taken is refused by the result alone
    // (the stream goes on). The clock start offset does not change any time computed here.
    HRESULT Receive(IMFSample* sample, LONGLONG clockStartOffset);
    // Copies every queued frame still in a sample's buffer into the sink's own memory. Called
    // before a sample's delivery returns, so that the host has its buffers back: one that
    // draws samples from a small pool is never held up while interleaving waits for another
    // stream, and one that reuses a sample's memory cannot change a queued block.
    void OwnQueuedFrames() {
        CLockGuard queueGuard(&m_queueLock);
        m_queue.OwnFrames();
    }
    // Marks the end of the stream; later samples are refused. S_OK.
    HRESULT EndOfSegment();
    // A stream tick: nothing will arrive on the stream before `time` (100 ns, the host's
    // clock), so the output need not wait for it before then. S_OK.
    HRESULT Tick(LONGLONG time);
    // Whether a tick has said that no block of the track will come before `time` (ms,
    // the file's times before its offset).
    bool TickedPast(int64_t time);
    // Whether the front block is the one whose end the next sample will give (the caller
    // holds m_queueLock).
    bool FrontIsOpen();
    // True when QUEUE_LIMIT or more blocks are waiting.
    bool IsQueueFull();
    // Ends the input's part in the file: not started, header packets and every block still
    // queued dropped (they belong to the file that ended). S_OK.
    HRESULT Reset();

    // Queue access for the output.
    // Number of waiting blocks.
    size_t QueueCount();
    // The front block, for the output to place and write; it stays queued until PopFront.
    // A queue that is empty here raises CHResultError(E_FAIL).
    CQueuedBlock& Front();
    // Ends the front block's stay in the queue (its frame's storage stays for a later one).
    void PopFront();
    // The track type of m_trackEntry (1 video, 2 audio, 17 subtitle), 0 without an entry.
    uint64_t TrackType() const;

    // The current media type in DirectShow form, with its own copy of the format block.
    AM_MEDIA_TYPE m_mediaType;
    // The track's entry, rebuilt by the codec mapping whenever the type is set; Start
    // writes the TrackNumber into it. The Tracks element is written from copies.
    std::unique_ptr<CMkvTrackEntry> m_trackEntry;
    // How the track's codec frames its samples, chosen with the type (none: every sample is
    // refused).
    std::unique_ptr<CCodecFraming> m_framing;
    UINT32 m_trackNumber;
    bool m_started;
    bool m_endOfSegment;
    bool m_typeChangeAllowed;
    // Times in 100-ns units, relative to the file's time base.
    // Relative times may be negative (a track whose first sample comes before the base),
    // so the absence of a previous sample has a value of its own.
    static constexpr LONGLONG NO_PREVIOUS_TIME = LLONG_MIN;
    LONGLONG m_prevTime;
    LONGLONG m_prevEnd;
    LONGLONG m_firstTime; // the base, taken with the track's first sample since Start
    bool m_firstTimeSet;
    // The latest start and the latest end of the track's samples so far (NO_PREVIOUS_TIME
    // before the first), and what the track's times have been moved by since a jump back.
    LONGLONG m_maxTime;
    LONGLONG m_maxEnd;
    LONGLONG m_shift;
    // The host's time of the track's latest sample that had one.
    LONGLONG m_prevHostTime;
    // The latest stream tick since Start, in the host's clock; NO_PREVIOUS_TIME for none.
    LONGLONG m_tickTime;
    // The time base of the file the input takes part in, set by the output when the file
    // starts (not owned); without one the track counts from its own first sample.
    CFileTimeBase* m_timeBase;
    // Blocks waiting to be interleaved: Receive appends, the output takes from the front.
    CBlockQueue m_queue;
    // Held for the whole of Receive and EndOfSegment; taken before m_queueLock. (Every
    // operation also runs under the media sink's lock, so neither is ever contended.)
    CLock m_intakeLock;
    // Held around every access to m_queue.
    CLock m_queueLock;
    // The last queued block's sample had no duration the type could give: its end comes
    // from the next sample's time, if it is still queued then.
    bool m_backOpen;

private:
    // The time of a sample that becomes a block, relative to the file's time base, with a
    // jump back in the track's clock taken out (100 ns).
    LONGLONG PlaceOnTimeline(LONGLONG time, LONGLONG duration);
    // Fills in the fields of the block of a framed sample placed at [relative, relativeEnd)
    // (100 ns); its frame is the caller's to fill.
    void MakeBlock(const FramedSample& framed, LONGLONG relative, LONGLONG relativeEnd,
                   bool endUnknown, int64_t padding, CQueuedBlock* block);
    // Appends the block made in m_queue.Next(), ending the open block before it at
    // `relative`.
    void Enqueue(LONGLONG relative, bool endUnknown);
};
