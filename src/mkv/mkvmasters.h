// The master elements: fixed masters hold their children as members and write them in
// member order; list masters own an ordered list of children of one class. Masters report
// S_OK whatever their children or the stream return.
#pragma once

#include "mkv/mkvvalues.h"
#include "support/error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Owned ordered children of one class: append at the end, iterate from the first, remove
// one, clear. Removing or clearing destroys the children with their subtrees. An empty list
// allocates nothing (a block's frames and a cluster's blocks are made by the thousand).
template <typename T> class CMkvList {
public:
    class Iterator {
    public:
        using Inner = typename std::vector<std::unique_ptr<T>>::const_iterator;
        explicit Iterator(Inner it) : m_it(it) {}
        T* operator*() const { return m_it->get(); }
        Iterator& operator++() {
            ++m_it;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_it != other.m_it; }
        bool operator==(const Iterator& other) const { return m_it == other.m_it; }

    private:
        Inner m_it;
    };

    CMkvList() = default;
    CMkvList(const CMkvList&) = delete;
    CMkvList& operator=(const CMkvList&) = delete;

    // Takes ownership of child. When the list cannot grow, child is destroyed and
    // CHResultError(E_OUTOFMEMORY) is thrown; a null child raises CHResultError(E_INVALIDARG).
    void Append(T* child);
    void Append(std::unique_ptr<T> child);
    // Destroys child, which must be in the list; a child that is not raises
    // CHResultError(E_FAIL).
    void Remove(T* child);
    // Destroys the first child (the list must not be empty: CHResultError(E_FAIL)).
    void RemoveFirst();
    // Destroys every child.
    void Clear() { m_items.clear(); }

    size_t Count() const { return m_items.size(); }
    bool Empty() const { return m_items.empty(); }
    // First and last child, or null when empty.
    T* First() const { return m_items.empty() ? nullptr : m_items.front().get(); }
    T* Last() const { return m_items.empty() ? nullptr : m_items.back().get(); }

    Iterator begin() const { return Iterator(m_items.begin()); }
    Iterator end() const { return Iterator(m_items.end()); }

    // Sum of GetSize(true) of the children.
    uint64_t TotalSize() const;
    // Writes the children in order; stops at the first that returns a failure.
    void WriteAll(IStream* stream) const;

private:
    std::vector<std::unique_ptr<T>> m_items;
};

// EBML header.
class CMkvEBML : public CMkvID {
public:
    explicit CMkvEBML(uint32_t id = MkvId::EBML);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_ebmlVersion;
    CMkvUInt m_ebmlReadVersion;
    CMkvUInt m_ebmlMaxIDLength;
    CMkvUInt m_ebmlMaxSizeLength;
    CMkvANSI m_docType;
    CMkvUInt m_docTypeVersion;
    CMkvUInt m_docTypeReadVersion;
};

// Segment header only: ID and an 8-byte unknown size. Its content is written as separate
// elements after it, and the size is patched in place when the file ends.
class CMkvSegment : public CMkvID {
public:
    explicit CMkvSegment(uint32_t id = MkvId::Segment) : CMkvID(id, 0) {}
    // UNKNOWN_SIZE, with or without the header.
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
};

