/*
 * Sizes and writes the master elements of a Matroska file, those that hold other elements rather
 * than a value. For most of them a ChildrenOf overload lists the fixed children in file order, and
 * shared templates walk that list to add up the payload and again to write it behind the ID and
 * size field. The constructors give the children their IDs; values are set afterwards. Sizes are
 * worked out anew from the current values, so an element must not change between its sizing and
 * its writing. The segment, the seek ID, blocks and block groups do not fit the list and bring
 * their own GetSize and Write.
 */
#include "mkv/mkvmasters.h"

#include <array>
#include <type_traits>
#include <utility>

namespace {

// The fixed children of each master, in write order: listed once, for sizing and writing.
std::array<CMkvID*, 7> ChildrenOf(CMkvEBML& e) {
    // A child missing from its list still compiles, but is then neither counted nor written. With
    // fewer entries than the array's length the rest are null, which the walkers skip; with more
    // it does not compile.
    return {&e.m_ebmlVersion, &e.m_ebmlReadVersion, &e.m_ebmlMaxIDLength,   &e.m_ebmlMaxSizeLength,
            &e.m_docType,     &e.m_docTypeVersion,  &e.m_docTypeReadVersion};
}

// The pair of a single index entry: which element, and where it is. In Matroska this pair makes up
// a Seek element, so go by the children here and by the ID given to the constructor, not by the
// class name.
std::array<CMkvID*, 2> ChildrenOf(CMkvSeekHead& e) {
    return {&e.m_seekID, &e.m_seekPosition};
}

std::array<CMkvID*, 12> ChildrenOf(CMkvInfo& e) {
    // Three cases: a set duration is written; an unset one without a slot is still listed but
    // takes no bytes; an unset one with a slot is replaced by the placeholder, which keeps room in
    // the file at the duration's place among the children.
    CMkvID* duration = e.m_duration.m_set || !e.m_durationSlot
                           ? static_cast<CMkvID*>(&e.m_duration)
                           : static_cast<CMkvID*>(&e.m_durationPlace);
    return {&e.m_segmentUID,   &e.m_prevUID,      &e.m_nextUID,       &e.m_segmentFilename,
            &e.m_prevFilename, &e.m_nextFilename, &e.m_timecodeScale, duration,
            &e.m_dateUTC,      &e.m_title,        &e.m_muxingApp,     &e.m_writingApp};
}

// Colour and projection are masters themselves. They report size 0 while nothing in them is set,
// so they can stay in the list unconditionally.
std::array<CMkvID*, 14> ChildrenOf(CMkvVideo& e) {
    return {&e.m_flagInterlaced, &e.m_stereoMode,    &e.m_pixelWidth,  &e.m_pixelHeight,
            &e.m_displayWidth,   &e.m_displayHeight, &e.m_displayUnit, &e.m_aspectRatioType,
            &e.m_colourSpace,    &e.m_gammaValue,    &e.m_frameRate,   &e.m_colour,
            &e.m_fieldOrder,     &e.m_projection};
}

std::array<CMkvID*, 4> ChildrenOf(CMkvProjection& e) {
    return {&e.m_projectionType, &e.m_projectionPoseYaw, &e.m_projectionPosePitch,
            &e.m_projectionPoseRoll};
}

std::array<CMkvID*, 10> ChildrenOf(CMkvMasteringMetadata& e) {
    return {&e.m_primaryRChromaticityX,
            &e.m_primaryRChromaticityY,
            &e.m_primaryGChromaticityX,
            &e.m_primaryGChromaticityY,
            &e.m_primaryBChromaticityX,
            &e.m_primaryBChromaticityY,
            &e.m_whitePointChromaticityX,
            &e.m_whitePointChromaticityY,
            &e.m_luminanceMax,
            &e.m_luminanceMin};
}

std::array<CMkvID*, 10> ChildrenOf(CMkvColour& e) {
    return {&e.m_matrixCoefficients, &e.m_bitsPerChannel, &e.m_chromaSitingHorz,
            &e.m_chromaSitingVert,   &e.m_range,          &e.m_transferCharacteristics,
            &e.m_primaries,          &e.m_maxCLL,         &e.m_maxFALL,
            &e.m_masteringMetadata};
}

std::array<CMkvID*, 5> ChildrenOf(CMkvAudio& e) {
    return {&e.m_samplingFrequency, &e.m_outputSamplingFrequency, &e.m_channels,
            &e.m_channelPositions, &e.m_bitDepth};
}

// The 28 values of a track entry, then the settings child its kind selects.
std::array<CMkvID*, 29> ChildrenOf(CMkvTrackEntry& e) {
    // The choice follows m_trackKind, not the m_trackType element that goes into the file, so the
    // two have to be set consistently. Any kind but 1 or 2 gives null, and the entry then ends
    // with its plain values.
    CMkvID* settings = e.m_trackKind == 1   ? static_cast<CMkvID*>(&e.m_video)
                       : e.m_trackKind == 2 ? static_cast<CMkvID*>(&e.m_audio)
                                            : nullptr;
    return {&e.m_trackNumber,
            &e.m_trackUID,
            &e.m_trackType,
            &e.m_flagEnabled,
            &e.m_flagDefault,
            &e.m_flagLacing,
            &e.m_minCache,
            &e.m_maxCache,
            &e.m_name,
            &e.m_language,
            &e.m_codecID,
            &e.m_codecPrivate,
            &e.m_codecName,
            &e.m_codecSettings,
            &e.m_codecInfoURL,
            &e.m_codecDownloadURL,
            &e.m_codecDecodeAll,
            &e.m_trackOverlay,
            &e.m_defaultDuration,
            &e.m_codecDelay,
            &e.m_seekPreRoll,
            &e.m_languageBCP47,
            &e.m_flagForced,
            &e.m_flagHearingImpaired,
            &e.m_flagVisualImpaired,
            &e.m_flagTextDescriptions,
            &e.m_flagOriginal,
            &e.m_flagCommentary,
            settings};
}

// These come ahead of the cluster's list part because block times are relative to the cluster's
// timecode, which a reader going straight through must already know.
std::array<CMkvID*, 3> ChildrenOf(CMkvCluster& e) {
    return {&e.m_timecode, &e.m_position, &e.m_prevSize};
}

std::array<CMkvID*, 6> ChildrenOf(CMkvCueTrackPosition& e) {
    return {&e.m_cueTrack,    &e.m_cueClusterPosition, &e.m_cueRelativePosition,
            &e.m_cueDuration, &e.m_cueBlockNumber,     &e.m_cueCodecState};
}

std::array<CMkvID*, 3> ChildrenOf(CMkvSimpleTag& e) {
    return {&e.m_tagName, &e.m_tagLanguage, &e.m_tagString};
}

// Targets uses the plain macro, so with neither value set it still goes out as an ID and a size of
// zero. In Matroska an empty Targets means that the tag applies to the whole segment.
std::array<CMkvID*, 2> ChildrenOf(CMkvTargets& e) {
    return {&e.m_targetTypeValue, &e.m_tagTrackUID};
}

std::array<CMkvID*, 1> ChildrenOf(CMkvTag& e) {
    return {&e.m_targets};
}

std::array<CMkvID*, 1> ChildrenOf(CMkvCuePoint& e) {
    return {&e.m_cueTime};
}

// Masters without fixed children.
std::array<CMkvID*, 0> ChildrenOf(CMkvSeek&) {
    return {};
}
std::array<CMkvID*, 0> ChildrenOf(CMkvTrack&) {
    return {};
}
std::array<CMkvID*, 0> ChildrenOf(CMkvCue&) {
    return {};
}
std::array<CMkvID*, 0> ChildrenOf(CMkvTags&) {
    return {};
}

// Whether a master has a list part after its fixed children.
template <typename M, typename = void> struct HasList : std::false_type {};
// Chosen when M has an accessible member called m_children. The name alone decides: a master gains
// a list part by declaring that member, and renaming it would drop the list from both size and
// file without a compile error.
template <typename M>
struct HasList<M, std::void_t<decltype(std::declval<M&>().m_children)>> : std::true_type {};

// Each child counts with its own ID and size field; an absent one adds 0. A child that is a master
// sums its own children in turn, so one call covers the whole subtree.
template <size_t N> uint64_t FixedPayload(const std::array<CMkvID*, N>& children) {
    uint64_t total = 0;
    for (const CMkvID* child : children) {
        if (child) {
            total += child->GetSize(true);
        }
    }
    return total;
}

// Both sizing and writing take the payload from here, which keeps the size field equal to the
// bytes that follow. A new ChildrenOf overload must stand above this template: argument-dependent
// lookup searches the global namespace of the element classes and does not look into this unnamed
// one.
template <typename M> uint64_t MasterPayload(M& e) {
    uint64_t total = FixedPayload(ChildrenOf(e));
    if constexpr (HasList<M>::value) {
        total += e.m_children.TotalSize();
    }
    return total;
}

// Sizing never changes an element; the child lists are built from non-const members only
// so that one list serves both operations.
template <typename M> uint64_t MasterSize(const M& e, bool includeHeader) {
    uint64_t payload = MasterPayload(const_cast<M&>(e));
    // The header can only be sized once the payload is known, since the size field may grow with
    // it. For a payload of 100 bytes, a four-byte ID and m_sizeLength 0 the result is 4 + 1 + 100
    // = 105.
    return includeHeader ? payload + e.GetHeaderSize(payload) : payload;
}

// ID and size, every fixed child whatever it returns, then the list up to its first
// failing child. A master reports S_OK in every case.
template <typename M> HRESULT MasterWrite(M& e, IStream* stream) {
    // The minimum length passed here is the one GetHeaderSize applies, so the header takes exactly
    // the bytes that a parent has already counted for this element.
    e.WriteHeader(stream, MasterPayload(e), e.m_sizeLength);
    for (CMkvID* child : ChildrenOf(e)) {
        if (child) {
            child->Write(stream);
        }
    }
    if constexpr (HasList<M>::value) {
        e.m_children.WriteAll(stream);
    }
    return S_OK;
}

} // namespace

