#include "mux/zrmkvmuxinputpin.h"

#include "codec/audiotrack.h"
#include "codec/frameduration.h"
#include "codec/mediatype.h"
#include "codec/mediatyperecord.h"
#include "codec/startcodes.h"
#include "codec/trackuid.h"
#include "io/streamwriter.h"
#include "support/error.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr uint64_t TRACK_TYPE_VIDEO = 1;
constexpr uint64_t TRACK_TYPE_SUBTITLE = 17;
// How far back (100 ns) a track's time may step and still be kept as the host gave it: one
// second, and for video up to 16 frames, at most 16 s, which keeps every block of a track
// within reach of its cluster's 16-bit relative time.
constexpr LONGLONG JUMP_WINDOW = 10000000;
constexpr LONGLONG MAX_JUMP_WINDOW = 160000000;

LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b) {
    if (b > 0 && a > LLONG_MAX - b) {
        return LLONG_MAX;
    }
    if (b < 0 && a < LLONG_MIN - b) {
        return LLONG_MIN;
    }
    return a + b;
}

LONGLONG SaturatingSub(LONGLONG a, LONGLONG b) {
    if (b == LLONG_MIN) {
        return a >= 0 ? LLONG_MAX : a - b;
    }
    return SaturatingAdd(a, -b);
}

// 100-ns units to milliseconds, half a millisecond rounding up, without overflowing near
// the limits.
int64_t ToMilliseconds(LONGLONG t) {
    const int64_t quotient = t / 10000;
    const int64_t rest = t % 10000 + 5000; // the remainder has the sign of t
    if (t >= 0) {
        return quotient + (rest >= 10000 ? 1 : 0);
    }
    // Before the time base (a track that starts before the file's first sample): the same
    // rounding, half a millisecond up, so that -300 ms stays -300 ms.
    const LONGLONG shifted = t + 5000; // t < 0: cannot overflow
    const int64_t milliseconds = shifted / 10000;
    return shifted < 0 && shifted % 10000 != 0 ? milliseconds - 1 : milliseconds;
}

// Rounds a difference of 100-ns times to milliseconds, half away from zero.
int64_t DifferenceToMilliseconds(LONGLONG difference) {
    if (difference >= 0) {
        return ToMilliseconds(difference);
    }
    return -ToMilliseconds(difference == LLONG_MIN ? LLONG_MAX : -difference);
}

// The contiguous buffer of a sample, locked for the lifetime of the object.
class CLockedSampleData {
public:
    CLockedSampleData() = default;
    ~CLockedSampleData() {
        if (m_buffer != nullptr) {
            if (m_locked) {
                m_buffer->Unlock();
            }
            m_buffer->Release();
        }
    }
    CLockedSampleData(const CLockedSampleData&) = delete;
    CLockedSampleData& operator=(const CLockedSampleData&) = delete;

    HRESULT Open(IMFSample* sample) {
        HRESULT hr = sample->ConvertToContiguousBuffer(&m_buffer);
        if (FAILED(hr)) {
            m_buffer = nullptr;
            return hr;
        }
        DWORD length = 0;
        hr = m_buffer->GetCurrentLength(&length);
        if (FAILED(hr)) {
            return hr;
        }
        DWORD maxLength = 0;
        hr = m_buffer->Lock(&m_data, &maxLength, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        m_locked = true;
        // A buffer that claims more bytes than it holds is not read past its end.
        if (length > maxLength || (m_data == nullptr && length != 0) || length > 0x7FFFFFFFu) {
            return E_INVALIDARG;
        }
        m_length = length;
        return hr;
    }

    const BYTE* Data() const { return m_data; }
    DWORD Length() const { return m_length; }
    // Hands the locked buffer with its reference to the caller (see CBlockPayload::Borrow);
    // this object then lets go of nothing.
    IMFMediaBuffer* Lend() {
        m_locked = false;
        return std::exchange(m_buffer, nullptr);
    }

private:
    IMFMediaBuffer* m_buffer = nullptr;
    BYTE* m_data = nullptr;
    DWORD m_length = 0;
    bool m_locked = false;
};

} // namespace

LONGLONG CFileTimeBase::Take(LONGLONG sampleTime) {
    CLockGuard guard(&m_lock);
    if (!m_set) {
        m_time = sampleTime;
        m_set = true;
    }
    return m_time;
}

