// The AVC configuration record built from real libx264 streams, against the record FFmpeg
// writes for the same streams (fixtures made by fixtures/make_avc_fixtures.sh).
#include "videoblocks.h"

#include "codec/avcconfig.h"
#include "codec/codecguids.h"
#include "codec/videotrack.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace videotest;

Bytes ReadFixture(const std::string& name) {
    std::ifstream file(std::string(ZR_SOURCE_DIR) + "/tests/video/fixtures/" + name,
                       std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The record (the box without its size and type) built from the stream's bytes, as intake
// does with a track's first sample.
Bytes RecordFromStream(const Bytes& stream) {
    CBuffer box;
    EXPECT_EQ(BuildAvcConfig(stream.data(), static_cast<LONG>(stream.size()), &box), S_OK);
    EXPECT_GT(box.GetLength(), 8);
    if (box.GetLength() <= 8) {
        return {};
    }
    return Bytes(box.GetBuffer() + 8, box.GetBuffer() + box.GetLength());
}

// The stream's SPS and PPS as Annex B, the way a media type's sequence header carries them.
Bytes ParameterSets(const Bytes& stream) {
    Bytes sets;
    for (size_t i = 0; i + 4 < stream.size(); ++i) {
        if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) {
            continue;
        }
        const uint8_t type = stream[i + 3] & 0x1F;
        size_t end = i + 3;
        while (end + 3 <= stream.size() &&
               !(stream[end] == 0 && stream[end + 1] == 0 && stream[end + 2] == 1)) {
            ++end;
        }
        if (end + 3 > stream.size()) {
            end = stream.size();
        }
        while (end > i + 3 && stream[end - 1] == 0) {
            --end;
        }
        if (type == 7 || type == 8) {
            sets = Cat({sets, {0, 0, 0, 1}, Bytes(stream.begin() + i + 3, stream.begin() + end)});
        }
    }
    return sets;
}

TEST(RealStreams, RecordsEqualFFmpegs) {
    // Baseline and Main: byte for byte what FFmpeg writes.
    for (const char* name : {"baseline", "main"}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadFixture(std::string(name) + ".h264");
        EXPECT_EQ(RecordFromStream(stream), ReadFixture(std::string(name) + ".avcc"));
    }
}

TEST(RealStreams, HighProfileRecordsLackOnlyTheExtensionFFmpegAppends) {
    // For the High profiles (profile_idc 100, 110, 122, 144) ISO/IEC 14496-15 adds four bytes
    // after the PPS units: chroma_format_idc, the luma and chroma bit depths less 8 (each in
    // reserved one bits) and the count of SPS extension units. FFmpeg writes them; our record
    // is the one the mapping defines, which ends with the PPS units. Decoders, FFmpeg's
    // included, take their values from the SPS itself.
    struct Case {
        const char* name;
        Bytes extension;
    };
    const Case cases[] = {{"high", {0xFD, 0xF8, 0xF8, 0x00}}, {"high10", {0xFD, 0xFA, 0xFA, 0x00}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stream = ReadFixture(std::string(c.name) + ".h264");
        EXPECT_EQ(Cat({RecordFromStream(stream), c.extension}),
                  ReadFixture(std::string(c.name) + ".avcc"));
    }
}

TEST(RealStreams, AnH264TypeCarriesTheSameRecord) {
    for (const char* name : {"baseline", "main", "high"}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadFixture(std::string(name) + ".h264");
        const Bytes sets = ParameterSets(stream);
        CTypeFixture fixture(CodecGuid::FourccSubtype("H264"), CodecGuid::FORMAT_MPEG2Video,
                             Mpeg2VideoInfo(sets).bytes);
        CMkvTrackEntry entry;
        bool annexB = false;
        ASSERT_EQ(MapVideoType(fixture.m_type, entry, &annexB), S_OK);
        EXPECT_TRUE(annexB);
        EXPECT_EQ(Bytes(entry.m_codecPrivate.m_data.Data(),
                        entry.m_codecPrivate.m_data.Data() + entry.m_codecPrivate.m_data.Length()),
                  RecordFromStream(stream));
    }
}

} // namespace
