// The AVC configuration record built from real libx264 streams, against the record FFmpeg
// writes for the same streams (fixtures made by fixtures/make_avc_fixtures.sh).
#include "common/videoblocks.h"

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
    std::ifstream file(std::string(ZR_SOURCE_DIR) + "/tests/codec/fixtures/" + name,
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
    // Byte for byte what FFmpeg writes: for the High profiles (profile_idc 100, 110, 122, 144)
    // that includes the four bytes ISO/IEC 14496-15 adds after the PPS units (chroma format,
    // luma and chroma bit depths less 8, no SPS extension units), 4:2:0 8-bit FD F8 F8 00 and
    // 4:2:0 10-bit FD FA FA 00.
    for (const char* name : {"baseline", "main", "high", "high10"}) {
        SCOPED_TRACE(name);
        const Bytes stream = ReadFixture(std::string(name) + ".h264");
        EXPECT_EQ(RecordFromStream(stream), ReadFixture(std::string(name) + ".avcc"));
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