// Defines the two overrides of a master by forwarding to the templates. The class needs a
// ChildrenOf overload, even an empty one, or the instantiation fails. With no payload the element
// is still written, as an ID and a zero size.
#define ZR_MASTER_OPERATIONS(Class)                                                                \
    uint64_t Class::GetSize(bool includeHeader) const {                                            \
        return MasterSize(*this, includeHeader);                                                   \
    }                                                                                              \
    HRESULT Class::Write(IStream* stream) {                                                        \
        return MasterWrite(*this, stream);                                                         \
    }

// A master that is left out of the file while none of its children is written.
#define ZR_OPTIONAL_MASTER_OPERATIONS(Class)                                                       \
    uint64_t Class::GetSize(bool includeHeader) const {                                            \
        return MasterSize(*this, false) == 0 ? 0 : MasterSize(*this, includeHeader);               \
    }                                                                                              \
    HRESULT Class::Write(IStream* stream) {                                                        \
        return MasterSize(*this, false) == 0 ? S_OK : MasterWrite(*this, stream);                  \
    }

// Leaving out works from the inside outwards: mastering metadata with nothing set reports 0 to the
// colour element, which, if nothing else in it is set, reports 0 to the video settings, so no
// empty header is written at either level.
ZR_OPTIONAL_MASTER_OPERATIONS(CMkvMasteringMetadata)
ZR_OPTIONAL_MASTER_OPERATIONS(CMkvColour)
ZR_OPTIONAL_MASTER_OPERATIONS(CMkvProjection)
#undef ZR_OPTIONAL_MASTER_OPERATIONS

