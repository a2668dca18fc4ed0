// How long Vorbis packets play, from the stream's own headers: for streams libvorbis made,
// the samples the packets add up to at the end of each Ogg page are the page's granule
// position, which libvorbis itself wrote.
#include "common/hex.h"
#include "common/ogg.h"
#include "common/outsidereader.h"

#include "codec/vorbispacket.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three headers Xiph-laced, as CodecPrivate holds them.
Bytes Laced(const std::vector<Bytes>& headers) {
    Bytes laced = {2};
    for (size_t i = 0; i < 2; ++i) {
        size_t size = headers[i].size();
        for (; size >= 255; size -= 255) {
            laced.push_back(255);
        }
        laced.push_back(static_cast<uint8_t>(size));
    }
    for (const Bytes& header : headers) {
        laced.insert(laced.end(), header.begin(), header.end());
    }
    return laced;
}

TEST(VorbisPacketLengths, EveryPacketAddsWhatItsGranulesSay) {
    // Noise, and a tone broken off four times a second: both switch between short and long
    // blocks, so packets add 128, 576 and 1024 samples.
    for (const char* source :
         {"anoisesrc=seed=7:sample_rate=48000:duration=1.1",
          "aevalsrc=0.8*sin(440*2*PI*t)*gt(mod(t\\,0.25)\\,0.2):s=44100:d=1.5"}) {
        SCOPED_TRACE(source);
        // A page every 100 ms, each with its granule position.
        const std::string path = TestOutputPath("vorbis.ogg");
        const ToolResult made = RunTool(
            {"ffmpeg",    "-nostdin", "-v",        "error",          "-y",     "-f", "lavfi",
             "-i",        source,     "-c:a",      "libvorbis",      "-q:a",   "2",  "-flags",
             "+bitexact", "-fflags",  "+bitexact", "-page_duration", "100000", path});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        const Bytes file = ReadAll(path);
        const std::vector<Bytes> packets = ReadOggPackets(file);
        const std::vector<OggPageEnd> pages = ReadOggPageEnds(file);
        ASSERT_GT(packets.size(), 10u);
        ASSERT_GT(pages.size(), 3u);

        CVorbisPacketLengths lengths;
        const Bytes headers = Laced({packets[0], packets[1], packets[2]});
        ASSERT_TRUE(lengths.Init(headers.data(), static_cast<DWORD>(headers.size())));
        std::vector<int64_t> total(packets.size() + 1, 0); // samples after the first n
        std::set<uint32_t> seen;
        for (size_t i = 3; i < packets.size(); ++i) {
            const uint32_t samples =
                lengths.Next(packets[i].data(), static_cast<DWORD>(packets[i].size()));
            if (i > 3) {
                seen.insert(samples);
            }
            total[i + 1] = total[i] + samples;
        }
        EXPECT_EQ(total[4], 0); // the first audio packet completes no sample
        EXPECT_EQ(seen.size(), 3u);
        // Every page but the last, which ends where the stream is cut, and the header pages.
        size_t checked = 0;
        for (size_t p = 0; p + 1 < pages.size(); ++p) {
            if (pages[p].granule >= 0 && pages[p].packets > 3) {
                SCOPED_TRACE(p);
                EXPECT_EQ(total[pages[p].packets], pages[p].granule);
                ++checked;
            }
        }
        EXPECT_GT(checked, 2u);
        // The last page's granule is the stream's end: at most one frame before the sum.
        EXPECT_LE(pages.back().granule, total.back());
        EXPECT_GT(pages.back().granule, total.back() - 1024);
        // A header, or bytes that are no Vorbis headers, say nothing.
        EXPECT_EQ(lengths.Next(packets[0].data(), static_cast<DWORD>(packets[0].size())), 0u);
        const Bytes noHeaders = {2, 3, 3, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        CVorbisPacketLengths none;
        EXPECT_FALSE(none.Init(noHeaders.data(), static_cast<DWORD>(noHeaders.size())));
        EXPECT_EQ(none.Next(packets[5].data(), static_cast<DWORD>(packets[5].size())), 0u);
    }
}

} // namespace
