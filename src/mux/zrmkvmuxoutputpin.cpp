#include "mux/zrmkvmuxoutputpin.h"

#include "codec/mediatype.h"
#include "codec/trackrules.h"
#include "codec/trackuid.h"
#include "io/asyncwrites.h"
#include "io/queuedwrites.h"
#include "io/streamwriter.h"
#include "mux/zrmkvmux.h"
#include "mux/zrmkvmuxinputpin.h"
#include "support/error.h"
#include "support/lock.h"

#include <algorithm>
#include <climits>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <new>
#include <string>

namespace {

constexpr uint64_t TRACK_TYPE_VIDEO = 1;
constexpr uint64_t TRACK_TYPE_SUBTITLE = 17;
// Milliseconds of queued media after which a track with nothing queued is no longer waited
// for.
constexpr int64_t INTERLEAVE_WINDOW = 2000;
// Smallest relative time a block's signed 16-bit field holds.
constexpr int64_t MIN_RELATIVE_TIME = -32768;
// A second cue point in one cluster needs a block this many ms after the previous one.
constexpr int64_t CUE_SPACING = 1000;
// Seconds from 1970-01-01 to 2001-01-01, the origin of DateUTC.
constexpr int64_t MATROSKA_EPOCH = 978307200;

const char APP_NAME[] = "VELT MKV Multiplexer";

std::basic_string<WCHAR> Widen(const char* text) {
    std::basic_string<WCHAR> wide;
    for (; *text != '\0'; ++text) {
        wide.push_back(static_cast<WCHAR>(*text));
    }
    return wide;
}

void AddSimpleTag(CMkvTag* tag, const char* name, const char* value) {
    std::unique_ptr<CMkvSimpleTag> simple(new CMkvSimpleTag());
    simple->m_tagName.Set(Widen(name).c_str());
    simple->m_tagLanguage.Set("und");
    simple->m_tagString.Set(Widen(value).c_str());
    tag->m_children.Append(std::move(simple));
}

// An empty identifier line and an empty settings line ahead of a cue's text, as a WebM file's
// WebVTT blocks carry them. A frame in the sample's buffer becomes one of the block's own.
void AddWebmCueFraming(CBlockPayload& payload) {
    CFrameBytes framed;
    framed.reserve(size_t{payload.Length()} + 2);
    framed.push_back('\n');
    framed.push_back('\n');
    framed.insert(framed.end(), payload.Data(), payload.Data() + payload.Length());
    payload.Bytes().swap(framed);
}

// Runs an operation of the output, turning allocation failure into the HRESULT error that
// the multiplexer raises.
template <typename F> auto Guarded(F&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}

} // namespace

CZRMkvMuxOutputPin::CZRMkvMuxOutputPin(CZRMkvMux* mux)
    : m_mux(mux), m_fileStarted(false), m_webm(false), m_live(false), m_lastCuePosition(-1),
      m_lastCueTime(-1), m_cueBlockNumber(0), m_tracksWritten(false), m_cueTrack(0),
      m_videoCueTrack(false), m_offsetPending(true), m_timeOffset(0), m_segmentDataStart(0),
      m_reservePosition(0), m_reserveSize(0), m_infoPosition(0), m_failure(S_OK),
      m_docTypeVersion(2), m_docTypeVersionPosition(0), m_lastCuePointTime(-1),
      m_endFailure(MF_E_INVALIDREQUEST) {
    // Without it (no memory) every frame is written with Write: the same file.
    m_writerContext.asyncWrites = new (std::nothrow) CAsyncWrites();
}

CZRMkvMuxOutputPin::~CZRMkvMuxOutputPin() {
    // Writes still under way hold what they need (the byte stream, their buffers, this
    // object), so nothing waits here.
    if (m_writerContext.asyncWrites != nullptr) {
        m_writerContext.asyncWrites->Release();
    }
}

HRESULT CZRMkvMuxOutputPin::WaitForWrites() {
    if (m_writerContext.asyncWrites != nullptr) {
        const HRESULT hr = m_writerContext.asyncWrites->Wait();
        if (FAILED(hr) && SUCCEEDED(m_failure)) {
            m_failure = hr;
        }
    }
    return m_failure;
}

HRESULT CZRMkvMuxOutputPin::StartFile() {
    CLockGuard guard(&m_mux->m_headerLock);
    if (m_fileStarted) {
        return S_FALSE;
    }
    m_endFailure = S_OK; // a new file replaces the one that could not be finished
    m_timeBase.Reset();  // the new file's first sample fixes its time base
    // Finishing a file that could not be started must not report it finished.
    HRESULT hr = S_OK;
    try {
        hr = Guarded([this] { return WriteHeader(); });
    } catch (...) {
        FreeFileState();
        m_endFailure = HResultFromCurrentException();
        throw;
    }
    if (SUCCEEDED(hr)) {
        m_fileStarted = true;
        m_metadata.Open(); // what comes from now on is for this file
    } else {
        m_endFailure = hr;
    }
    return hr;
}

