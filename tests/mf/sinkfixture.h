// What the sink tests share: a started platform, an in-memory output and a host session
// around a new media sink, and small helpers to look at the output.
#pragma once

#include "common/inprocesssink.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "host/mediatypes.h"
#include "mf/mfmkvsink.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sinktest {

using zrhost::CHostSession;
using zrhost::ComPtr;
using zrhost::SampleDesc;

// 10 ms of 16-bit stereo PCM at 48 kHz.
constexpr LONGLONG PcmInterval = 100000;
constexpr size_t PcmBytes = 1920;

// A PCM sample at index i (time i * 10 ms).
SampleDesc PcmSample(size_t index);

// Brings a sink whose streams have their types into a state through its clock-sink face
// (started and paused from ready, stopped after a start, shut down), then pumps and forgets
// the events. Requests are not answered unless answer is set.
void EnterState(CHostSession& session, SinkState state, bool answer = false);

// The state's name, for messages and test names ("ShutDown", "Stopped", ...).
const char* SinkStateName(SinkState state);

// The number of packets of each stream as ffprobe reads `file` (written to the test's own
// folder under `name`), in track order; a reader's complaint fails the test.
std::vector<int> ProbePacketCounts(const std::vector<BYTE>& file, const std::string& name);

class SinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Adds a PCM stream that answers requests with `count` samples.
    void AddPcmStream(DWORD id, size_t count = 0);
    // The event types a stream received since the last ClearEvents, after a Pump.
    std::vector<MediaEventType> PumpedEvents(DWORD id);
    void EnterState(SinkState state, bool answer = false) {
        sinktest::EnterState(m_session, state, answer);
    }
    // How many events of one type a stream received since the last ClearEvents.
    size_t CountEvents(DWORD id, MediaEventType type) const;

    std::vector<BYTE> Bytes() const { return m_output->GetBytes(); }
    // True when the output starts with an EBML header at byte 0.
    bool StartsWithHeader() const;
    // True when the output ends with the Tags element that finishes a file.
    bool EndsWithTags() const;

    zrhost::CPlatformScope m_platform;
    ComPtr<CMemoryByteStream> m_output;
    CHostSession m_session{MakeInProcessSink};
};

} // namespace sinktest
