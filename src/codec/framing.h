// What a track's codec does to its samples' bytes on their way into blocks: headers left out
// (ADTS, AV1 temporal delimiters), start codes rewritten into lengths, header packets gathered
// (in-band Vorbis), and what the first sample still has to tell of the track (CodecPrivate,
// the MPEG audio layer). One object per track, chosen when the track's type is set; the
// multiplexer keeps the timing, the order and the block itself.
#pragma once

#include "codec/vorbispacket.h"
#include "mkv/mkvmasters.h"
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <vector>

// What the codec mapping found of a track's type that its samples' framing depends on.
struct FramingChoice {
    GUID majortype = GUID_NULL;
    GUID subtype = GUID_NULL;
    // Frames carry Annex B start codes, rewritten into 4-byte lengths.
    bool annexB = false;
    // AAC frames carry ADTS headers, left out of the blocks.
    bool adts = false;
    // MPEG audio whose type names no layer: the first frame's header gives the CodecID.
    bool mpegLayerPending = false;
    // CodecPrivate is still to come from the track's first sample.
    bool codecPrivatePending = false;
};

// One sample's bytes as its block carries them.
struct FramedSample {
    enum class Kind {
        Block,        // the payload is the block's frame
        HeaderPacket, // a codec header packet, kept for CodecPrivate: no block
        Empty,        // nothing but framing (an ADTS header alone): no block
    };
    Kind kind = Kind::Empty;
    // The frame's bytes without their framing, in the sample's buffer: what tells the frame's
    // length in time and its padding, and what the block carries.
    const BYTE* payload = nullptr;
    DWORD payloadLength = 0;
    // The block carries the payload with its start codes rewritten into lengths
    // (CopyRewritingStartCodes); else the payload as it is.
    bool rewriteStartCodes = false;
    // Whether the block is a key block: every audio frame, and every sample that does not say
    // it depends on another.
    bool key = false;
    // Whether this sample completed the track's CodecPrivate (now in the entry).
    bool codecPrivateFound = false;
};

class CCodecFraming {
public:
    explicit CCodecFraming(const FramingChoice& choice);

    // False once the track cannot be written (its type or its first samples gave no usable
    // CodecPrivate): every later sample is refused with MF_E_INVALIDMEDIATYPE.
    bool Usable() const { return m_codecPrivate != CodecPrivateState::Unusable; }

    // Finds in the `length` (> 0) bytes of a sample its block's frame, in *out. What the
    // sample tells of the track (its CodecPrivate, the MPEG audio layer) goes into `entry`.
    // cleanPoint: the sample does not say it depends on another. A failure refuses the
    // sample: LocateAdtsPayload's for a frame that is not ADTS, MF_E_INVALIDMEDIATYPE when
    // the track has or gets no usable CodecPrivate. May throw (bad_alloc, CHResultError).
    HRESULT Frame(const BYTE* data, DWORD length, bool cleanPoint, CMkvTrackEntry& entry,
                  FramedSample* out);

    // The DiscardPadding (ns, 0 for none) of a frame whose sample lasts `duration` (100 ns,
    // 0 when unknown): GetDiscardPadding, and for Vorbis the packet lengths its headers give.
    // Called once for every block, in order.
    HRESULT DiscardPadding(const CMkvTrackEntry& entry, const BYTE* payload, DWORD length,
                           LONGLONG duration, int64_t* padding);

    // A new file: header packets are gathered again and the first packet completes no sample.
    void Restart();

private:
    enum class CodecPrivateState { Unusable, Pending, Ready };

    // Leaves out the frame's ADTS header, which gives the track its AudioSpecificConfig when
    // it has none yet.
    HRESULT StripAdtsHeader(CMkvTrackEntry& entry, const BYTE** payload, DWORD* length,
                            bool* found);
    // The CodecPrivate of a pending track from the whole of its first sample.
    HRESULT CodecPrivateFromSample(CMkvTrackEntry& entry, const BYTE* data, DWORD length);
    // Keeps an in-band Vorbis header packet; the third makes CodecPrivate.
    HRESULT GatherHeaderPacket(CMkvTrackEntry& entry, const BYTE* data, DWORD length, bool* found);

    FramingChoice m_choice;
    CodecPrivateState m_codecPrivate;
    bool m_mpegLayerPending;
    // The first three packets of an in-band Vorbis track, gathered for CodecPrivate.
    std::vector<std::vector<uint8_t>> m_headerPackets;
    // How long a Vorbis track's packets play, from its headers; made with the first audio
    // packet of each file (the headers are in CodecPrivate by then).
    std::unique_ptr<CVorbisPacketLengths> m_vorbisLengths;
};
