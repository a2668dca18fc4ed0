/*
 * Builds inputs by hand, feeds them to the multiplexer and reads back what it wrote. A session
 * runs in order: AddInput per track, FrameFromFirstSample where CodecPrivate should come from the
 * data, Start, then Send or Queue, and Finalize or Abandon last. Send passes a sample through
 * Receive and asks for pending blocks to be written, while Queue fills the input's ring directly
 * and writes nothing. The output collects in m_stream, and the Read functions parse its bytes with
 * the EBML reader, apart from the classes that wrote them.
 */
#include "muxfixture.h"

#include "common/structurecheck.h"

#include "codec/codecguids.h"
#include "codec/trackuid.h"
#include "mkv/mkvid.h"

#include <gtest/gtest.h>

#include <cstring>

SamplePtr MakeSample(const Bytes& data, LONGLONG time, LONGLONG duration, int cleanPoint) {
    IMFSample* sample = nullptr;
    EXPECT_EQ(S_OK, MFCreateSample(&sample));
    IMFMediaBuffer* buffer = nullptr;
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(static_cast<DWORD>(data.size()), &buffer));
    BYTE* bytes = nullptr;
    EXPECT_EQ(S_OK, buffer->Lock(&bytes, nullptr, nullptr));
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) {
        std::memcpy(bytes, data.data(), data.size());
    }
    buffer->Unlock();
    // The buffer starts with a current length of 0, whatever its capacity.
    buffer->SetCurrentLength(static_cast<DWORD>(data.size()));
    sample->AddBuffer(buffer);
    // The sample holds its own reference after AddBuffer, so the one from creation is given up
    // here.
    buffer->Release();
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    // Three cases are kept apart: negative leaves the attribute absent, 0 stores it as not a clean
    // point, and 1 stores it as a clean point.
    if (cleanPoint >= 0) {
        sample->SetUINT32(MFSampleExtension_CleanPoint, static_cast<UINT32>(cleanPoint));
    }
    return SamplePtr(sample);
}

EbmlElement FileLayout::Find(uint32_t id) const {
    for (const EbmlElement& child : children) {
        if (child.id == id) {
            return child;
        }
    }
    return EbmlElement{};
}

std::vector<EbmlElement> FileLayout::All(uint32_t id) const {
    std::vector<EbmlElement> found;
    for (const EbmlElement& child : children) {
        if (child.id == id) {
            found.push_back(child);
        }
    }
    return found;
}

// Goes by position and does not check IDs: the first top-level element is taken as the EBML header
// and the second as the Segment. With fewer elements the rest of the layout keeps its defaults, so
// a file cut short can still be read.
FileLayout ReadLayout(const Bytes& bytes) {
    FileLayout layout;
    std::vector<EbmlElement> top = ReadElements(bytes);
    if (top.size() >= 1) {
        layout.ebml = top[0];
    }
    if (top.size() >= 2) {
        layout.segment = top[1];
        layout.children = ReadChildren(bytes, layout.segment);
    }
    return layout;
}

std::vector<std::pair<uint32_t, uint64_t>> ReadSeekEntries(const Bytes& bytes,
                                                           const EbmlElement& seekHead) {
    std::vector<std::pair<uint32_t, uint64_t>> entries;
    for (const EbmlElement& seek : ReadChildren(bytes, seekHead)) {
        uint32_t id = 0;
        // SeekID holds the bytes of an element ID, most significant first. For a Cluster, 1F 43 B6
        // 75 builds up as 0x1F, 0x1F43, 0x1F43B6 and 0x1F43B675, the form in which the MkvId
        // constants can be compared.
        for (uint8_t b : ReadPayload(bytes, FindChild(bytes, seek, MkvId::SeekID))) {
            id = (id << 8) | b;
        }
        // The position is returned as stored. Matroska counts it from the start of the Segment's
        // payload, not from the start of the file.
        entries.emplace_back(id, ReadUnsigned(bytes, FindChild(bytes, seek, MkvId::SeekPosition)));
    }
    return entries;
}

namespace {

// Serves both SimpleBlock and Block, whose payloads start alike: track number, two bytes of
// relative time, one byte of flags. The payload needs at least these four bytes.
WrittenBlock ParseBlockPayload(const Bytes& bytes, const EbmlElement& block, uint64_t clusterTime) {
    WrittenBlock written;
    written.clusterTime = clusterTime;
    uint64_t at = block.PayloadOffset();
    // Track numbers below 127 take one byte.
    written.track = bytes[at] & 0x7F;
    // The cast restores the sign. Bytes FF D8 give 0xFFD8, which becomes -40, so in a cluster at
    // 1000 the block's time is 960.
    written.relative = static_cast<int16_t>((bytes[at + 1] << 8) | bytes[at + 2]);
    written.flags = bytes[at + 3];
    // What follows the four header bytes is taken as one frame; lacing is not unpacked.
    written.frame.assign(bytes.begin() + static_cast<long>(at + 4),
                         bytes.begin() + static_cast<long>(block.End()));
    written.time = static_cast<int64_t>(clusterTime) + written.relative;
    return written;
}

} // namespace