// SeekID: its payload is the ID bytes of m_target.
class CMkvSeekID : public CMkvID {
public:
    explicit CMkvSeekID(uint32_t id = MkvId::SeekID) : CMkvID(id, 0), m_target(0, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvID m_target;
};

// One Seek entry of the SeekHead.
class CMkvSeekHead : public CMkvID {
public:
    explicit CMkvSeekHead(uint32_t id = MkvId::Seek);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvSeekID m_seekID;
    CMkvUInt m_seekPosition;
};

// The SeekHead: a list of Seek entries.
class CMkvSeek : public CMkvID {
public:
    explicit CMkvSeek(uint32_t id = MkvId::SeekHead) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvList<CMkvSeekHead> m_children;
};

// Segment information. TimecodeScale starts set to 1000000 (times in milliseconds).
class CMkvInfo : public CMkvID {
public:
    explicit CMkvInfo(uint32_t id = MkvId::Info);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvBinary m_segmentUID;
    CMkvBinary m_prevUID;
    CMkvBinary m_nextUID;
    CMkvUTF8 m_segmentFilename;
    CMkvUTF8 m_prevFilename;
    CMkvUTF8 m_nextFilename;
    CMkvUInt m_timecodeScale;
    CMkvDouble m_duration;
    CMkvInt m_dateUTC;
    CMkvUTF8 m_title;
    CMkvUTF8 m_muxingApp;
    CMkvUTF8 m_writingApp;
    // While the Duration is not set, a Void of its size stands where it goes, so that setting
    // it later rewrites the Info in place with the same size.
    bool m_durationSlot;
    // The Duration's whole size (2-byte ID, 1-byte size, 8-byte float), and its stand-in.
    static constexpr uint64_t DURATION_SIZE = 11;
    CMkvVoid m_durationPlace;
};

// The mastering display of a video track's colour: chromaticities (CIE 1931 x and y) and
// luminances in candelas per square metre. Written only when one of them is set.
class CMkvMasteringMetadata : public CMkvID {
public:
    explicit CMkvMasteringMetadata(uint32_t id = MkvId::MasteringMetadata);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvFloat m_primaryRChromaticityX;
    CMkvFloat m_primaryRChromaticityY;
    CMkvFloat m_primaryGChromaticityX;
    CMkvFloat m_primaryGChromaticityY;
    CMkvFloat m_primaryBChromaticityX;
    CMkvFloat m_primaryBChromaticityY;
    CMkvFloat m_whitePointChromaticityX;
    CMkvFloat m_whitePointChromaticityY;
    CMkvFloat m_luminanceMax;
    CMkvFloat m_luminanceMin;
};

// The colour description of a video track (values of ISO/IEC 23091-2 where the element takes
// them). Written only when one of its children is.
class CMkvColour : public CMkvID {
public:
    explicit CMkvColour(uint32_t id = MkvId::Colour);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_matrixCoefficients;
    CMkvUInt m_bitsPerChannel;
    CMkvUInt m_chromaSitingHorz;
    CMkvUInt m_chromaSitingVert;
    CMkvUInt m_range;
    CMkvUInt m_transferCharacteristics;
    CMkvUInt m_primaries;
    CMkvUInt m_maxCLL;
    CMkvUInt m_maxFALL;
    CMkvMasteringMetadata m_masteringMetadata;
};

// How the picture is turned for display. Only the rectangular projection (type 0) is written,
// with its roll: degrees counter-clockwise. Written only when one of its children is.
class CMkvProjection : public CMkvID {
public:
    explicit CMkvProjection(uint32_t id = MkvId::Projection);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_projectionType;
    CMkvFloat m_projectionPoseYaw;
    CMkvFloat m_projectionPosePitch;
    CMkvFloat m_projectionPoseRoll;
};

// Video settings of a track entry.
class CMkvVideo : public CMkvID {
public:
    explicit CMkvVideo(uint32_t id = MkvId::Video);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_flagInterlaced;
    CMkvUInt m_stereoMode;
    CMkvUInt m_pixelWidth;
    CMkvUInt m_pixelHeight;
    CMkvUInt m_displayWidth;
    CMkvUInt m_displayHeight;
    CMkvUInt m_displayUnit;
    CMkvUInt m_aspectRatioType;
    CMkvUInt m_colourSpace;
    CMkvFloat m_gammaValue;
    CMkvFloat m_frameRate;
    CMkvColour m_colour;
    CMkvUInt m_fieldOrder;
    CMkvProjection m_projection;
};

// Audio settings of a track entry.
class CMkvAudio : public CMkvID {
public:
    explicit CMkvAudio(uint32_t id = MkvId::Audio);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvFloat m_samplingFrequency;
    CMkvFloat m_outputSamplingFrequency;
    CMkvUInt m_channels;
    CMkvBinary m_channelPositions;
    CMkvUInt m_bitDepth;
};

// One track. m_trackKind picks the settings child that is written: 1 Video, 2 Audio, any
// other value neither. Copying copies every child (ID, size length, value, set flag, deep
// strings and bytes); a copy that cannot allocate throws CHResultError(E_OUTOFMEMORY).
class CMkvTrackEntry : public CMkvID {
public:
    explicit CMkvTrackEntry(uint32_t id = MkvId::TrackEntry);
    CMkvTrackEntry(const CMkvTrackEntry&) = default;
    CMkvTrackEntry& operator=(const CMkvTrackEntry&) = default;

    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_trackNumber;
    CMkvUInt m_trackUID;
    CMkvUInt m_trackType;
    CMkvUInt m_flagEnabled;
    CMkvUInt m_flagDefault;
    CMkvUInt m_flagLacing;
    CMkvUInt m_minCache;
    CMkvUInt m_maxCache;
    CMkvUTF8 m_name;
    CMkvANSI m_language;
    // Held as bytes: the codec ID text with its terminating zero byte.
    CMkvBinary m_codecID;
    CMkvBinary m_codecPrivate;
    CMkvUTF8 m_codecName;
    CMkvUTF8 m_codecSettings;
    CMkvANSI m_codecInfoURL;
    CMkvANSI m_codecDownloadURL;
    CMkvUInt m_codecDecodeAll;
    CMkvUInt m_trackOverlay;
    CMkvUInt m_defaultDuration;
    // Nanoseconds: what the decoder outputs ahead of the first sample, and what it must
    // decode before a seek target to be exact there (Opus).
    CMkvUInt m_codecDelay;
    CMkvUInt m_seekPreRoll;
    // What the track is and for whom: the language as a BCP 47 tag (m_language keeps the ISO
    // 639-2 code older readers take), and the flags a player chooses tracks by.
    CMkvANSI m_languageBCP47;
    CMkvUInt m_flagForced;
    CMkvUInt m_flagHearingImpaired;
    CMkvUInt m_flagVisualImpaired;
    CMkvUInt m_flagTextDescriptions;
    CMkvUInt m_flagOriginal;
    CMkvUInt m_flagCommentary;