HRESULT CZRMkvMuxOutputPin::WriteHeader() {
    if (m_mux->m_byteStream == nullptr) {
        return S_FALSE;
    }
    // The frames of a file before are written before this one truncates the stream, and
    // what became of them is that file's.
    if (m_writerContext.asyncWrites != nullptr) {
        m_writerContext.asyncWrites->Wait();
        m_writerContext.asyncWrites->ClearFailure();
    }
    // Large frames go in their own buffers only to a byte stream that queues its writes.
    m_writerContext.lendable = QueuesWrites(m_mux->m_byteStream);
    // Whatever a start that failed left behind belongs to no file.
    FreeFileState();
    m_live = m_mux->m_liveOutput;
    StreamWriter writer(m_mux->m_byteStream, LivePosition(), &m_writerContext);

    m_activePins.clear();
    HRESULT hr = m_mux->CollectInputPins();
    if (FAILED(hr)) {
        return hr;
    }
    // WebM when every track is of a codec WebM allows; players of WebM play nothing else.
    m_webm = !m_mux->m_inputPins.empty();
    for (CZRMkvMuxInputPin* input : m_mux->m_inputPins) {
        if (!input->m_trackEntry || !IsWebmTrack(*input->m_trackEntry)) {
            m_webm = false;
        }
        input->m_timeBase = &m_timeBase;
        m_activePins.push_back(input);
    }
    // WebM carries no attachments: a file given one is Matroska.
    if (m_metadata.HasAttachments()) {
        m_webm = false;
    }
    {
        CLockGuard timeGuard(&m_mux->m_timeLock);
        m_mux->m_lastTime = 0; // no block of this file is placed yet
    }

    // A live byte stream cannot go back: a new file follows what it already took.
    if (!m_live) {
        SeekTo(&writer, 0);
    }
    if (!m_live && !Failed(&writer)) {
        hr = m_mux->m_byteStream->SetLength(0);
        QWORD length = 0;
        if (hr == E_NOTIMPL && SUCCEEDED(m_mux->m_byteStream->GetLength(&length)) && length == 0) {
            hr = S_OK; // a stream that cannot truncate (Wine's file) is new and empty already
        }
        if (FAILED(hr)) {
            m_failure = hr;
        }
    }
    if (FAILED(m_failure)) {
        hr = m_failure;
        FreeFileState();
        return hr;
    }

    // The header goes out before the Tracks element: it declares what the streams' types
    // will need with blocks. A live file keeps it; a seekable one is corrected, if need be,
    // once the Tracks element is written.
    std::vector<const CMkvTrackEntry*> entries;
    for (CZRMkvMuxInputPin* input : m_activePins) {
        if (input->m_trackEntry) {
            entries.push_back(input->m_trackEntry.get());
        }
    }
    m_docTypeVersion = DocTypeVersionFor(entries, true, m_webm);
    WriteEbmlHeader(&writer);

    CMkvSegment segment;
    segment.Write(&writer);
    m_segmentDataStart = Position(&writer);
    m_reservePosition = m_segmentDataStart;

    m_seekHead.reset(new CMkvSeek());
    m_clusterIndex.Clear();
    m_info.reset(new CMkvInfo());
    const std::basic_string<WCHAR> app = Widen(APP_NAME);
    m_info->m_muxingApp.Set(app.c_str());
    m_info->m_writingApp.Set(app.c_str());
    m_info->m_timecodeScale.Set(1000000);
    // A live file is never rewritten, so it has no Duration. A seekable one keeps the
    // Duration's place with a Void until it ends: a file cut short holds no Duration, and its
    // readers compute one.
    m_info->m_durationSlot = !m_live;
    if (m_metadata.HasTitle()) {
        m_info->m_title.Set(m_metadata.m_title.c_str());
    }
    m_info->m_dateUTC.Set((static_cast<int64_t>(std::time(nullptr)) - MATROSKA_EPOCH) * 1000000000);

    if (m_live) {
        m_reserveSize = 0;
        WriteLiveSeekHead(&writer);
        m_infoPosition = Position(&writer);
        m_info->Write(&writer);
    } else {
        CMkvVoid reserve(RESERVED_PAYLOAD, 0, MkvId::Void);
        m_reserveSize = reserve.GetSize(true);
        reserve.Write(&writer);
        AddSeekEntry(&writer, m_seekHead.get(), MkvId::Info);
        m_infoPosition = Position(&writer);
        m_info->Write(&writer);
        // The Tracks element goes here once the first block is ready.
        AddSeekEntry(&writer, m_seekHead.get(), MkvId::Tracks);
    }

    m_cueTrack = 0;
    m_videoCueTrack = false;
    m_tracksWritten = false;
    m_cluster.reset(new CMkvCluster());
    m_cluster->m_timecode.Set(0);
    m_writeThrough = !m_live;
    m_clusterOpen = false;
    m_clusterBlocks = 0;
    m_clusterPayload = 0;
    m_offsetPending = true;
    m_timeOffset = 0;
    m_cues.Clear();
    m_lastCuePosition = -1;
    m_lastCueTime = -1;
    m_lastCuePointTime = -1;
    m_cueBlockNumber = 0;
    m_statistics.clear();

    writer.Flush();
    if (Failed(&writer)) {
        hr = m_failure;
        FreeFileState();
        return hr;
    }
    return S_OK;
}