ZR_MASTER_OPERATIONS(CMkvEBML)
ZR_MASTER_OPERATIONS(CMkvSeekHead)
ZR_MASTER_OPERATIONS(CMkvSeek)
ZR_MASTER_OPERATIONS(CMkvInfo)
ZR_MASTER_OPERATIONS(CMkvVideo)
ZR_MASTER_OPERATIONS(CMkvAudio)
ZR_MASTER_OPERATIONS(CMkvTrackEntry)
ZR_MASTER_OPERATIONS(CMkvTrack)
ZR_MASTER_OPERATIONS(CMkvCluster)
ZR_MASTER_OPERATIONS(CMkvCueTrackPosition)
ZR_MASTER_OPERATIONS(CMkvCuePoint)
ZR_MASTER_OPERATIONS(CMkvCue)
ZR_MASTER_OPERATIONS(CMkvSimpleTag)
ZR_MASTER_OPERATIONS(CMkvTargets)
ZR_MASTER_OPERATIONS(CMkvTag)
ZR_MASTER_OPERATIONS(CMkvTags)
#undef ZR_MASTER_OPERATIONS

CMkvEBML::CMkvEBML(uint32_t id)
    : CMkvID(id, 0), m_ebmlVersion(MkvId::EBMLVersion), m_ebmlReadVersion(MkvId::EBMLReadVersion),
      m_ebmlMaxIDLength(MkvId::EBMLMaxIDLength), m_ebmlMaxSizeLength(MkvId::EBMLMaxSizeLength),
      m_docType(MkvId::DocType), m_docTypeVersion(MkvId::DocTypeVersion),
      m_docTypeReadVersion(MkvId::DocTypeReadVersion) {}

