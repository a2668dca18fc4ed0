/*
 * Turns each sample of a track into the bytes its block carries and fills in what the track entry
 * still lacks. Frame refuses an unusable track, then strips ADTS or AV1 framing, settles the MPEG
 * layer, obtains CodecPrivate and diverts in-band Vorbis headers, in that order. The CodecPrivate
 * state and the gathered packets persist between calls, so samples have to arrive in stream order.
 * DiscardPadding reads the headers held in the entry, so for in-band Vorbis it must follow the
 * header packets.
 */
#include "codec/framing.h"

#include "codec/adts.h"
#include "codec/audiotrack.h"
#include "codec/av1config.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "codec/frameduration.h"
#include "codec/mediatype.h"
#include "support/buffer.h"
#include "support/error.h"

namespace {

constexpr size_t VORBIS_HEADER_PACKETS = 3;

void SetCodecPrivate(CMkvTrackEntry& entry, const CBuffer& record) {
    entry.m_codecPrivate.Set(record.GetBuffer(), static_cast<uint32_t>(record.GetLength()));
}

} // namespace

CCodecFraming::CCodecFraming(const FramingChoice& choice)
    : m_choice(choice), m_codecPrivate(choice.codecPrivatePending ? CodecPrivateState::Pending
                                                                  : CodecPrivateState::Ready),
      m_mpegLayerPending(choice.mpegLayerPending) {}