HRESULT CZRMkvMuxOutputPin::WritePending(bool flushAll) {
    if (m_mux->m_byteStream == nullptr) {
        return S_FALSE;
    }
    // No header has been written to this byte stream (none was bound when the file
    // started): there is no file to put blocks in.
    if (!m_fileStarted || !m_cluster) {
        return S_FALSE;
    }
    if (FAILED(m_failure)) {
        return m_failure;
    }
    return Guarded([this, flushAll] {
        StreamWriter writer(m_mux->m_byteStream, LivePosition(), &m_writerContext);
        for (;;) {
            CZRMkvMuxInputPin* candidate = nullptr;
            int64_t smallest = INT64_MAX;
            int64_t latest = INT64_MIN;
            bool anyFull = false;
            bool candidateOpen = false; // a subtitle whose end the next one will give
            std::vector<CZRMkvMuxInputPin*>& waiting = m_waitingPins;
            waiting.clear();
            for (auto it = m_activePins.begin(); it != m_activePins.end();) {
                CZRMkvMuxInputPin* input = *it;
                CLockGuard queueGuard(&input->m_queueLock);
                const bool empty = input->m_queue.empty();
                if (empty && (input->m_endOfSegment || flushAll)) {
                    it = m_activePins.erase(it);
                    continue;
                }
                if (empty) {
                    // Subtitles are never waited for; nothing is with flushAll.
                    if (!flushAll && input->TrackType() != TRACK_TYPE_SUBTITLE) {
                        waiting.push_back(input);
                    }
                } else {
                    const int64_t time = input->m_queue.front().m_timecode;
                    if (time < smallest) {
                        smallest = time;
                        candidate = input;
                        candidateOpen = input->TrackType() == TRACK_TYPE_SUBTITLE &&
                                        !input->m_endOfSegment && input->FrontIsOpen();
                    }
                    latest = std::max(latest, input->m_queue.back().m_timecode);
                    anyFull = anyFull || input->m_queue.size() >= CZRMkvMuxInputPin::QUEUE_LIMIT;
                }
                ++it;
            }
            if (m_activePins.empty() || candidate == nullptr) {
                break;
            }
            // A video or audio track with nothing queued holds the others back, unless a
            // tick has said it has nothing before the candidate. A track that goes quiet
            // without ticks (a muted microphone) holds them for a bounded while only: once
            // a queue is full or the queued media spans the window, what is queued goes
            // out; a late sample is still written, behind.
            if (!anyFull && latest - smallest < INTERLEAVE_WINDOW) {
                // A subtitle without a duration waits, as long, for the next one to say
                // where it ends.
                bool wait = candidateOpen && !flushAll;
                for (CZRMkvMuxInputPin* input : waiting) {
                    if (!input->TickedPast(smallest)) {
                        wait = true;
                        break;
                    }
                }
                if (wait) {
                    break;
                }
            }
            if (!m_tracksWritten) {
                WriteTracks(&writer, m_activePins, true);
                // The first block sets the file's offset, and the chapters count from it.
                WriteFrontMetadata(&writer, smallest < 0 ? smallest : 0);
            }
            PlaceBlock(&writer, candidate->Front());
            candidate->PopFront();
            if (Failed(&writer)) {
                return m_failure;
            }
        }
        // Whatever this pass completed reaches the byte stream now: a file given up later
        // still holds every cluster written so far.
        writer.Flush();
        return Failed(&writer) ? m_failure : S_OK;
    });
}

