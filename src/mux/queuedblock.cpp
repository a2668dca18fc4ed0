/*
 * Holds frames waiting to be written and serializes each as a SimpleBlock or a BlockGroup. A
 * payload either owns its bytes or borrows them from a locked media buffer, whose lock and
 * reference it then holds until it is cleared, detached or copied by Own. The size functions work
 * out what WriteHead will announce, so the two must follow the same conditions. CBlockQueue is a
 * ring of reusable blocks: Next prepares the slot behind the last block, the caller fills it, and
 * Commit makes it part of the queue.
 */
#include "mux/queuedblock.h"

#include "mkv/mkvid.h"
#include "mkv/mkvvalues.h"

#include <utility>

namespace {

// ID, size, track number, 16-bit time and flags: at most 1 + 8 + 8 + 3 bytes.
constexpr int MAX_BLOCK_HEAD = 20;

// The head of a Block or SimpleBlock element (1-byte IDs) in *out; its byte count.
int EncodeBlockHead(uint8_t id, uint64_t payloadSize, uint64_t track, int64_t timecode, bool key,
                    uint8_t* out) {
    int n = 0;
    out[n++] = id;
    n += CMkvLength::Encode(payloadSize, 0, out + n);
    // The track number uses the same variable-length coding as the size field before it.
    n += CMkvLength::Encode(track, 0, out + n);
    // Only the low 16 bits of the relative time fit; two's complement keeps the sign.
    const uint16_t relative = static_cast<uint16_t>(static_cast<uint64_t>(timecode) & 0xFFFF);
    // Big-endian and signed, relative to the cluster: a timecode of -2 becomes FF FE.
    out[n++] = static_cast<uint8_t>(relative >> 8);
    out[n++] = static_cast<uint8_t>(relative);
    out[n++] = key ? 0x80 : 0x00;
    return n;
}

} // namespace

void CBlockPayload::Swap(CBlockPayload& other) noexcept {
    m_bytes.swap(other.m_bytes);
    std::swap(m_buffer, other.m_buffer);
    std::swap(m_borrowed, other.m_borrowed);
    std::swap(m_borrowedLength, other.m_borrowedLength);
}

CFrameBytes& CBlockPayload::Bytes() {
    // Switching to owned bytes gives a borrowed buffer back first. Bytes that are already owned
    // are returned as they are, not emptied.
    if (m_buffer != nullptr) {
        Clear();
    }
    return m_bytes;
}

// Takes over the caller's lock and reference without adding its own; Clear or Own later gives both
// back. The data pointer is usable only as long as that lock is held.
void CBlockPayload::Borrow(IMFMediaBuffer* lockedBuffer, const uint8_t* data, uint32_t length) {
    Clear();
    m_buffer = lockedBuffer;
    m_borrowed = data;
    m_borrowedLength = length;
}

IMFMediaBuffer* CBlockPayload::DetachBuffer() {
    // The lock and the reference pass to the caller, who must unlock and release. Returns null
    // when nothing was borrowed.
    IMFMediaBuffer* buffer = std::exchange(m_buffer, nullptr);
    m_borrowed = nullptr;
    m_borrowedLength = 0;
    return buffer;
}

void CBlockPayload::Own() {
    if (m_buffer == nullptr) {
        return;
    }
    // The copy comes first, since m_borrowed points into the locked buffer and is no longer usable
    // after Unlock. If the copy throws, the borrow is still intact.
    AssignFrameBytes(m_bytes, m_borrowed, m_borrowedLength);
    IMFMediaBuffer* buffer = DetachBuffer();
    buffer->Unlock();
    buffer->Release();
}

void CBlockPayload::Clear() {
    if (IMFMediaBuffer* buffer = DetachBuffer()) {
        buffer->Unlock();
        buffer->Release();
    }
    // Ordinary storage is kept for the next frame, but an unusually large one is freed by swapping
    // with an empty vector, because clear alone would retain its capacity.
    if (m_bytes.capacity() > KEPT_CAPACITY) {
        CFrameBytes().swap(m_bytes);
    } else {
        m_bytes.clear();
    }
}

uint64_t CQueuedBlock::BlockPayloadSize() const {
    // The 3 is two bytes of time and one of flags. With a one-byte track number, a 100-byte frame
    // makes 104.
    return static_cast<uint64_t>(CMkvLength::EncodedLength(m_trackNumber, 0)) + 3 +
           m_payload.Length();
}

