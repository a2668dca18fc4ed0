// The multiplexer's output: everything that belongs to the file being written (the element
// objects collected until the end, the positions to patch, the interleaving list, the time
// offset), and the three operations that write the file: its start, its blocks and its end.
//
// A failing byte stream is reported, not hidden: the first failure met while writing a file
// (a refused write or seek, a short write) is returned by the operation that met it and by
// every later one until the file ends, and nothing more is written to that file.
//
// A byte stream that cannot seek gets the live form of the file, written once from front to
// back and never revisited: the Segment keeps its unknown size, a SeekHead at the front lists
// only Info and Tracks, which follow it at once, Info has no Duration, and the end holds the
// last cluster, the Cues, the cluster SeekHead and Tags. Every other element is as in a
// seekable file. A new file on the same live byte stream follows the previous one.
#pragma once

#include "mkv/mkvmasters.h"
#include "mux/cueindex.h"
#include "mux/queuedblock.h"
#include "mux/segmentmetadata.h"
#include "mux/zrmkvmuxinputpin.h"
#include "io/streamwriter.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <vector>

class CZRMkvMux;
class CZRMkvMuxInputPin;

class CZRMkvMuxOutputPin {
public:
    // Payload bytes of the Void reserved after the Segment header for the SeekHead, which
    // indexes only the top-level elements (Info, Tracks, Chapters, Attachments, Cues, the
    // cluster SeekHead, Tags in front and at the end: at most nine entries of at most 21
    // bytes) and needs about a fifth of it: the Void takes 1024 bytes in all.
    static constexpr uint64_t RESERVED_PAYLOAD = 1021;
    // Milliseconds covered by one cluster of a file without video; its cluster Timecodes
    // are multiples of it.
    static constexpr int64_t CLUSTER_SPAN = 1000;
    // A file with video starts a cluster at a key frame of its cue track once the cluster
    // holds this many ms, so that a player can join or seek at any cluster...
    static constexpr int64_t MIN_KEY_CLUSTER_SPAN = 500;
    // ...and at any block past this many ms, however long the GOP (this bounds what a
    // cluster holds in memory).
    static constexpr int64_t MAX_CLUSTER_SPAN = 5000;

    explicit CZRMkvMuxOutputPin(CZRMkvMux* mux);
    virtual ~CZRMkvMuxOutputPin();
    CZRMkvMuxOutputPin(const CZRMkvMuxOutputPin&) = delete;
    CZRMkvMuxOutputPin& operator=(const CZRMkvMuxOutputPin&) = delete;

    // Writes the start of a new file from byte 0 (EBML header, Segment of unknown size,
    // the SeekHead reservation, Info), under the multiplexer's header lock. S_FALSE when
    // the file has already started; S_FALSE, writing nothing, with no byte stream bound
    // (the file then counts as started). A byte stream failure is returned and the file
    // does not count as started.
    HRESULT StartFile();
    // Writes every block that interleaving allows (all queued blocks with flushAll) into
    // clusters with cue points. S_FALSE with no byte stream bound or no file started; the
    // file's byte stream failure, if any; S_OK.
    HRESULT WritePending(bool flushAll);
    // Ends the current file. abandon false: flushes, writes the last cluster, Cues, Tags,
    // patches the Segment size, the SeekHead and the Duration; returns the file's byte
    // stream failure, if any, else S_OK; with no file open, m_endFailure. abandon true:
    // writes nothing; S_OK. Either way the per-file state is freed and the output is idle.
    HRESULT EndFile(bool abandon);

    // Removes an input from the interleaving list (it is going away).
    void RemoveActivePin(CZRMkvMuxInputPin* input);

    // What belongs to the whole file (zrmkvmuxsegment.cpp). Each checks what it is given
    // (E_INVALIDARG for text that is not text, a language that is not three letters, ...)
    // and whether the file can still hold it: MF_E_INVALIDREQUEST once the file it was for
    // has been finished (until a new one starts), and where the file can no longer take it.
    // The title is in Info: settable until a seekable file's first cluster, or a live
    // file's start.
    HRESULT SetTitle(const WCHAR* text, size_t length);
    // A chapter from start to end (CSegmentMetadata::NO_END: none), in the host's times, or
    // (now) from the time of the latest sample taken. A live file that has written chapters
    // in front takes no more (there is one Chapters element, never rewritten).
    HRESULT AddChapter(LONGLONG start, LONGLONG end, bool now, const WCHAR* name, size_t nameLength,
                       const WCHAR* language, size_t languageLength);
    // An attached file: HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE) past the size limits,
    // HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) in a file that has started as WebM, which
    // carries none. Given before the start, it makes the file Matroska.
    HRESULT AddAttachment(const WCHAR* fileName, size_t fileNameLength, const WCHAR* mediaType,
                          size_t mediaTypeLength, const WCHAR* description,
                          size_t descriptionLength, const BYTE* data, size_t size);
    // A tag of the whole file (input null) or of one input's track. MF_E_INVALIDSTREAMNUMBER
    // for an input that is not a track of the file that has started.
    HRESULT AddTag(const CZRMkvMuxInputPin* input, const WCHAR* name, size_t nameLength,
                   const WCHAR* value, size_t valueLength, const WCHAR* language,
                   size_t languageLength);
    // The host's time of the latest sample that any track of the file has taken; false
    // when none has.
    bool LatestSampleTime(LONGLONG* time);
    // Whether the header of the current file has been written with the input among its
    // tracks: its DocType counted the input's type, and once m_tracksWritten the Tracks
    // element lists it.
    bool HasTrackOf(const CZRMkvMuxInputPin* input) const;