// The marker value, not a byte count, whether or not the header is asked for. It must not be added
// into a parent's sum.
uint64_t CMkvSegment::GetSize(bool) const {
    return UNKNOWN_SIZE;
}

// Puts out the header alone; the segment's contents have to be written to the stream after this
// call. With the four-byte Segment ID and the eight-byte size the contents start 12 bytes after
// the segment's first byte, and the size field lies at offset 4.
HRESULT CMkvSegment::Write(IStream* stream) {
    // The unknown size takes the 8-byte form, which the final size later overwrites in place.
    WriteHeader(stream, UNKNOWN_SIZE, m_sizeLength);
    return S_OK;
}

// The payload is the ID of another element, marker bits included. For the Cues ID, 4 bytes long,
// that is 2 bytes of SeekID, 1 size byte and 4 bytes of payload, 7 in all when m_sizeLength is 0.
uint64_t CMkvSeekID::GetSize(bool includeHeader) const {
    uint64_t payload = m_target.GetSize(false);
    return includeHeader ? payload + GetHeaderSize(payload) : payload;
}

// Unlike the masters built from the templates, this returns the result of writing its payload.
HRESULT CMkvSeekID::Write(IStream* stream) {
    WriteHeader(stream, m_target.GetSize(false), m_sizeLength);
    return m_target.Write(stream);
}

// The seek ID starts without a chosen target here; its target and the position are to be filled in
// before the entry is sized or written.
CMkvSeekHead::CMkvSeekHead(uint32_t id)
    : CMkvID(id, 0), m_seekID(MkvId::SeekID), m_seekPosition(MkvId::SeekPosition) {}

// No slot is reserved by default, so an unset duration takes no room unless m_durationSlot is
// turned on. The 2 taken off DURATION_SIZE leaves space for a one-byte ID and a one-byte size
// field, so that placeholder and duration can fill the same number of bytes.
CMkvInfo::CMkvInfo(uint32_t id)
    : CMkvID(id, 0), m_segmentUID(MkvId::SegmentUID), m_prevUID(MkvId::PrevUID),
      m_nextUID(MkvId::NextUID), m_segmentFilename(MkvId::SegmentFilename),
      m_prevFilename(MkvId::PrevFilename), m_nextFilename(MkvId::NextFilename),
      m_timecodeScale(MkvId::TimecodeScale), m_duration(MkvId::Duration), m_dateUTC(MkvId::DateUTC),
      m_title(MkvId::Title), m_muxingApp(MkvId::MuxingApp), m_writingApp(MkvId::WritingApp),
      m_durationSlot(false), m_durationPlace(DURATION_SIZE - 2, 1) {
    m_timecodeScale.Set(1000000); // block and cluster times are milliseconds
}

