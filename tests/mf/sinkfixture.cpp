/*
 * Gives a sink test a media sink that writes into memory, with the means to drive it and to judge
 * what it wrote. SetUp creates the output first, then the sink on top of it; a test adds streams
 * and moves the sink between states through its clock calls. The checks work on a snapshot of the
 * output's bytes, which ProbePacketCounts also writes to disk for ffprobe.
 */
#include "sinkfixture.h"

#include "common/ebmlreader.h"
#include "common/outsidereader.h"
#include "common/structurecheck.h"

#include <algorithm>
#include <iterator>
#include <sstream>

namespace sinktest {

// The fill byte tells samples apart: index 3 gives time 300000 and 1920 bytes of value 3. It wraps
// at 256, so sample 256 has the bytes of sample 0.
SampleDesc PcmSample(size_t index) {
    SampleDesc desc;
    desc.time = static_cast<LONGLONG>(index) * PcmInterval;
    desc.duration = PcmInterval;
    desc.data.assign(PcmBytes, static_cast<uint8_t>(index));
    return desc;
}

// Checks with EXPECT, since ASSERT needs a function that returns void; after a failure it goes on
// and returns the counts it could read.
std::vector<int> ProbePacketCounts(const std::vector<BYTE>& file, const std::string& name) {
    const std::string path = TestOutputPath(name);
    EXPECT_TRUE(WriteFileBytes(path, file));
    ExpectWellFormed(file, name);
    const ToolResult probe = RunTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                                      "stream=nb_read_packets", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.output;
    std::vector<int> counts;
    std::istringstream lines(probe.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            continue;
        }
        // Anything but a number is ffprobe saying what is wrong with the file.
        const bool number = line.find_first_not_of("0123456789") == std::string::npos;
        EXPECT_TRUE(number) << name << ": " << line;
        if (number) {
            counts.push_back(std::stoi(line));
        }
    }
    return counts;
}

void SinkTest::SetUp() {
    ASSERT_EQ(m_platform.Result(), S_OK);
    ASSERT_EQ(CMemoryByteStream::Create(m_output.Put()), S_OK);
    ASSERT_EQ(m_session.CreateSink(m_output.Get()), S_OK);
}

// Whatever the sink left in its output, finished, abandoned or cut short by a failure, keeps
// the element rules. An output whose start a test overwrote itself holds no file to judge.
void SinkTest::TearDown() {
    const std::vector<BYTE> bytes = Bytes();
    if (StartsWithHeader()) {
        ExpectWellFormed(bytes, "the sink's output");
    }
}

// With a count of 0 the source has nothing to give, and a test delivers its samples by hand.
void SinkTest::AddPcmStream(DWORD id, size_t count) {
    ASSERT_EQ(m_session.AddStream(id, zrhost::MakePcmType(2, 48000, 16).Get(),
                                  std::make_unique<zrhost::CGeneratedSource>(count, PcmSample)),
              S_OK);
}

std::vector<MediaEventType> SinkTest::PumpedEvents(DWORD id) {
    m_session.Pump();
    return m_session.EventTypes(id);
}

const char* SinkStateName(SinkState state) {
    switch (state) {
    case SinkShutDown:
        return "ShutDown";
    case SinkStopped:
        return "Stopped";
    case SinkReady:
        return "Ready";
    case SinkStarted:
        return "Started";
    case SinkPaused:
        return "Paused";
    }
    return "?";
}

// A failed ASSERT returns from this function only: the caller continues, and the events are
// neither pumped nor cleared.
void EnterState(CHostSession& session, SinkState state, bool answer) {
    session.SetAnswerRequests(answer);
    IMFClockStateSink* clock = session.ClockSink();
    switch (state) {
    case SinkReady:
        break;
    case SinkStarted:
        ASSERT_EQ(clock->OnClockStart(0, 0), S_OK);
        break;
    case SinkPaused:
        ASSERT_EQ(clock->OnClockPause(0), S_OK);
        break;
    case SinkStopped:
        ASSERT_EQ(clock->OnClockStart(0, 0), S_OK);
        ASSERT_EQ(clock->OnClockStop(0), S_OK);
        break;
    case SinkShutDown:
        ASSERT_EQ(session.Shutdown(), S_OK);
        break;
    }
    // Pumped first, so that events still queued from the transition are cleared too and don't turn
    // up in a later count.
    session.Pump();
    session.ClearEvents();
}

// Doesn't pump: events still queued are not counted until the test calls Pump.
size_t SinkTest::CountEvents(DWORD id, MediaEventType type) const {
    size_t count = 0;
    for (MediaEventType seen : m_session.EventTypes(id)) {
        count += seen == type ? 1 : 0;
    }
    return count;
}

bool SinkTest::StartsWithHeader() const {
    const std::vector<BYTE> bytes = Bytes();
    return bytes.size() >= 4 && bytes[0] == 0x1A && bytes[1] == 0x45 && bytes[2] == 0xDF &&
           bytes[3] == 0xA3;
}

bool SinkTest::EndsWithTags() const {
    // Found from the end: a test may have overwritten the start of the output.
    const std::vector<BYTE> bytes = Bytes();
    const BYTE id[] = {0x12, 0x54, 0xC3, 0x67};
    // An element needs at least five bytes, four of ID and one of size, so in 100 bytes the search
    // starts at 95. It stops before offset 0.
    for (size_t at = bytes.size() >= 5 ? bytes.size() - 5 : 0; at > 0 && bytes.size() >= 5; --at) {
        EbmlElement tags;
        // The ID bytes can also occur inside other data, so a match counts only if it parses as an
        // element that ends exactly at the last byte.
        if (std::equal(std::begin(id), std::end(id),
                       bytes.begin() + static_cast<std::ptrdiff_t>(at)) &&
            ReadElementAt(bytes, at, bytes.size(), &tags) && tags.End() == bytes.size()) {
            return true;
        }
    }
    return false;
}

} // namespace sinktest