    CZRMkvMux* m_mux;
    bool m_fileStarted;
    // Inputs that take part in interleaving (not owned).
    std::vector<CZRMkvMuxInputPin*> m_activePins;
    // Scratch list of WritePending: the inputs it may wait for (kept to reuse its memory).
    std::vector<CZRMkvMuxInputPin*> m_waitingPins;
    bool m_webm;
    // Tracks of a WebM file whose blocks take WebM's WebVTT cue framing.
    std::vector<uint64_t> m_webmCueTracks;
    // The current file is written in live form (the byte stream cannot seek).
    bool m_live;
    // The SeekHead written into the reservation: Info, Tracks, Cues, the cluster SeekHead
    // and Tags.
    std::unique_ptr<CMkvSeek> m_seekHead;
    // The second SeekHead, written at the end after the Cues: one entry for every cluster,
    // collected during the whole file.
    // A seekable file's clusters are written as their blocks come, so that the sink holds
    // no cluster in memory: the header with an 8-byte size (unknown until the cluster
    // closes, then patched) at m_clusterStart, the Timecode, each block. m_clusterPayload
    // counts the bytes after the size field. The live form holds each cluster whole, as it
    // cannot go back for the size.
    bool m_writeThrough = false;
    bool m_clusterOpen = false;
    uint64_t m_clusterStart = 0;
    uint64_t m_clusterPayload = 0;
    size_t m_clusterBlocks = 0;
    // Every cluster's position, for the SeekHead of the clusters.
    CClusterIndex m_clusterIndex;
    // One Seek entry under construction; appending it to m_seekHead moves it there.
    std::unique_ptr<CMkvSeekHead> m_pendingSeek;
    // Written at the start, rewritten at the end with the final Duration.
    std::unique_ptr<CMkvInfo> m_info;
    // The cluster being filled: its Timecode (its blocks are written through, or held below).
    std::unique_ptr<CMkvCluster> m_cluster;
    // A held cluster's blocks, the first m_heldCount records, and their bytes; the records
    // past them keep their storage for the next cluster.
    std::vector<CQueuedBlock> m_heldBlocks;
    size_t m_heldCount = 0;
    uint64_t m_heldSize = 0;
    // Cue points collected during the whole file.
    CCueIndex m_cues;
    int64_t m_lastCuePosition; // -1 when none
    int64_t m_lastCueTime;     // ms, -1 when none
    // Blocks of the cue track in the current cluster.
    int64_t m_cueBlockNumber;
    bool m_tracksWritten;
    // Track whose key blocks get cue points; 0 until chosen.
    uint64_t m_cueTrack;
    // The cue track is a video track: clusters start at its key frames.
    bool m_videoCueTrack;
    // The time offset is still to be taken from the first block written.
    bool m_offsetPending;
    int64_t m_timeOffset; // ms, subtracted from every block time
    // Every position stored in the file is relative to m_segmentDataStart.
    uint64_t m_segmentDataStart;
    uint64_t m_reservePosition;
    uint64_t m_reserveSize; // the reserved Void, header included; 0 in live form
    uint64_t m_infoPosition;
    // The first byte stream failure of the current file; S_OK while there is none.
    HRESULT m_failure;
    // The writers' gathering buffer and the frames handed to the byte stream with
    // BeginWrite, kept across operations.
    StreamWriterContext m_writerContext;
    // The time base that every input of the current file counts from.
    CFileTimeBase m_timeBase;
    // The DocTypeVersion the EBML header of the current file declares.
    uint64_t m_docTypeVersion;
    // Where the one byte of its value is in the stream.
    uint64_t m_docTypeVersionPosition;
    // The time of the latest cue point of any track, ms; -1 when none. Cue points stay in
    // time order.
    int64_t m_lastCuePointTime;
    // What the statistics tags of one track say, counted from its blocks as they are placed.
    struct TrackStatistics {
        uint64_t trackNumber;
        uint64_t trackUID;
        uint64_t trackType;
        uint64_t frames;
        uint64_t bytes;
        int64_t endMs; // the latest end of its blocks
    };
    // One for every TrackEntry written, in track order.
    std::vector<TrackStatistics> m_statistics;
    // What finishing reports while no file is open: S_OK once the last file was finished;
    // why it or its start failed, if one did (asking again must not report it finished);
    // MF_E_INVALIDREQUEST before any file and after one was given up.
    HRESULT m_endFailure;
    // The title, chapters, attachments and tags given for the file.
    CSegmentMetadata m_metadata;