CMkvMasteringMetadata::CMkvMasteringMetadata(uint32_t id)
    : CMkvID(id, 0), m_primaryRChromaticityX(MkvId::PrimaryRChromaticityX),
      m_primaryRChromaticityY(MkvId::PrimaryRChromaticityY),
      m_primaryGChromaticityX(MkvId::PrimaryGChromaticityX),
      m_primaryGChromaticityY(MkvId::PrimaryGChromaticityY),
      m_primaryBChromaticityX(MkvId::PrimaryBChromaticityX),
      m_primaryBChromaticityY(MkvId::PrimaryBChromaticityY),
      m_whitePointChromaticityX(MkvId::WhitePointChromaticityX),
      m_whitePointChromaticityY(MkvId::WhitePointChromaticityY),
      m_luminanceMax(MkvId::LuminanceMax), m_luminanceMin(MkvId::LuminanceMin) {}

CMkvColour::CMkvColour(uint32_t id)
    : CMkvID(id, 0), m_matrixCoefficients(MkvId::MatrixCoefficients),
      m_bitsPerChannel(MkvId::BitsPerChannel), m_chromaSitingHorz(MkvId::ChromaSitingHorz),
      m_chromaSitingVert(MkvId::ChromaSitingVert), m_range(MkvId::Range),
      m_transferCharacteristics(MkvId::TransferCharacteristics), m_primaries(MkvId::Primaries),
      m_maxCLL(MkvId::MaxCLL), m_maxFALL(MkvId::MaxFALL),
      m_masteringMetadata(MkvId::MasteringMetadata) {}

CMkvVideo::CMkvVideo(uint32_t id)
    : CMkvID(id, 0), m_flagInterlaced(MkvId::FlagInterlaced), m_stereoMode(MkvId::StereoMode),
      m_pixelWidth(MkvId::PixelWidth), m_pixelHeight(MkvId::PixelHeight),
      m_displayWidth(MkvId::DisplayWidth), m_displayHeight(MkvId::DisplayHeight),
      m_displayUnit(MkvId::DisplayUnit), m_aspectRatioType(MkvId::AspectRatioType),
      m_colourSpace(MkvId::ColourSpace), m_gammaValue(MkvId::GammaValue),
      m_frameRate(MkvId::FrameRate), m_colour(MkvId::Colour), m_fieldOrder(MkvId::FieldOrder),
      m_projection(MkvId::Projection) {}

CMkvProjection::CMkvProjection(uint32_t id)
    : CMkvID(id, 0), m_projectionType(MkvId::ProjectionType),
      m_projectionPoseYaw(MkvId::ProjectionPoseYaw),
      m_projectionPosePitch(MkvId::ProjectionPosePitch),
      m_projectionPoseRoll(MkvId::ProjectionPoseRoll) {}

CMkvAudio::CMkvAudio(uint32_t id)
    : CMkvID(id, 0), m_samplingFrequency(MkvId::SamplingFrequency),
      m_outputSamplingFrequency(MkvId::OutputSamplingFrequency), m_channels(MkvId::Channels),
      m_channelPositions(MkvId::ChannelPositions), m_bitDepth(MkvId::BitDepth) {}

