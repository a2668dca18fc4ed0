// The AV1 sequence header reader and the configuration record builder on arbitrary bytes:
// runs of OBUs with and without size fields, and 'av1C' records.
#include "fuzztarget.h"

#include "codec/av1config.h"
#include "support/buffer.h"

#include <memory>

ZR_FUZZ_TARGET(av1) {
    // An exact copy, so that a read past the end is caught.
    std::unique_ptr<BYTE[]> bytes(new BYTE[size]);
    if (size > 0) {
        std::memcpy(bytes.get(), data, size);
    }

    CAv1SequenceInfo info;
    if (ParseAv1SequenceHeader(bytes.get(), size, &info)) {
        ZR_FUZZ_CHECK(info.m_seqProfile <= 7 && info.m_seqTier0 <= 1);
        ZR_FUZZ_CHECK(info.m_chromaSubsamplingX <= 1 && info.m_chromaSubsamplingY <= 1);
        ZR_FUZZ_CHECK(info.m_chromaSamplePosition <= 3);
        ZR_FUZZ_CHECK(!info.m_twelveBit || info.m_highBitdepth);
    }

    CBuffer record;
    const HRESULT hr = BuildAv1Config(bytes.get(), size, &record);
    ZR_FUZZ_CHECK(hr == S_OK || hr == S_FALSE || hr == MF_E_INVALID_STREAM_DATA ||
                  hr == E_OUTOFMEMORY);
    if (hr == S_OK) {
        // marker and version, then the sequence header OBU (type 1) behind the four bytes.
        ZR_FUZZ_CHECK(record.GetLength() > 4 && record.GetBuffer()[0] == 0x81);
        ZR_FUZZ_CHECK(((record.GetBuffer()[4] >> 3) & 0x0F) == 1);
    } else if (hr == S_FALSE) {
        ZR_FUZZ_CHECK(record.GetLength() == 0);
    }
    return 0;
}
