// Media type records whose format block is exactly as long as the bytes the input gives, on
// the heap, so that any read past cbFormat lands outside the allocation and is caught.
#pragma once

#include "codec/mediatyperecord.h"
#include "common/capturestream.h"
#include "fuzztarget.h"
#include "mkv/mkvmasters.h"

#include <memory>
#include <vector>

namespace zrfuzz {

class CExactType {
public:
    CExactType(REFGUID major, REFGUID subtype, REFGUID format, const std::vector<uint8_t>& block)
        : m_block(block.empty() ? nullptr : new BYTE[block.size()]) {
        MediaTypeInit(&m_type);
        m_type.majortype = major;
        m_type.subtype = subtype;
        m_type.formattype = format;
        if (!block.empty()) {
            std::memcpy(m_block.get(), block.data(), block.size());
        }
        m_type.pbFormat = m_block.get();
        m_type.cbFormat = static_cast<ULONG>(block.size());
    }
    CExactType(const CExactType&) = delete;
    CExactType& operator=(const CExactType&) = delete;

    AM_MEDIA_TYPE& Type() { return m_type; }

private:
    std::unique_ptr<BYTE[]> m_block;
    AM_MEDIA_TYPE m_type;
};

// A track entry the rules filled in writes exactly the bytes its size promises.
inline void CheckEntryWrites(CMkvTrackEntry& entry) {
    CCaptureStream stream;
    const uint64_t size = entry.GetSize(true);
    ZR_FUZZ_CHECK(SUCCEEDED(entry.Write(&stream)));
    ZR_FUZZ_CHECK(stream.Data().size() == size);
}

} // namespace zrfuzz
