// A whole session through the media sink, as a host would run it, for an Opus stream: the
// host's media type carries the OpusHead in MF_MT_USER_DATA, the samples are the Opus packets.
// The finished file must give ffprobe that OpusHead as the stream's codec configuration and
// decode to exactly what the source decodes to.
#include "common/minimkv.h"
#include "common/hex.h"
#include "common/outsidereader.h"
#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/hostsession.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using zrhost::ComPtr;

constexpr LONGLONG kOpusPacket = 200000; // 20 ms in 100-ns units

// Turns each byte into one UTF-16 code unit, which is right for ASCII paths only.
std::u16string Wide(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The hex digits of the "extradata=" lines that ffprobe -show_data prints for the stream.
std::string ExtradataHex(const std::string& probed) {
    std::string hex;
    size_t at = probed.find("extradata=");
    if (at == std::string::npos) {
        return hex;
    }
    // The dump starts on the line after the key. The loop then takes one line per pass and ends at
    // the first that doesn't begin with a hex digit, such as the blank line after the dump.
    size_t line = probed.find('\n', at) + 1;
    // Lines of the form "00000010: 0000 00    ...": the offset, eight groups of hex digits
    // in 40 columns, then the bytes as text.
    while (line < probed.size() && std::isxdigit(static_cast<unsigned char>(probed[line]))) {
        const size_t colon = probed.find(':', line);
        const size_t end = probed.find('\n', line);
        if (colon == std::string::npos || end == std::string::npos) {
            break;
        }
        // One space, eight groups of four digits and the seven spaces between them make 40
        // columns. A longer cut would reach the text column, where the "ead" of "OpusHead" would
        // pass for hex digits.
        const std::string body = probed.substr(colon + 1, 40);
        for (char c : body) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                // Upper case, because the test compares the digits as text with those of ToHex.
                hex.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
            }
        }
        line = end + 1;
    }
    return hex;
}

TEST(OpusSession, TheFileCarriesTheOpusHeadAndDecodes) {
    for (const char* tool : {"ffmpeg", "ffprobe"}) {
        ASSERT_TRUE(ToolAvailable(tool)) << tool << " is part of the test setup";
    }
    const std::string ogg = TestOutputPath("session-opus.opus");
    ToolResult encoded =
        RunTool({"ffmpeg",    "-nostdin",  "-v",
                 "error",     "-y",        "-f",
                 "lavfi",     "-i",        "sine=frequency=330:duration=2:sample_rate=48000",
                 "-ac",       "2",         "-c:a",
                 "libopus",   "-b:a",      "64k",
                 "-flags",    "+bitexact", "-fflags",
                 "+bitexact", "-f",        "ogg",
                 ogg});
    ASSERT_EQ(encoded.exitCode, 0) << encoded.output;
    const std::vector<Bytes> packets = ReadOggPackets(ReadFileBytes(ogg));
    // Two seconds in 20 ms packets are about 100, plus the headers. The bound also makes the
    // access to packets[0] below valid.
    ASSERT_GT(packets.size(), 50u);
    const Bytes& opusHead = packets[0];

    ComPtr<IMFMediaType> type;
    ASSERT_EQ(MFCreateMediaType(type.Put()), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Opus);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 2);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    type->SetBlob(MF_MT_USER_DATA, opusHead.data(), static_cast<UINT32>(opusHead.size()));

    std::vector<zrhost::SampleDesc> samples;
    // The first two Ogg packets are the headers OpusHead and OpusTags, so audio starts at index 2:
    // packet 2 gets time 0, packet 3 gets 200000 (20 ms).
    for (size_t i = 2; i < packets.size(); ++i) {
        zrhost::SampleDesc desc;
        desc.time = static_cast<LONGLONG>(i - 2) * kOpusPacket;
        desc.duration = kOpusPacket;
        desc.cleanPoint = 1;
        desc.data = packets[i];
        samples.push_back(desc);
    }

    // Declared before the output and the session, so it is destroyed after both.
    zrhost::CPlatformScope platform;
    ASSERT_EQ(platform.Result(), S_OK);
    const std::string mka = TestOutputPath("session-opus.mka");
    ComPtr<IMFByteStream> output;
    // The cast relies on WCHAR being 16 bits wide, like char16_t. The temporary string lives until
    // the call has returned.
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           reinterpret_cast<LPCWSTR>(Wide(mka).c_str()), output.Put()),
              S_OK);
    {
        // The inner block destroys the session before the output is closed.
        zrhost::CHostSession session(MakeInProcessSink);
        ASSERT_EQ(session.CreateSink(output.Get()), S_OK);
        ASSERT_EQ(session.AddStream(0, type.Get(),
                                    std::make_unique<zrhost::CListSource>(std::move(samples))),
                  S_OK);
        ASSERT_EQ(session.RunSession(), S_OK);
    }
    // Closed before ffprobe and ffmpeg open the same path, so that they read the complete file.
    output->Close();

    ToolResult probed = RunTool({"ffprobe", "-v", "error", "-show_data", "-show_entries",
                                 "stream=codec_name,sample_rate,channels,extradata", mka});
    ASSERT_EQ(probed.exitCode, 0) << probed.output;
    EXPECT_NE(probed.output.find("codec_name=opus"), std::string::npos) << probed.output;
    EXPECT_NE(probed.output.find("channels=2"), std::string::npos) << probed.output;
    // Spaces are removed because ExtradataHex returns the digits without any.
    std::string expected = ToHex(opusHead);
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_EQ(ExtradataHex(probed.output), expected) << probed.output;

    const std::string fromOggPath = ogg + ".s16le";
    const std::string fromMkaPath = mka + ".s16le";
    // Raw s16le output has no header, so the two decoded files can be compared byte by byte.
    for (const auto& [in, out] : {std::pair{ogg, fromOggPath}, std::pair{mka, fromMkaPath}}) {
        ToolResult decoded =
            RunTool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-f", "s16le", out});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.output;
        // At this log level ffmpeg prints errors only, and it can print one and still exit with 0.
        EXPECT_EQ(decoded.output, "");
    }
    const Bytes fromOgg = ReadFileBytes(fromOggPath);
    const Bytes fromMka = ReadFileBytes(fromMkaPath);
    // Two seconds of 48000 frames at 4 bytes each are 384000 bytes; the lower bound catches a
    // decode that stopped early.
    ASSERT_GT(fromOgg.size(), 300000u);
    // An Ogg stream can trim its last packet through the final granule position, while the samples
    // here all carry the full 20 ms, so the Matroska decode may be longer. It must not be shorter:
    // std::equal reads as many bytes from it as fromOgg has.
    ASSERT_GE(fromMka.size(), fromOgg.size());
    EXPECT_TRUE(std::equal(fromOgg.begin(), fromOgg.end(), fromMka.begin()));
}

} // namespace