// Kind 0 selects neither settings child. Both the video and the audio settings exist in every
// entry, but values put into them reach the file only once m_trackKind is 1 or 2.
CMkvTrackEntry::CMkvTrackEntry(uint32_t id)
    : CMkvID(id, 0), m_trackNumber(MkvId::TrackNumber), m_trackUID(MkvId::TrackUID),
      m_trackType(MkvId::TrackType), m_flagEnabled(MkvId::FlagEnabled),
      m_flagDefault(MkvId::FlagDefault), m_flagLacing(MkvId::FlagLacing),
      m_minCache(MkvId::MinCache), m_maxCache(MkvId::MaxCache), m_name(MkvId::Name),
      m_language(MkvId::Language), m_codecID(MkvId::CodecID), m_codecPrivate(MkvId::CodecPrivate),
      m_codecName(MkvId::CodecName), m_codecSettings(MkvId::CodecSettings),
      m_codecInfoURL(MkvId::CodecInfoURL), m_codecDownloadURL(MkvId::CodecDownloadURL),
      m_codecDecodeAll(MkvId::CodecDecodeAll), m_trackOverlay(MkvId::TrackOverlay),
      m_defaultDuration(MkvId::DefaultDuration), m_codecDelay(MkvId::CodecDelay),
      m_seekPreRoll(MkvId::SeekPreRoll), m_languageBCP47(MkvId::LanguageBCP47),
      m_flagForced(MkvId::FlagForced), m_flagHearingImpaired(MkvId::FlagHearingImpaired),
      m_flagVisualImpaired(MkvId::FlagVisualImpaired),
      m_flagTextDescriptions(MkvId::FlagTextDescriptions), m_flagOriginal(MkvId::FlagOriginal),
      m_flagCommentary(MkvId::FlagCommentary), m_trackKind(0), m_video(MkvId::Video),
      m_audio(MkvId::Audio) {}

// The track number 0 is only a starting value, to be replaced before writing. m_endTime plays no
// part in the block's size or bytes.
CMkvBlock::CMkvBlock(uint32_t id)
    : CMkvID(id, 0), m_trackNumber(0, 0), m_timecode(0), m_endTime(0) {}

uint64_t CMkvBlock::GetSize(bool includeHeader) const {
    // The block's own header: the track number, 2 bytes of relative time and 1 byte of flags.
    // Track 1 with a single frame of 100 bytes gives 1 + 2 + 1 + 100 = 104, or 106 with a one-byte
    // ID and a one-byte size field.
    uint64_t payload = m_trackNumber.GetSize(false) + 2 + 1;
    for (const CMkvBinary* frame : m_frames) {
        payload += frame->m_data.Length();
    }
    return includeHeader ? payload + GetHeaderSize(payload) : payload;
}

// Writes the form used inside a group, where the key frame bit stays clear; only WriteBlock can
// set it.
HRESULT CMkvBlock::Write(IStream* stream) {
    return WriteBlock(stream, false);
}

// Must put out exactly what GetSize counts, in the order track number, time, flags, frames. The ID
// is whatever m_id holds at the time, which the block group sets just before calling.
HRESULT CMkvBlock::WriteBlock(IStream* stream, bool keyFrame) {
    WriteHeader(stream, GetSize(false), m_sizeLength);
    m_trackNumber.Write(stream);
    // Only the low 16 bits of the relative time fit; two's complement keeps the sign.
    uint16_t relative = static_cast<uint16_t>(static_cast<uint64_t>(m_timecode) & 0xFFFF);
    // The time goes out high byte first: -5 becomes 0xFFFB and is written as FF FB. It therefore
    // has to lie between -32768 and 32767; 40000 would be read back as -25536. In the flags only
    // the key frame bit is ever set. The lacing bits stay 0 and no frame sizes are written, so
    // several frames form one continuous run of data.
    uint8_t fields[3] = {static_cast<uint8_t>(relative >> 8), static_cast<uint8_t>(relative),
                         static_cast<uint8_t>(keyFrame ? 0x80 : 0x00)};
    stream->Write(fields, sizeof(fields), nullptr);
    for (const CMkvBinary* frame : m_frames) {
        if (!frame->m_data.Empty()) {
            stream->Write(frame->m_data.Data(), frame->m_data.Length(), nullptr);
        }
    }
    return S_OK;
}

// A full group is the default. The ID given to m_block is provisional, because Write sets it again
// according to m_simpleBlock.
CMkvBlockGroup::CMkvBlockGroup(uint32_t id)
    : CMkvID(id, 0), m_blockDuration(MkvId::BlockDuration),
      m_referencePriority(MkvId::ReferencePriority), m_referenceBlock(MkvId::ReferenceBlock),
      m_referenceVirtual(MkvId::ReferenceVirtual), m_codecState(MkvId::CodecState),
      m_discardPadding(MkvId::DiscardPadding), m_block(MkvId::Block), m_simpleBlock(false) {}