    // The DocTypeVersion that a file with these tracks needs: the highest version of the
    // elements it will hold, with blocks (and so cue points) when blocksFollow.
    static uint64_t DocTypeVersionFor(const std::vector<const CMkvTrackEntry*>& entries,
                                      bool blocksFollow, bool webm);

private:
    HRESULT WriteHeader();
    // Writes the EBML header with the file's DocType and m_docTypeVersion (below 128, one
    // byte), noting where that byte goes.
    void WriteEbmlHeader(StreamWriter* writer);
    // The position counter a writer of the current file keeps: null unless it is live.
    uint64_t* LivePosition();
    // In live form: writes a SeekHead that lists the Info element and the Tracks element
    // that follow it, at the positions they will have.
    void WriteLiveSeekHead(StreamWriter* writer);
    // Writes the Tracks element from copies of the entries of `inputs` (none, with its Seek
    // entry taken back, when no input has one), and settles the DocTypeVersion: a seekable
    // file's EBML header is rewritten when the tracks need another one than it declares.
    void WriteTracks(StreamWriter* writer, const std::vector<CZRMkvMuxInputPin*>& inputs,
                     bool blocksFollow);
    // Makes the cue point of a block about to go into the cluster, if it gets one: a key
    // block of the cue track, and every subtitle (with its duration).
    void AddCuePoint(StreamWriter* writer, const CQueuedBlock& block, int64_t time);
    // Counts a placed block into the Duration and its track's statistics.
    void CountBlock(const CQueuedBlock& block, int64_t time);
    // Writes the Tags element with the statistics tags of every track (nothing without a
    // track), with its Seek entry.
    void WriteTags(StreamWriter* writer);
    // Places one chosen block: offset, drop rule, cluster boundary, cue point, Duration,
    // then into the cluster (the record may be left holding another block's storage).
    void PlaceBlock(StreamWriter* writer, CQueuedBlock& block);
    // Ends the cluster: a cluster written through gets its size; a held one is written
    // (with its entry in the clusters' index) if it holds a block, then emptied.
    void FlushCluster(StreamWriter* writer);
    // Lets go of the held cluster's blocks (their buffers, not their storage).
    void ReleaseHeldBlocks();
    // Puts a placed block into the current cluster: written through at once (the header
    // first, for the cluster's first block), or held (moved out of `block`).
    void AppendBlock(StreamWriter* writer, CQueuedBlock& block);
    // Whether the current cluster holds no block yet, and the bytes of its payload so far.
    bool ClusterEmpty() const;
    uint64_t ClusterPayloadSize() const;
    // Makes a Seek entry for `id` at the current position and moves it into `seekHead`.
    void AddSeekEntry(StreamWriter* writer, CMkvSeek* seekHead, uint32_t id);
    // Writes the SeekHead into the reservation and fills the rest of it with a Void.
    void WriteSeekHead(StreamWriter* writer);
    HRESULT WriteTrailer(StreamWriter* writer);
    uint64_t Position(StreamWriter* writer);
    void SeekTo(StreamWriter* writer, uint64_t position);
    // Records the writer's failure, or that of a completed lent write, as the file's; true
    // when the file has failed.
    bool Failed(StreamWriter* writer);
    // Waits until no lent write of the file is under way; m_failure, with theirs.
    HRESULT WaitForWrites();
    void FreeFileState();

    // In a seekable file: rewrites Info in place when the title changed since it was
    // written, moving the Tracks entry behind it (nothing follows Info yet).
    void UpdateInfoTitle(StreamWriter* writer);
    // Writes what is known of chapters, attachments and tags, in front of the first cluster
    // whose blocks are offset by offsetMs.
    void WriteFrontMetadata(StreamWriter* writer, int64_t offsetMs);
    // Writes at the end whatever chapters and attachments came after the front (all of
    // them, as the file holds one element of each), with their Seek entries.
    void WriteEndMetadata(StreamWriter* writer);
    // Adds the tags not written yet to `tags`, those of tracks the file holds.
    void AppendPendingTags(CMkvTags* tags);
    // Turns the front elements that gave way to whole ones at the end into Voids, and takes
    // their Seek entries out.
    void VoidReplacedFront(StreamWriter* writer);
    // Writes a Void of exactly `bytes` bytes (at least 2).
    void WriteVoid(StreamWriter* writer, uint64_t bytes);
    // The file's time base (100 ns), 0 while no sample has fixed it.
    LONGLONG FileBase();
    // The UID of the track of an input in the file written, 0 when it has none.
    uint64_t TrackUIDOf(const CZRMkvMuxInputPin* input) const;
};