HRESULT CCodecFraming::Frame(const BYTE* data, DWORD length, bool cleanPoint, CMkvTrackEntry& entry,
                             FramedSample* out) {
    *out = FramedSample();
    // Unusable is final: the helpers run past this test only, and Restart leaves the state alone,
    // so one bad first sample refuses the rest of the track.
    if (!Usable()) {
        return MF_E_INVALIDMEDIATYPE;
    }
    const BYTE* payload = data;
    DWORD payloadLength = length;
    if (m_choice.adts) {
        const HRESULT hr =
            StripAdtsHeader(entry, &payload, &payloadLength, &out->codecPrivateFound);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (m_mpegLayerPending) {
        // A frame that is no MPEG audio leaves the layer the type gave.
        if (const char* codecId = MpegAudioCodecId(payload, payloadLength)) {
            entry.m_codecID.SetText(codecId);
        }
        // Cleared whether or not a layer was recognised, so just the first frame is examined.
        m_mpegLayerPending = false;
    }
    if (m_choice.subtype == CodecGuid::MFVideoFormat_AV1) {
        const size_t delimiters = LeadingAv1TemporalDelimiters(payload, payloadLength);
        payload += delimiters;
        payloadLength -= static_cast<DWORD>(delimiters);
    }
    // This test comes before the CodecPrivate step, so an AV1 sample of nothing but temporal
    // delimiters leaves the state Pending and the next sample can still supply the record. An ADTS
    // header alone may already have set codecPrivateFound here.
    if (payloadLength == 0) {
        return S_OK; // Kind::Empty
    }

    if (m_codecPrivate == CodecPrivateState::Pending) {
        // Gets the whole sample, not the stripped payload. An ADTS track does not reach this call,
        // since StripAdtsHeader has already moved it from Pending to Ready.
        const HRESULT hr = CodecPrivateFromSample(entry, data, length);
        if (FAILED(hr)) {
            return hr;
        }
        out->codecPrivateFound = true;
    }

    // The count is tested before the packet is added: sizes 0, 1 and 2 divert the first three
    // packets, and the fourth sees 3 and becomes a block.
    if (m_choice.subtype == CodecGuid::VorbisInBandSubtype &&
        m_headerPackets.size() < VORBIS_HEADER_PACKETS) {
        bool found = false;
        const HRESULT hr = GatherHeaderPacket(entry, data, length, &found);
        if (FAILED(hr)) {
            return hr;
        }
        out->kind = FramedSample::Kind::HeaderPacket; // never muxed as a block
        out->codecPrivateFound = out->codecPrivateFound || found;
        return S_OK;
    }

    out->kind = FramedSample::Kind::Block;
    out->payload = payload;
    out->payloadLength = payloadLength;
    out->key = m_choice.majortype == CodecGuid::MEDIATYPE_Audio || cleanPoint;
    out->rewriteStartCodes = m_choice.annexB;
    return S_OK;
}

HRESULT CCodecFraming::StripAdtsHeader(CMkvTrackEntry& entry, const BYTE** payload, DWORD* length,
                                       bool* found) {
    AdtsHeader header;
    DWORD offset = 0;
    const HRESULT hr = LocateAdtsPayload(*payload, *length, &header, &offset);
    if (FAILED(hr)) {
        return hr;
    }
    // The config is built once; with the state Ready, later headers are located and skipped
    // without touching the entry.
    if (m_codecPrivate == CodecPrivateState::Pending) {
        if (header.channelConfig == 0) {
            // The channels are then in a program config element inside the frame.
            m_codecPrivate = CodecPrivateState::Unusable;
            return MF_E_INVALIDMEDIATYPE;
        }
        const std::vector<uint8_t> config = AudioSpecificConfigFromAdts(header);
        entry.m_codecPrivate.Set(config.data(), static_cast<uint32_t>(config.size()));
        m_codecPrivate = CodecPrivateState::Ready;
        *found = true;
    }
    *payload += offset;
    *length -= offset;
    return S_OK;
}

HRESULT CCodecFraming::CodecPrivateFromSample(CMkvTrackEntry& entry, const BYTE* data,
                                              DWORD length) {
    if (!HasCodecPrivateFromSample(m_choice.subtype)) {
        return MF_E_INVALIDMEDIATYPE;
    }
    CBuffer record;
    const HRESULT hr = CodecPrivateFromFirstSample(m_choice.subtype, data, length, &record);
    // Thrown before the state changes, so a memory shortage leaves the track Pending instead of
    // marking it Unusable like bad data.
    if (hr == E_OUTOFMEMORY) {
        throw CHResultError(hr);
    }
    if (FAILED(hr)) {
        entry.m_codecPrivate.Set(nullptr, 0);
        m_codecPrivate = CodecPrivateState::Unusable;
        return MF_E_INVALIDMEDIATYPE;
    }
    SetCodecPrivate(entry, record);
    m_codecPrivate = CodecPrivateState::Ready;
    return S_OK;
}

HRESULT CCodecFraming::GatherHeaderPacket(CMkvTrackEntry& entry, const BYTE* data, DWORD length,
                                          bool* found) {
    // Copies the bytes, because the packets must outlive this sample until the third one arrives.
    m_headerPackets.emplace_back(data, data + length);
    if (m_headerPackets.size() < VORBIS_HEADER_PACKETS) {
        return S_OK;
    }
    const std::vector<uint8_t>& p1 = m_headerPackets[0];
    const std::vector<uint8_t>& p2 = m_headerPackets[1];
    const std::vector<uint8_t>& p3 = m_headerPackets[2];
    CBuffer record;
    const HRESULT hr = BuildVorbisHeaderRecord(
        p1.data(), static_cast<uint32_t>(p1.size()), p2.data(), static_cast<uint32_t>(p2.size()),
        p3.data(), static_cast<uint32_t>(p3.size()), &record);
    if (hr == E_OUTOFMEMORY) {
        throw CHResultError(hr);
    }
    if (FAILED(hr)) {
        m_codecPrivate = CodecPrivateState::Unusable;
        return MF_E_INVALIDMEDIATYPE;
    }
    SetCodecPrivate(entry, record);
    *found = true;
    return S_OK;
}

HRESULT CCodecFraming::DiscardPadding(const CMkvTrackEntry& entry, const BYTE* payload,
                                      DWORD length, LONGLONG duration, int64_t* padding) {
    if (!TrackCodecIs(entry, "A_VORBIS")) {
        return GetDiscardPadding(entry, payload, length, duration, padding);
    }
    // Made on first use, because in-band headers reach the entry only after the third packet. Next
    // carries state from packet to packet, so skipping or repeating a block would shift the
    // lengths that follow.
    if (!m_vorbisLengths) {
        m_vorbisLengths = std::make_unique<CVorbisPacketLengths>();
        const CMkvByteArray& headers = entry.m_codecPrivate.m_data;
        m_vorbisLengths->Init(headers.Data(), headers.Length()); // unread: no padding
    }
    const CMkvAudio& audio = entry.m_audio;
    *padding = DiscardPaddingOfFrame(
        m_vorbisLengths->Next(payload, length),
        audio.m_samplingFrequency.m_set ? audio.m_samplingFrequency.m_value : 0, duration);
    return S_OK;
}

// Keeps the CodecPrivate state and the settled MPEG layer, which belong to the track and not to
// one file.
void CCodecFraming::Restart() {
    m_headerPackets.clear();
    m_vorbisLengths.reset();
}
