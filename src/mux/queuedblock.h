// A block on its way from intake into the file, kept as a plain record: the fields its
// header says and its frame's bytes. Blocks come by the hundred thousand, so none is built as
// an element tree: the record writes the bytes a SimpleBlock, or a BlockGroup with its Block,
// holds, straight from its fields.
#pragma once

#include "platform/platform.h"
#include "support/framebytes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The frame of a block: bytes of its own (whose storage stays with the record for the next
// block), or the bytes of the sample's media buffer, borrowed with one reference and the
// buffer's lock until the block is written.
class CBlockPayload {
public:
    // Owned storage up to this capacity stays for the next block; more is freed with it, so
    // that what the sink keeps does not grow with the largest frame.
    static constexpr size_t KEPT_CAPACITY = 128u << 10;

    CBlockPayload() = default;
    ~CBlockPayload() { Clear(); }
    CBlockPayload(const CBlockPayload&) = delete;
    CBlockPayload& operator=(const CBlockPayload&) = delete;
    CBlockPayload(CBlockPayload&& other) noexcept { Swap(other); }
    CBlockPayload& operator=(CBlockPayload&& other) noexcept {
        Swap(other);
        return *this;
    }
    void Swap(CBlockPayload& other) noexcept;

    const uint8_t* Data() const { return m_buffer != nullptr ? m_borrowed : m_bytes.data(); }
    uint32_t Length() const {
        return m_buffer != nullptr ? m_borrowedLength : static_cast<uint32_t>(m_bytes.size());
    }
    bool Borrowed() const { return m_buffer != nullptr; }

    // The payload's own bytes, for the caller to fill (a borrowed buffer is let go first).
    CFrameBytes& Bytes();
    // Borrows `length` bytes at `data` inside `lockedBuffer`, taking over one reference on it
    // and its lock (a borrowed buffer before is let go).
    void Borrow(IMFMediaBuffer* lockedBuffer, const uint8_t* data, uint32_t length);
    // Hands the borrowed buffer, its reference and its lock to the caller, who unlocks and
    // releases it once the bytes are no longer needed; the payload is then empty. Null for
    // bytes of its own.
    IMFMediaBuffer* DetachBuffer();
    // Copies borrowed bytes into the payload's own storage and lets the buffer go; nothing
    // for bytes of its own. May throw std::bad_alloc (the payload is then unchanged).
    void Own();
    // Empties the payload: a borrowed buffer is unlocked and released; owned storage is kept
    // up to KEPT_CAPACITY.
    void Clear();

private:
    CFrameBytes m_bytes;
    IMFMediaBuffer* m_buffer = nullptr;
    const uint8_t* m_borrowed = nullptr;
    uint32_t m_borrowedLength = 0;
};

class CQueuedBlock {
public:
    // The whole element's size, header included: a SimpleBlock, or a BlockGroup.
    uint64_t GetSize() const;
    // Writes everything of the element before the frame's bytes (for a SimpleBlock its ID,
    // size, track number, relative time and flags): the frame follows it directly.
    void WriteHead(IStream* stream) const;
    // Writes the element: its head, then the frame.
    void Write(IStream* stream) const;
    // Back to a key SimpleBlock of no track at 0 with no fields set; the payload is emptied.
    void Reset();

    uint64_t m_trackNumber = 0;
    // Milliseconds; relative to the cluster once the block is placed in one.
    int64_t m_timecode = 0;
    // Milliseconds; kept for the multiplexer, never written.
    int64_t m_endTime = 0;
    // A SimpleBlock (key exactly when no ReferenceBlock is set), else a BlockGroup.
    bool m_simpleBlock = true;
    bool m_hasReference = false;
    int64_t m_reference = 0; // ReferenceBlock, ms
    bool m_hasDuration = false;
    uint64_t m_duration = 0; // BlockDuration, ms
    bool m_hasDiscardPadding = false;
    int64_t m_discardPadding = 0; // ns
    CBlockPayload m_payload;

private:
    // The Block's payload size: track number, time, flags and frame.
    uint64_t BlockPayloadSize() const;
    // The BlockGroup's payload size (its fields and the Block element).
    uint64_t GroupPayloadSize() const;
};

// The blocks an input holds, oldest first, in a ring of records that keep their storage: in
// steady flow a block takes no allocation.
class CBlockQueue {
public:
    size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    CQueuedBlock& front() { return m_slots[m_head]; }
    const CQueuedBlock& front() const { return m_slots[m_head]; }
    CQueuedBlock& back() { return at(m_count - 1); }
    CQueuedBlock& at(size_t index) { return m_slots[(m_head + index) % m_slots.size()]; }
    const CQueuedBlock& at(size_t index) const {
        return m_slots[(m_head + index) % m_slots.size()];
    }

    // The record behind the last, reset, for the caller to fill; it joins the queue with
    // Commit (until then the queue is unchanged). May throw std::bad_alloc.
    CQueuedBlock& Next();
    void Commit();
    // Ends the front block's stay: its payload is emptied and it leaves the queue.
    void pop_front();
    void clear();
    // Every queued frame still in a sample's buffer is copied into its record's storage.
    void OwnFrames();

private:
    std::vector<CQueuedBlock> m_slots;
    size_t m_head = 0;
    size_t m_count = 0;
};