    int32_t m_trackKind;
    CMkvVideo m_video;
    CMkvAudio m_audio;
};

// The Tracks element: a list of track entries.
class CMkvTrack : public CMkvID {
public:
    explicit CMkvTrack(uint32_t id = MkvId::Tracks) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvList<CMkvTrackEntry> m_children;
};

// Block payload: track number, 16-bit relative time, flags, frames. Written only by its
// group through WriteBlock; its ID (Block or SimpleBlock) is set by the group.
class CMkvBlock : public CMkvID {
public:
    explicit CMkvBlock(uint32_t id = MkvId::Block);
    CMkvBlock(const CMkvBlock&) = delete;
    CMkvBlock& operator=(const CMkvBlock&) = delete;

    uint64_t GetSize(bool includeHeader) const override;
    // Writes the block with the key-frame flag clear.
    HRESULT Write(IStream* stream) override;
    // Writes ID, size, track number, the low 16 bits of m_timecode, a flags byte (0x80 when
    // keyFrame) and each frame in one write. Returns S_OK.
    HRESULT WriteBlock(IStream* stream, bool keyFrame);

    CMkvLength m_trackNumber;
    // Milliseconds; relative to the cluster once the block is in one.
    int64_t m_timecode;
    // Milliseconds; kept for the multiplexer, never written.
    int64_t m_endTime;
    // Frame data, one write per frame (elements with ID 0).
    CMkvList<CMkvBinary> m_frames;
};

// A BlockGroup, or, when m_simpleBlock is set, its block alone as a SimpleBlock (key frame
// exactly when ReferenceBlock is unset).
class CMkvBlockGroup : public CMkvID {
public:
    explicit CMkvBlockGroup(uint32_t id = MkvId::BlockGroup);
    CMkvBlockGroup(const CMkvBlockGroup&) = delete;
    CMkvBlockGroup& operator=(const CMkvBlockGroup&) = delete;

    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_blockDuration;
    CMkvUInt m_referencePriority;
    CMkvInt m_referenceBlock;
    CMkvInt m_referenceVirtual;
    CMkvBinary m_codecState;
    // Nanoseconds of decoded output at the block's end that are not to be played.
    CMkvInt m_discardPadding;
    CMkvBlock m_block;
    bool m_simpleBlock;
};

// A Cluster: Timecode, Position, PrevSize, then its blocks.
class CMkvCluster : public CMkvID {
public:
    explicit CMkvCluster(uint32_t id = MkvId::Cluster);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_timecode;
    CMkvUInt m_position;
    CMkvUInt m_prevSize;
    CMkvList<CMkvBlockGroup> m_children;
};

class CMkvCueTrackPosition : public CMkvID {
public:
    explicit CMkvCueTrackPosition(uint32_t id = MkvId::CueTrackPositions);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_cueTrack;
    CMkvUInt m_cueClusterPosition;
    // Bytes from the start of the cluster's payload to the block.
    CMkvUInt m_cueRelativePosition;
    // How long the block plays (a subtitle's BlockDuration), in ms.
    CMkvUInt m_cueDuration;
    CMkvUInt m_cueBlockNumber;
    CMkvUInt m_cueCodecState;
};

// A CuePoint: CueTime, then its track positions.
class CMkvCuePoint : public CMkvID {
public:
    explicit CMkvCuePoint(uint32_t id = MkvId::CuePoint);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvUInt m_cueTime;
    CMkvList<CMkvCueTrackPosition> m_children;
};

// The Cues element: a list of cue points.
class CMkvCue : public CMkvID {
public:
    explicit CMkvCue(uint32_t id = MkvId::Cues) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;

