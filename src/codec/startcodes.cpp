#include "codec/startcodes.h"

#include "codec/startcodescan.h"
#include "support/error.h"

#include <cstring>
#include <vector>

namespace {

// Bytes searched before what was searched is copied, so that the copy reads them while
// they are still in the cache.
constexpr uint32_t SCAN_STRETCH = 64 * 1024;
// Room for this many three-byte codes is allocated with the frame; more grow it.
constexpr uint32_t SPARE = 64;

void PutLength(uint8_t* out, uint32_t length) {
    out[0] = static_cast<uint8_t>(length >> 24);
    out[1] = static_cast<uint8_t>(length >> 16);
    out[2] = static_cast<uint8_t>(length >> 8);
    out[3] = static_cast<uint8_t>(length);
}

// A byte vector as the rewrite's output, seen as the array it fills.
class CVectorFrame {
public:
    explicit CVectorFrame(CFrameBytes* bytes) : m_bytes(bytes) {}
    void Free() { m_bytes->clear(); }
    uint8_t* Allocate(uint32_t length) {
        m_bytes->resize(length);
        return m_bytes->data();
    }
    void Resize(uint32_t length) { m_bytes->resize(length); }
    uint8_t* Data() { return m_bytes->data(); }

private:
    CFrameBytes* m_bytes;
};

template <typename Frame> void RewriteInto(const uint8_t* data, uint32_t size, Frame* frame) {
    if (size == 0) {
        frame->Free();
        return;
    }
    uint64_t capacity = uint64_t{size} + SPARE;
    if (capacity > UINT32_MAX) {
        capacity = UINT32_MAX;
    }
    uint8_t* out = frame->Allocate(static_cast<uint32_t>(capacity));

    // Output index minus source index for the unit being copied: one more for every
    // three-byte code so far.
    uint64_t shift = 0;
    bool inUnit = false;
    uint64_t lengthAt = 0; // output index of the current unit's length field
    uint32_t copied = 0;   // source bytes copied so far
    uint32_t scanned = 0;  // source bytes searched for codes so far
    uint32_t codeEnd = 0;  // end of the last code; a four-byte code starts no earlier
    auto copyUpTo = [&](uint32_t to) {
        if (to > copied) {
            std::memcpy(out + copied + shift, data + copied, to - copied);
            copied = to;
        }
    };
    for (;;) {
        const uint32_t limit = size - scanned > SCAN_STRETCH ? scanned + SCAN_STRETCH : size;
        // Any whole code counts, however close to the end.
        const uint32_t q = static_cast<uint32_t>(ScanStartCode(data, size, scanned, limit));
        if (q == limit) {
            copyUpTo(limit);
            scanned = limit;
            if (limit == size) {
                break;
            }
            continue;
        }
        // A zero before 00 00 01 that no earlier code took makes it a four-byte code. That
        // zero may already be copied (the end of the last stretch): the field covers it.
        const uint32_t start = q > codeEnd && data[q - 1] == 0 ? q - 1 : q;
        copyUpTo(start);
        const uint64_t fieldAt = start + shift;
        if (inUnit) {
            PutLength(out + lengthAt, static_cast<uint32_t>(fieldAt - lengthAt - 4));
        }
        inUnit = true;
        lengthAt = fieldAt;
        shift += 4 - (q + 3 - start);
        if (size + shift > capacity) {
            if (size + shift > UINT32_MAX) {
                throw CHResultError(E_OUTOFMEMORY); // a frame this large cannot be counted
            }
            capacity = size + shift + (capacity - size);
            if (capacity > UINT32_MAX) {
                capacity = UINT32_MAX;
            }
            frame->Resize(static_cast<uint32_t>(capacity));
            out = frame->Data();
        }
        codeEnd = q + 3;
        copied = codeEnd;
        scanned = codeEnd;
    }
    if (inUnit) {
        PutLength(out + lengthAt, static_cast<uint32_t>(size + shift - lengthAt - 4));
    }
    frame->Resize(static_cast<uint32_t>(size + shift));
}

} // namespace

void CopyRewritingStartCodes(const uint8_t* data, uint32_t size, CMkvByteArray* frame) {
    RewriteInto(data, size, frame);
}

void CopyRewritingStartCodes(const uint8_t* data, uint32_t size, CFrameBytes* frame) {
    CVectorFrame output(frame);
    RewriteInto(data, size, &output);
}