// Counts the same optional children, under the same conditions, as WriteHead writes. A child added
// to one must be added to the other, or the group's size field no longer matches its contents.
uint64_t CQueuedBlock::GroupPayloadSize() const {
    uint64_t payload = 0;
    if (m_hasDuration) {
        CMkvUInt duration(MkvId::BlockDuration);
        duration.Set(m_duration);
        payload += duration.GetSize(true);
    }
    if (m_hasReference) {
        CMkvInt reference(MkvId::ReferenceBlock);
        reference.Set(m_reference);
        payload += reference.GetSize(true);
    }
    if (m_hasDiscardPadding) {
        CMkvInt padding(MkvId::DiscardPadding);
        padding.Set(m_discardPadding);
        payload += padding.GetSize(true);
    }
    const uint64_t block = BlockPayloadSize();
    return payload + CMkvID(MkvId::Block).GetHeaderSize(block) + block;
}

uint64_t CQueuedBlock::GetSize() const {
    const uint64_t payload = m_simpleBlock ? BlockPayloadSize() : GroupPayloadSize();
    return CMkvID(m_simpleBlock ? MkvId::SimpleBlock : MkvId::BlockGroup).GetHeaderSize(payload) +
           payload;
}

void CQueuedBlock::WriteHead(IStream* stream) const {
    uint8_t head[MAX_BLOCK_HEAD];
    if (m_simpleBlock) {
        const int n = EncodeBlockHead(MkvId::SimpleBlock, BlockPayloadSize(), m_trackNumber,
                                      m_timecode, !m_hasReference, head);
        stream->Write(head, static_cast<ULONG>(n), nullptr);
        return;
    }
    CMkvID(MkvId::BlockGroup).WriteHeader(stream, GroupPayloadSize(), 0);
    if (m_hasDuration) {
        CMkvUInt duration(MkvId::BlockDuration);
        duration.Set(m_duration);
        duration.Write(stream);
    }
    if (m_hasReference) {
        CMkvInt reference(MkvId::ReferenceBlock);
        reference.Set(m_reference);
        reference.Write(stream);
    }
    if (m_hasDiscardPadding) {
        CMkvInt padding(MkvId::DiscardPadding);
        padding.Set(m_discardPadding);
        padding.Write(stream);
    }
    // A Block inside a group carries no key flag: the group's ReferenceBlock says it.
    const int n =
        EncodeBlockHead(MkvId::Block, BlockPayloadSize(), m_trackNumber, m_timecode, false, head);
    // The sizes already written include the frame, so its bytes must follow directly in the
    // stream, as Write arranges.
    stream->Write(head, static_cast<ULONG>(n), nullptr);
}

void CQueuedBlock::Write(IStream* stream) const {
    WriteHead(stream);
    if (m_payload.Length() > 0) {
        stream->Write(m_payload.Data(), m_payload.Length(), nullptr);
    }
}

void CQueuedBlock::Reset() {
    m_trackNumber = 0;
    m_timecode = 0;
    m_endTime = 0;
    m_simpleBlock = true;
    m_hasReference = false;
    m_reference = 0;
    m_hasDuration = false;
    m_duration = 0;
    m_hasDiscardPadding = false;
    m_discardPadding = 0;
    // Gives back a borrowed buffer, while storage of moderate size stays with the slot for reuse.
    m_payload.Clear();
}

CQueuedBlock& CBlockQueue::Next() {
    // Also true for a queue that has no slots yet, which gets 8 here and so avoids a modulo by
    // zero below. Growing moves the blocks, so references to earlier slots become invalid.
    if (m_count == m_slots.size()) {
        // Full: a ring twice as large, the blocks moved over in order with their storage.
        std::vector<CQueuedBlock> grown(m_slots.empty() ? 8 : m_slots.size() * 2);
        for (size_t i = 0; i < m_count; ++i) {
            grown[i] = std::move(at(i));
        }
        m_slots.swap(grown);
        // The blocks were moved in queue order, so the oldest is now in slot 0.
        m_head = 0;
    }
    // Wraps round the end: with 8 slots, head 6 and 3 blocks, the next slot is 1. It is not
    // counted until Commit, so a second Next without one resets and returns the same slot.
    CQueuedBlock& slot = m_slots[(m_head + m_count) % m_slots.size()];
    slot.Reset();
    return slot;
}

void CBlockQueue::Commit() {
    ++m_count;
}

void CBlockQueue::pop_front() {
    // Cleared at once rather than on reuse, so that a borrowed media buffer goes back to its owner
    // without delay. The queue must not be empty.
    m_slots[m_head].m_payload.Clear();
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
}

void CBlockQueue::OwnFrames() {
    for (size_t i = 0; i < m_count; ++i) {
        // If a copy throws, earlier blocks already own their bytes and later ones still borrow; a
        // repeated call passes over the finished ones.
        at(i).m_payload.Own();
    }
}

void CBlockQueue::clear() {
    // Empties the blocks one by one to give back their buffers; the slots themselves remain for
    // reuse.
    while (!empty()) {
        pop_front();
    }
}