// Blocks come back in the order they are stored, with the tracks interleaved, which lets a test
// check the order of writing as well as the content.
std::vector<WrittenBlock> ReadBlocks(const Bytes& bytes) {
    std::vector<WrittenBlock> blocks;
    FileLayout layout = ReadLayout(bytes);
    for (const EbmlElement& cluster : layout.All(MkvId::Cluster)) {
        const uint64_t clusterTime =
            ReadUnsigned(bytes, FindChild(bytes, cluster, MkvId::Timecode));
        for (const EbmlElement& child : ReadChildren(bytes, cluster)) {
            if (child.id == MkvId::SimpleBlock) {
                blocks.push_back(ParseBlockPayload(bytes, child, clusterTime));
            } else if (child.id == MkvId::BlockGroup) {
                WrittenBlock written =
                    ParseBlockPayload(bytes, FindChild(bytes, child, MkvId::Block), clusterTime);
                written.simple = false;
                EbmlElement reference = FindChild(bytes, child, MkvId::ReferenceBlock);
                // Presence is recorded apart from the value, because 0 is a possible reference.
                if (reference.id != 0) {
                    written.hasReference = true;
                    written.referenceBlock = ReadSigned(bytes, reference);
                }
                EbmlElement duration = FindChild(bytes, child, MkvId::BlockDuration);
                // Without the element blockDuration stays 0, so a missing duration and a stored 0
                // look the same to the caller.
                if (duration.id != 0) {
                    written.blockDuration = ReadUnsigned(bytes, duration);
                }
                blocks.push_back(written);
            }
        }
    }
    return blocks;
}

CMuxSession::CMuxSession() {
    EXPECT_EQ(S_OK, CMemoryByteStream::Create(&m_stream));
    m_mux.SetByteStream(m_stream);
}

// The multiplexer lets go of the stream before the session drops its own reference from Create.
CMuxSession::~CMuxSession() {
    m_mux.ReleaseByteStream();
    m_stream->Release();
}

// Goes round CheckMediaType and CompleteMediaType: the types and the track entry are filled in
// directly, and no format block is set.
CZRMkvMuxInputPin* CMuxSession::AddInput(TrackKind kind) {
    std::unique_ptr<CZRMkvMuxInputPin> input(new CZRMkvMuxInputPin());
    std::unique_ptr<CMkvTrackEntry> entry(new CMkvTrackEntry());
    entry->m_trackUID.Set(NewTrackUID());
    const char* codecId = "";
    AM_MEDIA_TYPE& type = input->m_mediaType;
    switch (kind) {
    case TrackKind::H264:
    case TrackKind::Hevc:
    case TrackKind::Vp9:
    case TrackKind::Vp8:
        type.majortype = CodecGuid::MEDIATYPE_Video;
        type.subtype = kind == TrackKind::H264   ? CodecGuid::MFVideoFormat_H264
                       : kind == TrackKind::Hevc ? CodecGuid::MFVideoFormat_HEVC
                       : kind == TrackKind::Vp9  ? CodecGuid::FourccSubtype("VP90")
                                                 : CodecGuid::FourccSubtype("VP80");
        codecId = kind == TrackKind::H264   ? "V_MPEG4/ISO/AVC"
                  : kind == TrackKind::Hevc ? "V_MPEGH/ISO/HEVC"
                  : kind == TrackKind::Vp9  ? "V_VP9"
                                            : "V_VP8";
        entry->m_trackType.Set(1);
        entry->m_trackKind = 1;
        entry->m_video.m_pixelWidth.Set(320);
        entry->m_video.m_pixelHeight.Set(240);
        break;
    case TrackKind::Aac:
    case TrackKind::Opus:
    case TrackKind::Vorbis:
        type.majortype = CodecGuid::MEDIATYPE_Audio;
        type.subtype = kind == TrackKind::Aac    ? CodecGuid::FourccSubtype(0x1610)
                       : kind == TrackKind::Opus ? CodecGuid::FourccSubtype(0x704F)
                                                 : CodecGuid::VorbisInBandSubtype;
        codecId = kind == TrackKind::Aac    ? "A_AAC"
                  : kind == TrackKind::Opus ? "A_OPUS"
                                            : "A_VORBIS";
        entry->m_trackType.Set(2);
        entry->m_trackKind = 2;
        entry->m_audio.m_samplingFrequency.Set(48000.0f);
        entry->m_audio.m_channels.Set(2);
        break;
    // Subtitles set no video or audio values and leave m_trackKind as it was constructed.
    case TrackKind::Subtitle:
        type.majortype = CodecGuid::SubtitleMajorType;
        type.subtype = CodecGuid::SubtitleUtf8Subtype;
        codecId = "S_TEXT/UTF8";
        entry->m_trackType.Set(17);
        break;
    }
    // The length counts the terminating zero, so V_VP8 is stored with length 6.
    entry->m_codecID.Set(codecId, static_cast<uint32_t>(std::strlen(codecId) + 1));
    input->m_trackEntry = std::move(entry);
    FramingChoice choice;
    choice.majortype = type.majortype;
    choice.subtype = type.subtype;
    input->m_framing = std::make_unique<CCodecFraming>(choice);
    // Taken before the move empties the unique_ptr. m_inputs owns the input; the table and the
    // caller hold plain pointers, which stay valid when the vector grows.
    CZRMkvMuxInputPin* pin = input.get();
    m_mux.m_table.push_back(pin);
    m_inputs.push_back(std::move(input));
    return pin;
}