HRESULT CZRMkvMuxOutputPin::EndFile(bool abandon) {
    HRESULT result = S_OK;
    if (m_mux->m_byteStream != nullptr && m_fileStarted && !abandon && m_cluster) {
        if (FAILED(m_failure)) {
            result = m_failure;
        } else {
            try {
                result = WritePending(true);
                if (SUCCEEDED(result)) {
                    result = Guarded([this] {
                        StreamWriter writer(m_mux->m_byteStream, LivePosition(), &m_writerContext);
                        return WriteTrailer(&writer);
                    });
                }
            } catch (...) {
                // Part of the end may be written already: writing it again would repeat the
                // last cluster or put the trailer in the wrong place. The file is given up,
                // and finishing it again reports why.
                FreeFileState();
                m_metadata.Close();
                m_endFailure = HResultFromCurrentException();
                throw;
            }
        }
        // What was given for this file went into it (or with it, if it failed).
        m_metadata.Close();
    } else if (!abandon) {
        result = m_endFailure;
    }
    // No frame of the file is left under way (a given-up file's too: the next one must not
    // get its bytes).
    WaitForWrites();
    FreeFileState();
    m_writerContext.buffer.reset(); // an idle sink holds no gathering buffer
    m_endFailure = abandon ? MF_E_INVALIDREQUEST : result;
    return FAILED(result) ? result : S_OK;
}

bool CZRMkvMuxOutputPin::HasTrackOf(const CZRMkvMuxInputPin* input) const {
    const std::vector<CZRMkvMuxInputPin*>& inputs = m_mux->m_inputPins;
    return m_fileStarted && m_cluster &&
           std::find(inputs.begin(), inputs.end(), input) != inputs.end();
}

void CZRMkvMuxOutputPin::RemoveActivePin(CZRMkvMuxInputPin* input) {
    m_activePins.erase(std::remove(m_activePins.begin(), m_activePins.end(), input),
                       m_activePins.end());
}

uint64_t CZRMkvMuxOutputPin::DocTypeVersionFor(const std::vector<const CMkvTrackEntry*>& entries,
                                               bool blocksFollow, bool webm) {
    // SimpleBlock is of version 2, and DocTypeReadVersion 2 promises no less. Blocks bring
    // cue points, each with its CueRelativePosition, and DiscardPadding for the audio whose
    // frame lengths are known: version 4.
    uint64_t version = blocksFollow ? 4 : 2;
    for (const CMkvTrackEntry* entry : entries) {
        // What the track's identity and picture need, as the file will hold it.
        CMkvTrackEntry fitted(*entry);
        if (webm) {
            FitTrackEntryToWebm(fitted);
        }
        version = std::max(version, TrackEntryDocTypeVersion(fitted));
        if (entry->m_video.m_stereoMode.m_set) {
            version = std::max<uint64_t>(version, 3);
        }
        const bool video = entry->m_trackKind == 1;
        if ((video && entry->m_video.m_colour.GetSize(true) > 0) || entry->m_codecDelay.m_set ||
            entry->m_seekPreRoll.m_set) {
            version = std::max<uint64_t>(version, 4);
        }
    }
    return version;
}

void CZRMkvMuxOutputPin::WriteEbmlHeader(StreamWriter* writer) {
    CMkvEBML ebml;
    ebml.m_docType.Set(m_webm ? "webm" : "matroska");
    ebml.m_docTypeVersion.Set(m_docTypeVersion);
    ebml.m_docTypeReadVersion.Set(2);
    // The version's value is the byte before DocTypeReadVersion, the header's last child.
    m_docTypeVersionPosition =
        Position(writer) + ebml.GetSize(true) - ebml.m_docTypeReadVersion.GetSize(true) - 1;
    ebml.Write(writer);
}

void CZRMkvMuxOutputPin::WriteTracks(StreamWriter* writer,
                                     const std::vector<CZRMkvMuxInputPin*>& inputs,
                                     bool blocksFollow) {
    UpdateInfoTitle(writer);
    CMkvTrack tracks;
    std::vector<CMkvTrackEntry*> entries;
    m_webmCueTracks.clear();
    for (CZRMkvMuxInputPin* input : inputs) {
        if (!input->m_trackEntry) {
            continue;
        }
        std::unique_ptr<CMkvTrackEntry> entry(new CMkvTrackEntry(*input->m_trackEntry));
        if (m_webm) {
            FitTrackEntryToWebm(*entry);
            if (HasWebmCueFraming(*entry)) {
                m_webmCueTracks.push_back(entry->m_trackNumber.m_value);
            }
        }
        if (m_cueTrack == 0 && entry->m_trackType.m_set &&
            entry->m_trackType.m_value == TRACK_TYPE_VIDEO) {
            m_cueTrack = entry->m_trackNumber.m_value;
            m_videoCueTrack = true;
        }
        entries.push_back(entry.get());
        tracks.m_children.Append(std::move(entry));
    }
    // Tracks of one file never share a TrackUID.
    MakeTrackUIDsUnique(entries);
    m_statistics.clear();
    for (const CMkvTrackEntry* entry : entries) {
        m_statistics.push_back(TrackStatistics{entry->m_trackNumber.m_value,
                                               entry->m_trackUID.m_value,
                                               entry->m_trackType.m_value, 0, 0, 0});
    }

    const std::vector<const CMkvTrackEntry*> written(entries.begin(), entries.end());
    const uint64_t version = DocTypeVersionFor(written, blocksFollow, m_webm);
    if (!m_live && version != m_docTypeVersion) {
        // Only the version's one byte changes, in place.
        const uint64_t position = Position(writer);
        m_docTypeVersion = version;
        SeekTo(writer, m_docTypeVersionPosition);
        const BYTE value = static_cast<BYTE>(version);
        writer->Write(&value, 1, nullptr);
        SeekTo(writer, position);
    }
    if (entries.empty()) {
        // A Tracks element holds at least one TrackEntry: with none there is no Tracks
        // element, and the SeekHead does not name one.
        for (CMkvSeekHead* seek : m_seekHead->m_children) {
            if (seek->m_seekID.m_target.m_id == MkvId::Tracks) {
                m_seekHead->m_children.Remove(seek);
                break;
            }
        }
    } else {
        tracks.Write(writer);
    }
    if (m_cueTrack == 0) {
        m_cueTrack = 1;
    }
    m_tracksWritten = true;
}