bool CFileTimeBase::Peek(LONGLONG* base) {
    CLockGuard guard(&m_lock);
    *base = m_time;
    return m_set;
}

void CFileTimeBase::Reset() {
    CLockGuard guard(&m_lock);
    m_time = 0;
    m_set = false;
}

CZRMkvMuxInputPin::CZRMkvMuxInputPin()
    : m_trackNumber(0), m_started(false), m_endOfSegment(false), m_typeChangeAllowed(true),
      m_prevTime(NO_PREVIOUS_TIME), m_prevEnd(0), m_firstTime(0), m_firstTimeSet(false),
      m_maxTime(NO_PREVIOUS_TIME), m_maxEnd(NO_PREVIOUS_TIME), m_shift(0), m_prevHostTime(0),
      m_tickTime(NO_PREVIOUS_TIME), m_timeBase(nullptr), m_backOpen(false) {
    MediaTypeInit(&m_mediaType);
}

CZRMkvMuxInputPin::~CZRMkvMuxInputPin() {
    MediaTypeFree(&m_mediaType);
}

HRESULT CZRMkvMuxInputPin::CheckMediaType(IMFMediaType* type) {
    AM_MEDIA_TYPE record;
    MediaTypeInit(&record);
    HRESULT converted = S_OK;
    const HRESULT hr = ConvertStreamType(type, &record, &converted);
    MediaTypeFree(&record);
    return hr;
}

HRESULT CZRMkvMuxInputPin::CompleteMediaType(IMFMediaType* attributes) {
    m_framing.reset();
    HRESULT hr = S_OK;
    try {
        m_trackEntry.reset();
        m_trackEntry = std::make_unique<CMkvTrackEntry>();
        m_trackEntry->m_trackNumber.Set(m_trackNumber);
        m_trackEntry->m_trackUID.Set(NewTrackUID());
        FramingChoice choice;
        hr = MapMediaType(m_mediaType, *m_trackEntry, &choice.annexB, attributes);
        if (hr == S_OK) {
            // ADTS frames lose their headers in the file; without an AudioSpecificConfig in
            // the type, the first header gives it.
            hr = CompleteAacFraming(m_mediaType, attributes, *m_trackEntry, &choice.adts);
            choice.mpegLayerPending = MpegLayerFromFirstFrame(m_mediaType);
        }
        if (SUCCEEDED(hr) || hr == E_PENDING) {
            // E_PENDING: CodecPrivate will come from the first sample.
            choice.majortype = m_mediaType.majortype;
            choice.subtype = m_mediaType.subtype;
            choice.codecPrivatePending = hr == E_PENDING;
            m_framing = std::make_unique<CCodecFraming>(choice);
            hr = S_OK;
        }
    } catch (...) {
        m_framing.reset();
        hr = HResultFromCurrentException();
    }
    return FAILED(hr) ? hr : S_OK;
}

HRESULT CZRMkvMuxInputPin::SetMediaType(const AM_MEDIA_TYPE* mediaType) {
    if (mediaType == nullptr) {
        return E_POINTER;
    }
    return MediaTypeAssign(&m_mediaType, mediaType);
}

HRESULT CZRMkvMuxInputPin::ChangeMediaType(const AM_MEDIA_TYPE* mediaType, bool webmOnly,
                                           IMFMediaType* attributes) {
    // What the new type replaces, kept aside without a copy so that putting it back cannot
    // fail.
    AM_MEDIA_TYPE previousType = m_mediaType;
    MediaTypeInit(&m_mediaType);
    std::unique_ptr<CMkvTrackEntry> previousEntry = std::move(m_trackEntry);
    std::unique_ptr<CCodecFraming> previousFraming = std::move(m_framing);

    HRESULT hr = SetMediaType(mediaType);
    if (SUCCEEDED(hr)) {
        hr = CompleteMediaType(attributes);
    }
    if (SUCCEEDED(hr) && webmOnly && !IsWebmTrack(*m_trackEntry)) {
        hr = MF_E_INVALIDREQUEST;
    }
    if (FAILED(hr)) {
        MediaTypeFree(&m_mediaType);
        m_mediaType = previousType;
        m_trackEntry = std::move(previousEntry);
        m_framing = std::move(previousFraming);
        return hr;
    }
    MediaTypeFree(&previousType);
    return S_OK;
}

