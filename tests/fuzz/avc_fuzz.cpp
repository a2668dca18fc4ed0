// The AVC configuration record builders on Annex B bytes and on every video format block
// form the H.264 rules read (MPEG2VIDEOINFO, VIDEOINFOHEADER, VIDEOINFOHEADER2,
// MPEG1VIDEOINFO), each block exactly as long as the input says.
#include "formatblock.h"

#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/codecprivate.h"
#include "codec/videotrack.h"
#include "support/buffer.h"

namespace {

using CodecGuid::FourccSubtype;

// The box is empty, or a 4-byte size that covers it exactly, "avcC" and a version 1 record.
void CheckAvcBox(const CBuffer& box) {
    const BYTE* bytes = box.GetBuffer();
    const LONG length = box.GetLength();
    // A successful build may leave the box empty, so zero length passes before any byte is read.
    if (length == 0) {
        return;
    }
    // Eight bytes of size and type plus the seven that the target also asks of a bare record; this
    // also makes the reads up to bytes[8] valid.
    ZR_FUZZ_CHECK(length >= 15);
    // Big-endian: 00 00 00 2A reads as 42. The first byte is widened to unsigned because shifting
    // an int by 24 could reach its sign bit.
    const uint32_t size =
        (uint32_t{bytes[0]} << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    ZR_FUZZ_CHECK(size == static_cast<uint32_t>(length));
    ZR_FUZZ_CHECK(std::memcmp(bytes + 4, "avcC", 4) == 0 && bytes[8] == 1);
}

const GUID kSubtypes[] = {FourccSubtype("H264"),
                          FourccSubtype("AVC1"),
                          FourccSubtype("avc1"),
                          CodecGuid::Avc1IsoSubtype,
                          FourccSubtype("ZRP2"),
                          CodecGuid::MEDIASUBTYPE_MPEG1Payload,
                          CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO};
const GUID kFormats[] = {CodecGuid::FORMAT_MPEG2Video, CodecGuid::FORMAT_VideoInfo,
                         CodecGuid::FORMAT_VideoInfo2, CodecGuid::FORMAT_MPEGVideo};

} // namespace

ZR_FUZZ_TARGET(avc) {
    zrfuzz::CInput input(data, size);
    const uint8_t form = input.Byte();
    // The first byte picks the route: 0x00 to 0x3F feed the builder directly, all others build a
    // media type.
    if (form < 0x40) {
        // Annex B, length-prefixed or any other bytes, exactly as long as the rest.
        const std::vector<uint8_t> rest = input.Rest();
        // An empty rest still gets a non-null pointer from new BYTE[0], while rest.data() may be
        // null, hence the guarded copy.
        std::unique_ptr<BYTE[]> exact(new BYTE[rest.size()]);
        if (!rest.empty()) {
            std::memcpy(exact.get(), rest.data(), rest.size());
        }
        CBuffer box;
        const HRESULT hr = BuildAvcConfig(exact.get(), static_cast<LONG>(rest.size()), &box);
        ZR_FUZZ_CHECK(hr == S_OK || hr == VFW_E_INVALID_MEDIA_TYPE || hr == E_OUTOFMEMORY);
        if (hr == S_OK) {
            CheckAvcBox(box);
        }
        return 0;
    }
    // One byte picks both: 0x40 is 64, so 64 % 7 gives "AVC1" and (64 >> 3) % 4 gives
    // FORMAT_MPEG2Video. Eight consecutive values share a format and cover all seven subtypes, so
    // every pair is reachable.
    const GUID& subtype = kSubtypes[form % (sizeof(kSubtypes) / sizeof(kSubtypes[0]))];
    const GUID& format = kFormats[(form >> 3) % (sizeof(kFormats) / sizeof(kFormats[0]))];
    zrfuzz::CExactType exact(CodecGuid::MEDIATYPE_Video, subtype, format, input.Rest());
    AM_MEDIA_TYPE& type = exact.Type();

    const BYTE* sequence = nullptr;
    LONG sequenceLength = 0;
    if (SUCCEEDED(FindSequenceHeader(&type, &sequence, &sequenceLength))) {
        // The sign is tested first, since a negative length would turn huge in the cast.
        ZR_FUZZ_CHECK(sequenceLength >= 0 && static_cast<ULONG>(sequenceLength) <= type.cbFormat);
        ZR_FUZZ_CHECK(sequenceLength == 0 ||
                      (sequence >= type.pbFormat &&
                       sequence + sequenceLength <= type.pbFormat + type.cbFormat));
    }
    ULONG bitmap = 0;
    // The result is an offset into the format block, and a BITMAPINFOHEADER takes 40 bytes from
    // there.
    if (FindBitmapInfoHeader(&type, &bitmap)) {
        ZR_FUZZ_CHECK(bitmap + 40 <= type.cbFormat);
    }
    (void)GetAvgTimePerFrame(&type);

    CBuffer record;
    const HRESULT fromMpeg2 = AvcRecordFromMpeg2VideoInfo(type, &record);
    ZR_FUZZ_CHECK(SUCCEEDED(fromMpeg2) || fromMpeg2 == E_UNEXPECTED || fromMpeg2 == E_OUTOFMEMORY);
    if (SUCCEEDED(fromMpeg2)) {
        ZR_FUZZ_CHECK(record.GetLength() >= 7 && record.GetBuffer()[0] == 1);
    }

    CMkvTrackEntry entry;
    bool annexB = false;
    HRESULT mapped;
    // Any exception counts as a refusal, so a partly filled entry is never written.
    try {
        mapped = MapVideoType(type, entry, &annexB);
    } catch (...) {
        mapped = E_OUTOFMEMORY;
    }
    // E_PENDING is a failure code that SUCCEEDED misses, yet its entry must still write
    // consistently.
    if (SUCCEEDED(mapped) || mapped == E_PENDING) {
        zrfuzz::CheckEntryWrites(entry);
    }
    return 0;
}