void CZRMkvMuxOutputPin::PlaceBlock(StreamWriter* writer, CQueuedBlock& block) {
    if (std::find(m_webmCueTracks.begin(), m_webmCueTracks.end(), block.m_trackNumber) !=
        m_webmCueTracks.end()) {
        AddWebmCueFraming(block.m_payload);
    }

    // Only the first block written can set the offset, and only a negative time does.
    if (m_offsetPending) {
        if (block.m_timecode < 0) {
            m_timeOffset = block.m_timecode;
        }
        m_offsetPending = false;
    }
    block.m_timecode -= m_timeOffset;
    block.m_endTime -= m_timeOffset;

    // A cluster never goes back, and a block's time within it is a signed 16-bit number; a
    // file never goes before 0. A block that comes too late for both (a late subtitle, a
    // picture reordered before the file's first block) is written at the earliest time that
    // can still hold it, never dropped. Intake keeps every other block within reach.
    int64_t clusterTime = static_cast<int64_t>(m_cluster->m_timecode.m_value);
    const int64_t floor = std::max<int64_t>(0, clusterTime + MIN_RELATIVE_TIME);
    if (block.m_timecode < floor) {
        block.m_endTime += floor - block.m_timecode;
        block.m_timecode = floor;
    }
    const int64_t time = block.m_timecode;
    const uint64_t track = block.m_trackNumber;
    const int64_t reference = block.m_hasReference ? block.m_reference : 0;
    const bool cueKey = reference == 0 && track == m_cueTrack;

    if (m_videoCueTrack) {
        // A cluster of a video file starts at a key frame of the cue track, which comes
        // first in it, so that a player (or a browser's Media Source) can start at any
        // cluster; a long GOP still gets a cluster every MAX_CLUSTER_SPAN.
        const bool due = (cueKey && time >= clusterTime + MIN_KEY_CLUSTER_SPAN) ||
                         time > clusterTime + MAX_CLUSTER_SPAN;
        const bool empty = ClusterEmpty();
        if ((due && !empty) || (empty && time > clusterTime)) {
            FlushCluster(writer);
            clusterTime = time;
            m_cluster->m_timecode.Set(static_cast<uint64_t>(clusterTime));
        }
    } else if (time > clusterTime + CLUSTER_SPAN) {
        // Close the cluster and advance in whole spans until the block fits; the spans
        // skipped over hold no block and are not written.
        FlushCluster(writer);
        clusterTime += (time - clusterTime - 1) / CLUSTER_SPAN * CLUSTER_SPAN;
        m_cluster->m_timecode.Set(static_cast<uint64_t>(clusterTime));
    }

    // CueBlockNumber is the block's place among all the blocks of its cluster, whatever
    // their tracks: a reader that seeks by it must land on this block.
    ++m_cueBlockNumber;
    AddCuePoint(writer, block, time);
    CountBlock(block, time);
    {
        CLockGuard timeGuard(&m_mux->m_timeLock);
        // Times near the 64-bit limit saturate instead of overflowing.
        constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
        m_mux->m_lastTime = time > kLimit ? std::numeric_limits<int64_t>::max() : time * 10000;
    }

    block.m_timecode = time - clusterTime;
    AppendBlock(writer, block);
}