HRESULT CZRMkvMuxInputPin::CheckTypeChange() {
    return m_started && !m_typeChangeAllowed ? MF_E_INVALIDREQUEST : S_OK;
}

HRESULT CZRMkvMuxInputPin::Start(UINT32 trackNumber) {
    if (m_started) {
        return S_FALSE;
    }
    if (!m_trackEntry) {
        return E_UNEXPECTED; // the sink starts no stream without a current type
    }
    m_trackEntry->m_trackNumber.Set(trackNumber);
    m_trackNumber = trackNumber;
    if (m_framing) {
        m_framing->Restart();
    }
    m_endOfSegment = false;
    m_started = true;
    m_typeChangeAllowed = true;
    m_prevTime = NO_PREVIOUS_TIME;
    m_prevEnd = 0;
    m_firstTime = 0;
    m_firstTimeSet = false;
    m_maxTime = NO_PREVIOUS_TIME;
    m_maxEnd = NO_PREVIOUS_TIME;
    m_shift = 0;
    m_tickTime = NO_PREVIOUS_TIME;
    return S_OK;
}

HRESULT CZRMkvMuxInputPin::Receive(IMFSample* sample, LONGLONG clockStartOffset) {
    CLockGuard intakeGuard(&m_intakeLock);
    if (m_endOfSegment || !m_started) {
        return MF_E_INVALIDREQUEST;
    }
    if (sample == nullptr) {
        return E_POINTER;
    }
    m_typeChangeAllowed = false;

    // A refused sample is told by the result alone: the host learns it from its own call,
    // and the stream goes on with the next sample.
    if (!m_framing || !m_framing->Usable()) {
        return MF_E_INVALIDMEDIATYPE;
    }

    // Capture sources and hosts that make their own samples do not always set a time or a
    // duration. A sample without a time follows on the end of the previous one (the first
    // has nothing to follow); one without a duration gets it from the next sample's time or
    // from the type.
    LONGLONG time = 0;
    HRESULT hr = sample->GetSampleTime(&time);
    const bool hasTime = SUCCEEDED(hr);
    if (!hasTime && (hr != MF_E_NO_SAMPLE_TIMESTAMP || m_prevTime == NO_PREVIOUS_TIME)) {
        return hr;
    }
    LONGLONG duration = 0;
    hr = sample->GetSampleDuration(&duration);
    const bool hasDuration = SUCCEEDED(hr);
    if (!hasDuration) {
        if (hr != MF_E_NO_SAMPLE_DURATION) {
            return hr;
        }
        duration = 0;
    }
    // A sample without data has nothing to write: no block, no cue point, no time.
    DWORD bufferCount = 0;
    if (SUCCEEDED(sample->GetBufferCount(&bufferCount)) && bufferCount == 0) {
        return S_OK;
    }

    try {
        CLockedSampleData data;
        hr = data.Open(sample);
        if (FAILED(hr)) {
            return hr;
        }
        if (data.Length() == 0) {
            return S_OK;
        }

        // The codec's framing: what of the sample's bytes the block carries.
        UINT32 cleanPoint = 0;
        const bool independent =
            FAILED(sample->GetUINT32(MFSampleExtension_CleanPoint, &cleanPoint)) || cleanPoint != 0;
        FramedSample framed;
        hr = m_framing->Frame(data.Data(), data.Length(), independent, *m_trackEntry, &framed);
        if (FAILED(hr) || framed.kind != FramedSample::Kind::Block) {
            return hr;
        }

        // A frame that plays longer than its sample (the stream's last) says how much of its
        // end to drop; a frame whose length cannot be read is refused here, before it takes
        // any place in the track's (or the file's) time.
        int64_t padding = 0;
        hr = m_framing->DiscardPadding(*m_trackEntry, framed.payload, framed.payloadLength,
                                       hasDuration ? duration : 0, &padding);
        if (FAILED(hr)) {
            return hr;
        }

        // Its place in the track's time.
        if (!hasDuration) {
            duration = FrameDurationFromTrack(*m_trackEntry, framed.payload, framed.payloadLength);
        }
        const LONGLONG relative = hasTime ? PlaceOnTimeline(time, duration) : m_prevEnd;
        const LONGLONG relativeEnd = SaturatingAdd(relative, duration);

        // Its block, queued.
        // A subtitle whose end is not known yet carries no duration until the next one
        // gives it (none at all if it never comes).
        const bool endUnknown = duration <= 0 && !hasDuration;
        CLockGuard queueGuard(&m_queueLock);
        CQueuedBlock& block = m_queue.Next();
        MakeBlock(framed, relative, relativeEnd, endUnknown, padding, &block);
        // Its frame: a large one that goes into the file as it is stays in the sample's buffer
        // (one reference, locked) while this delivery lasts, so that a block written at once is
        // never copied; one still queued when the delivery returns is copied then
        // (OwnQueuedFrames). Any other frame is copied into the block's own storage.
        if (framed.rewriteStartCodes) {
            CopyRewritingStartCodes(framed.payload, framed.payloadLength, &block.m_payload.Bytes());
        } else if (framed.payloadLength >= StreamWriter::DIRECT_WRITE_SIZE) {
            block.m_payload.Borrow(data.Lend(), framed.payload, framed.payloadLength);
        } else {
            AssignFrameBytes(block.m_payload.Bytes(), framed.payload, framed.payloadLength);
        }
        Enqueue(relative, endUnknown);
        m_prevTime = relative;
        m_prevEnd = relativeEnd;
        if (hasTime) {
            m_prevHostTime = time;
        }
        m_maxTime = m_maxTime == NO_PREVIOUS_TIME ? relative : std::max(m_maxTime, relative);
        m_maxEnd = m_maxEnd == NO_PREVIOUS_TIME ? relativeEnd : std::max(m_maxEnd, relativeEnd);
        return hr;
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}

void CZRMkvMuxInputPin::MakeBlock(const FramedSample& framed, LONGLONG relative,
                                  LONGLONG relativeEnd, bool endUnknown, int64_t padding,
                                  CQueuedBlock* block) {
    // Every subtitle track (text and Line 21 data too) gets BlockGroups, the only blocks
    // that carry a BlockDuration.
    block->m_simpleBlock = TrackType() != TRACK_TYPE_SUBTITLE;
    if (padding > 0) {
        // Only a BlockGroup can say it.
        block->m_simpleBlock = false;
        block->m_hasDiscardPadding = true;
        block->m_discardPadding = padding;
    }

    if (framed.key) {
        // Only a repeat of the previous time makes it a dependent block.
        if (m_prevTime != NO_PREVIOUS_TIME && m_prevTime == relative) {
            block->m_hasReference = true;
            block->m_reference = 0;
        }
    } else {
        // A sample that says it is not a clean point depends on another frame, even the
        // track's first (a recording that starts inside a group of pictures) and even
        // one whose distance rounds to 0 ms: a ReferenceBlock of 0, or none, would make
        // it a key block with a cue point, where a seek decodes garbage.
        int64_t reference = -1;
        if (m_prevTime != NO_PREVIOUS_TIME) {
            reference = DifferenceToMilliseconds(SaturatingSub(m_prevTime, relative));
            if (reference == 0) {
                reference = m_prevTime > relative ? 1 : -1;
            }
        }
        block->m_hasReference = true;
        block->m_reference = reference;
    }

    block->m_trackNumber = m_trackNumber;
    block->m_timecode = ToMilliseconds(relative);
    block->m_endTime = ToMilliseconds(relativeEnd);
    if (TrackType() == TRACK_TYPE_SUBTITLE && !endUnknown) {
        // From the rounded times, so that the subtitle ends where its block's end says.
        const int64_t blockDuration = block->m_endTime - block->m_timecode;
        block->m_hasDuration = true;
        block->m_duration = blockDuration < 0 ? 0 : static_cast<uint64_t>(blockDuration);
    }
}

void CZRMkvMuxInputPin::Enqueue(LONGLONG relative, bool endUnknown) {
    // The block before, when its length was not known, ends where this one starts.
    if (m_backOpen) {
        CQueuedBlock& open = m_queue.back();
        const int64_t end = ToMilliseconds(relative);
        if (end > open.m_timecode) {
            open.m_endTime = end;
            if (TrackType() == TRACK_TYPE_SUBTITLE) {
                open.m_hasDuration = true;
                open.m_duration = static_cast<uint64_t>(end - open.m_timecode);
            }
        }
        m_backOpen = false;
    }
    m_queue.Commit();
    m_backOpen = endUnknown;
}

LONGLONG CZRMkvMuxInputPin::PlaceOnTimeline(LONGLONG time, LONGLONG duration) {
    if (!m_firstTimeSet) {
        m_firstTime = m_timeBase != nullptr ? m_timeBase->Take(time) : time;
        m_firstTimeSet = true;
    }
    LONGLONG relative = SaturatingAdd(SaturatingSub(time, m_firstTime), m_shift);
    if (m_maxTime == NO_PREVIOUS_TIME) {
        return relative;
    }
    // Near the limits of the clock the sums above saturate; a time that did not go back
    // must still not land before the previous one.
    if (time >= m_prevHostTime && relative < m_prevTime) {
        relative = m_prevTime;
    }
    // Pictures in decoding order go back a few frames (at most 16 in H.264 and H.265); a
    // step back further than that is a jump in the source's clock. Such a sample follows on
    // the end of what the track has reached, and the track's later samples keep their spacing
    // from there: every reader plays the track in order, and nothing is lost.
    LONGLONG window = JUMP_WINDOW;
    if (TrackType() == TRACK_TYPE_VIDEO && duration > 0) {
        window = duration >= MAX_JUMP_WINDOW / 16 ? MAX_JUMP_WINDOW
                                                  : std::max(JUMP_WINDOW, duration * 16);
    }
    if (relative < SaturatingSub(m_maxTime, window)) {
        const LONGLONG target = m_maxEnd > m_maxTime ? m_maxEnd : m_maxTime;
        const LONGLONG step = SaturatingSub(target, relative);
        m_shift = SaturatingAdd(m_shift, step);
        relative = target;
    }
    return relative;
}

HRESULT CZRMkvMuxInputPin::EndOfSegment() {
    CLockGuard intakeGuard(&m_intakeLock);
    m_endOfSegment = true;
    return S_OK;
}

HRESULT CZRMkvMuxInputPin::Tick(LONGLONG time) {
    CLockGuard intakeGuard(&m_intakeLock);
    if (m_tickTime == NO_PREVIOUS_TIME || time > m_tickTime) {
        m_tickTime = time;
    }
    return S_OK;
}

bool CZRMkvMuxInputPin::TickedPast(int64_t time) {
    CLockGuard intakeGuard(&m_intakeLock);
    if (m_tickTime == NO_PREVIOUS_TIME) {
        return false;
    }
    // The tick in the file's times: from the track's own base, or the file's when the track
    // has no sample yet.
    LONGLONG base = m_firstTime;
    if (!m_firstTimeSet && (m_timeBase == nullptr || !m_timeBase->Peek(&base))) {
        return false; // nothing has a time yet, so nothing waits
    }
    return ToMilliseconds(SaturatingAdd(SaturatingSub(m_tickTime, base), m_shift)) >= time;
}

bool CZRMkvMuxInputPin::FrontIsOpen() {
    return m_backOpen && m_queue.size() == 1;
}

bool CZRMkvMuxInputPin::IsQueueFull() {
    CLockGuard queueGuard(&m_queueLock);
    return m_queue.size() >= QUEUE_LIMIT;
}

HRESULT CZRMkvMuxInputPin::Reset() {
    m_started = false;
    if (m_framing) {
        m_framing->Restart(); // the next file gathers its header packets again
    }
    // Blocks still queued belong to the file that ended; the next file must not get them.
    CLockGuard queueGuard(&m_queueLock);
    m_queue.clear();
    m_backOpen = false;
    return S_OK;
}

size_t CZRMkvMuxInputPin::QueueCount() {
    CLockGuard queueGuard(&m_queueLock);
    return m_queue.size();
}

CQueuedBlock& CZRMkvMuxInputPin::Front() {
    CLockGuard queueGuard(&m_queueLock);
    if (m_queue.empty()) {
        throw CHResultError(E_FAIL);
    }
    return m_queue.front();
}

void CZRMkvMuxInputPin::PopFront() {
    CLockGuard queueGuard(&m_queueLock);
    if (m_queue.empty()) {
        throw CHResultError(E_FAIL);
    }
    if (m_queue.size() == 1) {
        m_backOpen = false; // written as it is: its length stays unknown
    }
    m_queue.pop_front();
}

uint64_t CZRMkvMuxInputPin::TrackType() const {
    if (!m_trackEntry || !m_trackEntry->m_trackType.m_set) {
        return 0;
    }
    return m_trackEntry->m_trackType.m_value;
}