uint64_t CMkvBlockGroup::GetSize(bool includeHeader) const {
    if (m_simpleBlock) {
        // Correct even before Write has changed the block's ID, because Block (0xA1) and
        // SimpleBlock (0xA3) both take one byte.
        return m_block.GetSize(includeHeader); // the SimpleBlock replaces the group
    }
    // Unset children add 0, but the block always counts. This sum and the sequence of calls in
    // Write name the same members separately, so a new child has to be added to both.
    uint64_t payload = m_blockDuration.GetSize(true) + m_referencePriority.GetSize(true) +
                       m_referenceBlock.GetSize(true) + m_referenceVirtual.GetSize(true) +
                       m_codecState.GetSize(true) + m_discardPadding.GetSize(true) +
                       m_block.GetSize(true);
    return includeHeader ? payload + GetHeaderSize(payload) : payload;
}

HRESULT CMkvBlockGroup::Write(IStream* stream) {
    if (m_simpleBlock) {
        // Set on every write, in both branches, so that m_simpleBlock may change after an earlier
        // size or write.
        m_block.m_id = MkvId::SimpleBlock;
        // A block that refers to no other is a key frame, so an unset reference block sets the
        // flag 0x80. Nothing else of the group is written in this form: a duration, codec state or
        // discard padding needs m_simpleBlock to be false.
        return m_block.WriteBlock(stream, !m_referenceBlock.m_set);
    }
    m_block.m_id = MkvId::Block;
    // m_simpleBlock is false on this path, so GetSize returns the group's payload and not the
    // block's.
    WriteHeader(stream, GetSize(false), m_sizeLength);
    m_blockDuration.Write(stream);
    m_referencePriority.Write(stream);
    m_referenceBlock.Write(stream);
    m_referenceVirtual.Write(stream);
    m_codecState.Write(stream);
    m_discardPadding.Write(stream);
    // In a group the presence or absence of the ReferenceBlock element tells whether this is a key
    // frame, so the bit in the block stays clear.
    m_block.WriteBlock(stream, false);
    return S_OK;
}

// The timecode set here is the base for the cluster's blocks: each block stores its time as a
// signed 16-bit offset from it, which limits how long a cluster can last.
CMkvCluster::CMkvCluster(uint32_t id)
    : CMkvID(id, 0), m_timecode(MkvId::Timecode), m_position(MkvId::Position),
      m_prevSize(MkvId::PrevSize) {}

CMkvCueTrackPosition::CMkvCueTrackPosition(uint32_t id)
    : CMkvID(id, 0), m_cueTrack(MkvId::CueTrack), m_cueClusterPosition(MkvId::CueClusterPosition),
      m_cueRelativePosition(MkvId::CueRelativePosition), m_cueDuration(MkvId::CueDuration),
      m_cueBlockNumber(MkvId::CueBlockNumber), m_cueCodecState(MkvId::CueCodecState) {}

CMkvCuePoint::CMkvCuePoint(uint32_t id) : CMkvID(id, 0), m_cueTime(MkvId::CueTime) {}

CMkvSimpleTag::CMkvSimpleTag(uint32_t id)
    : CMkvID(id, 0), m_tagName(MkvId::TagName), m_tagLanguage(MkvId::TagLanguage),
      m_tagString(MkvId::TagString) {}

CMkvTargets::CMkvTargets(uint32_t id)
    : CMkvID(id, 0), m_targetTypeValue(MkvId::TargetTypeValue), m_tagTrackUID(MkvId::TagTrackUID) {}

// Targets is a fixed member, so every tag carries one, even when nothing in it is set.
CMkvTag::CMkvTag(uint32_t id) : CMkvID(id, 0), m_targets(MkvId::Targets) {}