void CZRMkvMuxOutputPin::AppendBlock(StreamWriter* writer, CQueuedBlock& block) {
    if (!m_writeThrough) {
        // Held until the cluster closes: the record moves in, and the slot it leaves takes
        // the storage of a block written before.
        if (m_heldCount == m_heldBlocks.size()) {
            m_heldBlocks.emplace_back();
        }
        // A held cluster lasts seconds: its frames are the sink's own, not the host's.
        block.m_payload.Own();
        const uint64_t size = block.GetSize();
        std::swap(m_heldBlocks[m_heldCount], block);
        ++m_heldCount;
        m_heldSize += size;
        return;
    }
    if (!m_clusterOpen) {
        m_clusterStart = Position(writer);
        m_clusterIndex.Add(m_clusterStart - m_segmentDataStart);
        m_cluster->WriteHeader(writer, UNKNOWN_SIZE, 8);
        m_cluster->m_timecode.Write(writer);
        m_clusterPayload = m_cluster->m_timecode.GetSize(true);
        m_clusterOpen = true;
    }
    const uint64_t size = block.GetSize();
    block.WriteHead(writer);
    CBlockPayload& payload = block.m_payload;
    const ULONG length = payload.Length();
    if (payload.Borrowed() && writer->TakesLentWrites(length)) {
        // The frame goes to the byte stream in the sample's buffer, which the write keeps.
        const BYTE* data = payload.Data();
        writer->WriteLent(data, length, payload.DetachBuffer());
    } else if (length > 0) {
        writer->Write(payload.Data(), length, nullptr);
    }
    m_clusterPayload += size;
    ++m_clusterBlocks;
}

bool CZRMkvMuxOutputPin::ClusterEmpty() const {
    return m_writeThrough ? m_clusterBlocks == 0 : m_heldCount == 0;
}

uint64_t CZRMkvMuxOutputPin::ClusterPayloadSize() const {
    return m_writeThrough && m_clusterOpen ? m_clusterPayload
                                           : m_cluster->GetSize(false) + m_heldSize;
}

void CZRMkvMuxOutputPin::AddCuePoint(StreamWriter* writer, const CQueuedBlock& block,
                                     int64_t time) {
    const uint64_t track = block.m_trackNumber;
    const int64_t reference = block.m_hasReference ? block.m_reference : 0;
    const auto stats =
        std::find_if(m_statistics.begin(), m_statistics.end(),
                     [track](const TrackStatistics& s) { return s.trackNumber == track; });
    // Every subtitle gets one, so that a seek into it shows it; CueDuration says how long.
    const bool subtitle = stats != m_statistics.end() && stats->trackType == TRACK_TYPE_SUBTITLE;
    if (reference != 0 || (!subtitle && (track != m_cueTrack || time <= m_lastCueTime)) ||
        time < m_lastCuePointTime) {
        return;
    }
    // The cluster's start: where a cluster written through began, or, for one held (or not
    // begun), the current position, as nothing is written before it.
    const uint64_t start = m_writeThrough && m_clusterOpen ? m_clusterStart : Position(writer);
    const int64_t position = static_cast<int64_t>(start - m_segmentDataStart);
    if (!subtitle) {
        if (m_lastCuePosition == position && m_lastCueTime + CUE_SPACING > time) {
            return;
        }
        m_lastCuePosition = position;
        m_lastCueTime = time;
    }
    CCueIndex::Point point;
    point.time = time;
    point.track = track;
    point.clusterPosition = static_cast<uint64_t>(position);
    // The block goes right after what the cluster holds so far.
    point.relativePosition = ClusterPayloadSize();
    point.hasDuration = subtitle && block.m_hasDuration;
    point.duration = point.hasDuration ? block.m_duration : 0;
    point.hasBlockNumber = !ClusterEmpty();
    point.blockNumber = static_cast<uint64_t>(m_cueBlockNumber);
    // Blocks of several tracks at one time share their cue point (the index writes the
    // points of one time as one).
    m_cues.Add(point);
    m_lastCuePointTime = time;
}

void CZRMkvMuxOutputPin::CountBlock(const CQueuedBlock& block, int64_t time) {
    // The Duration covers the latest end of any block; a file that ends at 0 has none.
    const int64_t latest = std::max(block.m_endTime, time);
    if (latest > 0 &&
        (!m_info->m_duration.m_set || static_cast<double>(latest) > m_info->m_duration.m_value)) {
        m_info->m_duration.Set(static_cast<double>(latest));
    }
    for (TrackStatistics& stats : m_statistics) {
        if (stats.trackNumber == block.m_trackNumber) {
            ++stats.frames;
            stats.bytes += block.m_payload.Length();
            stats.endMs = std::max(stats.endMs, latest);
            break;
        }
    }
}