    CMkvList<CMkvCuePoint> m_children;
};

// One name and its text value, in the language "und".
class CMkvSimpleTag : public CMkvID {
public:
    explicit CMkvSimpleTag(uint32_t id = MkvId::SimpleTag);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvUTF8 m_tagName;
    CMkvANSI m_tagLanguage;
    CMkvUTF8 m_tagString;
};

// What a Tag describes: the track with TagTrackUID, or the whole Segment when it is unset.
class CMkvTargets : public CMkvID {
public:
    explicit CMkvTargets(uint32_t id = MkvId::Targets);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvUInt m_targetTypeValue;
    CMkvUInt m_tagTrackUID;
};

// A Tag: its Targets, then its SimpleTags.
class CMkvTag : public CMkvID {
public:
    explicit CMkvTag(uint32_t id = MkvId::Tag);
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvTargets m_targets;
    CMkvList<CMkvSimpleTag> m_children;
};

// The Tags element: a list of tags (written empty, 12 54 C3 67 80, when it has none).
class CMkvTags : public CMkvID {
public:
    explicit CMkvTags(uint32_t id = MkvId::Tags) : CMkvID(id, 0) {}
    uint64_t GetSize(bool includeHeader) const override;
    HRESULT Write(IStream* stream) override;
    CMkvList<CMkvTag> m_children;
};

template <typename T> void CMkvList<T>::Append(T* child) {
    Append(std::unique_ptr<T>(child));
}

template <typename T> void CMkvList<T>::Append(std::unique_ptr<T> child) {
    if (!child) {
        throw CHResultError(E_INVALIDARG);
    }
    try {
        m_items.push_back(std::move(child));
    } catch (const std::bad_alloc&) {
        throw CHResultError(E_OUTOFMEMORY); // child is destroyed with the argument
    }
}

template <typename T> void CMkvList<T>::Remove(T* child) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->get() == child) {
            m_items.erase(it);
            return;
        }
    }
    throw CHResultError(E_FAIL);
}

template <typename T> void CMkvList<T>::RemoveFirst() {
    if (m_items.empty()) {
        throw CHResultError(E_FAIL);
    }
    m_items.erase(m_items.begin());
}

template <typename T> uint64_t CMkvList<T>::TotalSize() const {
    uint64_t total = 0;
    for (const auto& item : m_items) {
        total += item->GetSize(true);
    }
    return total;
}

template <typename T> void CMkvList<T>::WriteAll(IStream* stream) const {
    for (const auto& item : m_items) {
        if (FAILED(item->Write(stream))) {
            return;
        }
    }
}