// Call it after AddInput, whose types it reads, and before the first sample, since it discards the
// framing made there along with its state.
void CMuxSession::FrameFromFirstSample(CZRMkvMuxInputPin* input, bool annexB) {
    FramingChoice choice;
    choice.majortype = input->m_mediaType.majortype;
    choice.subtype = input->m_mediaType.subtype;
    choice.annexB = annexB;
    choice.codecPrivatePending = true;
    input->m_framing = std::make_unique<CCodecFraming>(choice);
}

HRESULT CMuxSession::Start() {
    for (size_t i = 0; i < m_inputs.size(); ++i) {
        // Track numbers follow the table from 1, as Matroska does not allow 0. CollectInputPins
        // passes over inputs that are not started, so the inputs come before the file.
        HRESULT hr = m_inputs[i]->Start(static_cast<UINT32>(i + 1));
        if (FAILED(hr)) {
            return hr;
        }
    }
    return m_mux.m_output->StartFile();
}

HRESULT CMuxSession::Send(CZRMkvMuxInputPin* input, const Bytes& data, LONGLONG time,
                          LONGLONG duration, int cleanPoint) {
    SamplePtr sample = MakeSample(data, time, duration, cleanPoint);
    HRESULT hr = input->Receive(sample.get(), 0);
    // A refused sample ends the call, so a failure returned here can come from the intake or from
    // the writing.
    if (FAILED(hr)) {
        return hr;
    }
    return m_mux.m_output->WritePending(false);
}

void CMuxSession::Queue(CZRMkvMuxInputPin* input, int64_t timeMs, int64_t endMs, bool key,
                        const Bytes& frame) {
    // Next hands out a slot that does not count as queued until Commit, so the fields are filled
    // in between.
    CQueuedBlock& block = input->m_queue.Next();
    block.m_simpleBlock = input->TrackType() != 17;
    if (!key) {
        block.m_hasReference = true;
        // A fixed distance of 40 ms back, whatever the spacing of the blocks really is.
        block.m_reference = -40;
    }
    if (input->TrackType() == 17) {
        block.m_hasDuration = true;
        // From 1500 to 4000 gives 2500. endMs must not be below timeMs, as the unsigned result
        // would wrap to a huge duration.
        block.m_duration = static_cast<uint64_t>(endMs - timeMs);
    }
    // Copied now, so the input needs its track number before blocks are queued.
    block.m_trackNumber = input->m_trackNumber;
    block.m_timecode = timeMs;
    block.m_endTime = endMs;
    block.m_payload.Bytes().assign(frame.begin(), frame.end());
    input->m_queue.Commit();
}

// A file finished or given up keeps the element rules, as far as it was written.
HRESULT CMuxSession::Finalize() {
    // The file is ended while the inputs still hold their blocks; they are reset afterwards.
    HRESULT hr = m_mux.m_output->EndFile(false);
    for (auto& input : m_inputs) {
        input->Reset();
    }
    // With no bytes written there is no structure to check. A structure error is reported to the
    // test and does not change the result returned.
    if (m_stream != nullptr && !Data().empty()) {
        ExpectWellFormed(Data(), "the finished file");
    }
    return hr;
}

HRESULT CMuxSession::Abandon() {
    // The flag is what sets this apart from Finalize.
    HRESULT hr = m_mux.m_output->EndFile(true);
    for (auto& input : m_inputs) {
        input->Reset();
    }
    if (m_stream != nullptr && !Data().empty()) {
        ExpectWellFormed(Data(), "the abandoned file");
    }
    return hr;
}