void CZRMkvMuxOutputPin::WriteTags(StreamWriter* writer) {
    CMkvTags tags;
    AppendPendingTags(&tags);
    for (const TrackStatistics& stats : m_statistics) {
        std::unique_ptr<CMkvTag> tag(new CMkvTag());
        tag->m_targets.m_tagTrackUID.Set(stats.trackUID);
        const uint64_t ms = static_cast<uint64_t>(std::max<int64_t>(stats.endMs, 0));
        char duration[48];
        std::snprintf(duration, sizeof(duration),
                      "%02" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%03" PRIu64 "000000", ms / 3600000,
                      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
        // Bits per second over the track's duration, rounded.
        const uint64_t bps =
            ms == 0 ? 0
                    : static_cast<uint64_t>(std::llround(static_cast<double>(stats.bytes) * 8000.0 /
                                                         static_cast<double>(ms)));
        AddSimpleTag(tag.get(), "BPS", std::to_string(bps).c_str());
        AddSimpleTag(tag.get(), "DURATION", duration);
        AddSimpleTag(tag.get(), "NUMBER_OF_FRAMES", std::to_string(stats.frames).c_str());
        AddSimpleTag(tag.get(), "NUMBER_OF_BYTES", std::to_string(stats.bytes).c_str());
        // Which tags a later editor of the file may recompute, as mkvmerge marks them.
        AddSimpleTag(tag.get(), "_STATISTICS_WRITING_APP", APP_NAME);
        AddSimpleTag(tag.get(), "_STATISTICS_TAGS",
                     "BPS DURATION NUMBER_OF_FRAMES NUMBER_OF_BYTES");
        tags.m_children.Append(std::move(tag));
    }
    if (tags.m_children.Empty()) {
        return; // Tags hold at least one Tag
    }
    AddSeekEntry(writer, m_seekHead.get(), MkvId::Tags);
    tags.Write(writer);
}

void CZRMkvMuxOutputPin::ReleaseHeldBlocks() {
    for (size_t i = 0; i < m_heldCount; ++i) {
        m_heldBlocks[i].m_payload.Clear();
    }
    m_heldCount = 0;
    m_heldSize = 0;
}

void CZRMkvMuxOutputPin::FlushCluster(StreamWriter* writer) {
    if (m_writeThrough) {
        if (m_clusterOpen) {
            // The size field's marker byte stays; its low 7 bytes get the payload's size.
            const uint64_t end = Position(writer);
            SeekTo(writer, m_clusterStart + 4);
            BYTE size[8] = {0x01};
            for (int i = 1; i < 8; ++i) {
                size[i] = static_cast<BYTE>(m_clusterPayload >> (8 * (7 - i)));
            }
            writer->Write(size, sizeof(size), nullptr);
            SeekTo(writer, end);
        }
        m_clusterOpen = false;
        m_clusterBlocks = 0;
        m_clusterPayload = 0;
    } else {
        if (m_heldCount > 0) {
            m_clusterIndex.Add(Position(writer) - m_segmentDataStart);
            // The Cluster element as its class writes it, with the held blocks for children.
            m_cluster->WriteHeader(writer, m_cluster->GetSize(false) + m_heldSize,
                                   m_cluster->m_sizeLength);
            m_cluster->m_timecode.Write(writer);
            m_cluster->m_position.Write(writer);
            m_cluster->m_prevSize.Write(writer);
            for (size_t i = 0; i < m_heldCount; ++i) {
                m_heldBlocks[i].Write(writer);
            }
        }
        ReleaseHeldBlocks();
    }
    m_cueBlockNumber = 0;
}

void CZRMkvMuxOutputPin::AddSeekEntry(StreamWriter* writer, CMkvSeek* seekHead, uint32_t id) {
    m_pendingSeek.reset(new CMkvSeekHead());
    m_pendingSeek->m_seekID.m_target.m_id = id;
    m_pendingSeek->m_seekPosition.Set(Position(writer) - m_segmentDataStart);
    seekHead->m_children.Append(std::move(m_pendingSeek));
}

uint64_t* CZRMkvMuxOutputPin::LivePosition() {
    return m_live ? &m_mux->m_livePosition : nullptr;
}

void CZRMkvMuxOutputPin::WriteLiveSeekHead(StreamWriter* writer) {
    CMkvSeekHead* entries[2];
    const uint32_t ids[2] = {MkvId::Info, MkvId::Tracks};
    for (int i = 0; i < 2; ++i) {
        m_pendingSeek.reset(new CMkvSeekHead());
        m_pendingSeek->m_seekID.m_target.m_id = ids[i];
        entries[i] = m_pendingSeek.get();
        m_seekHead->m_children.Append(std::move(m_pendingSeek));
    }
    // Info follows the SeekHead, whose size depends on the positions it holds: grow the
    // guess until it holds itself (the size only grows with the positions, so this ends).
    const uint64_t infoSize = m_info->GetSize(true);
    uint64_t seekHeadSize = 0;
    for (;;) {
        entries[0]->m_seekPosition.Set(seekHeadSize);
        entries[1]->m_seekPosition.Set(seekHeadSize + infoSize);
        const uint64_t size = m_seekHead->GetSize(true);
        if (size == seekHeadSize) {
            break;
        }
        seekHeadSize = size;
    }
    m_seekHead->Write(writer);
}

void CZRMkvMuxOutputPin::WriteSeekHead(StreamWriter* writer) {
    // Its entries are only the top-level elements, a fixed handful: the reservation holds
    // them with room to spare, and leaves either nothing or room for a Void behind them.
    const uint64_t seekHeadSize = m_seekHead->GetSize(true);
    if (seekHeadSize > m_reserveSize || m_reserveSize - seekHeadSize == 1) {
        throw CHResultError(E_FAIL); // a reservation this small is a broken invariant
    }
    m_seekHead->Write(writer);

    const uint64_t rest = m_reserveSize - seekHeadSize;
    if (rest >= 2) {
        WriteVoid(writer, rest);
    }
}

HRESULT CZRMkvMuxOutputPin::WriteTrailer(StreamWriter* writer) {
    IMFByteStream* byteStream = m_mux->m_byteStream;
    // The file is finished only once every frame handed over is written; one that failed
    // ends it as a failed Write does.
    if (FAILED(WaitForWrites())) {
        return m_failure;
    }

    // A file without a single block still lists its tracks, where the SeekHead says.
    if (!m_tracksWritten) {
        WriteTracks(writer, m_mux->m_inputPins, false);
    }
    if (!m_metadata.m_frontWritten) {
        WriteFrontMetadata(writer, 0);
    }
    FlushCluster(writer);
    if (!m_cues.Empty()) {
        AddSeekEntry(writer, m_seekHead.get(), MkvId::Cues);
        m_cues.Write(writer);
    }
    // Every cluster, in order, in a SeekHead of its own that the first one points at: the
    // reservation at the front stays small however long the file is.
    if (!m_clusterIndex.Empty()) {
        AddSeekEntry(writer, m_seekHead.get(), MkvId::SeekHead);
        m_clusterIndex.Write(writer);
    }
    WriteEndMetadata(writer);
    WriteTags(writer);
    writer->Flush();
    if (Failed(writer)) {
        return m_failure;
    }
    if (m_live) {
        return S_OK; // what is written stays: the Segment keeps its unknown size
    }

    // Segment size: the low 7 bytes of its 8-byte size field; the 0x01 marker stays.
    const uint64_t segmentSize = Position(writer) - m_segmentDataStart;
    SeekTo(writer, m_segmentDataStart - 7);
    if (Failed(writer)) {
        return m_failure;
    }
    BYTE sizeBytes[7];
    for (int i = 0; i < 7; ++i) {
        sizeBytes[i] = static_cast<BYTE>(segmentSize >> (8 * (6 - i)));
    }
    ULONG written = 0;
    HRESULT hr = byteStream->Write(sizeBytes, sizeof(sizeBytes), &written);
    if (FAILED(hr)) {
        m_failure = hr;
        return m_failure;
    }
    if (written != sizeof(sizeBytes)) {
        m_failure = STG_E_MEDIUMFULL;
        return m_failure;
    }

    VoidReplacedFront(writer);
    SeekTo(writer, m_reservePosition);
    WriteSeekHead(writer);
    // The writer hands over what it has gathered before it seeks, so the SeekHead lands in
    // the reservation; a failure on the way is the writer's first and is returned below.
    SeekTo(writer, m_infoPosition);
    m_info->Write(writer);
    writer->Flush();
    return Failed(writer) ? m_failure : S_OK;
}

uint64_t CZRMkvMuxOutputPin::Position(StreamWriter* writer) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    ULARGE_INTEGER position;
    position.QuadPart = 0;
    if (FAILED(writer->Seek(zero, STREAM_SEEK_CUR, &position))) {
        return 0; // the writer has noted the failure
    }
    return position.QuadPart;
}

void CZRMkvMuxOutputPin::SeekTo(StreamWriter* writer, uint64_t position) {
    LARGE_INTEGER target;
    target.QuadPart = static_cast<LONGLONG>(position);
    writer->Seek(target, STREAM_SEEK_SET, nullptr);
}

bool CZRMkvMuxOutputPin::Failed(StreamWriter* writer) {
    if (SUCCEEDED(m_failure) && writer->HasFailed()) {
        m_failure = writer->FirstFailure();
    }
    if (SUCCEEDED(m_failure) && m_writerContext.asyncWrites != nullptr) {
        m_failure = m_writerContext.asyncWrites->Failure(); // a lent write that completed
    }
    return FAILED(m_failure);
}

void CZRMkvMuxOutputPin::FreeFileState() {
    m_activePins.clear();
    m_seekHead.reset();
    m_clusterIndex.Clear();
    m_pendingSeek.reset();
    m_info.reset();
    m_cluster.reset();
    ReleaseHeldBlocks();
    m_cues.Clear();
    m_statistics.clear();
    m_fileStarted = false;
    m_tracksWritten = false;
    m_failure = S_OK;
    m_metadata.ForgetWritten();
}
