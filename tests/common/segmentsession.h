// A session that tells the sink about the whole file through IZRMFMkvSegment while it
// records: a title, chapters given before the samples, during them ("now") and after them,
// two attached files (one before, one after the samples) and tags of the file and of its
// video track. Plain C++ over the host driver, so that the Linux suite and the Windows suite
// (under Wine) run the same session; the Linux side judges the file (segmentchecks.h).
#pragma once

#include "api/izrmfmkvsegment.h"
#include "common/hex.h"
#include "common/sessionstreams.h"
#include "host/hostsession.h"

#include <string>
#include <utility>
#include <vector>

namespace segmentsession {

struct Chapter {
    std::string name; // UTF-8
    long long startMs;
    long long endMs; // -1: none given
};
struct Attachment {
    std::string fileName;
    std::string mediaType;
    std::string description;
    Bytes data;
};
// What the file must hold.
struct Plan {
    std::string title;
    std::vector<Chapter> chapters; // in start order
    std::vector<Attachment> attachments;
    std::vector<std::pair<std::string, std::string>> tags; // of the file
    std::pair<std::string, std::string> videoTag;
};

// A BSTR of UTF-8 text (the caller frees it with SysFreeString).
BSTR MakeBstr(const std::string& utf8);
// A one-dimensional array of bytes (the caller destroys it with SafeArrayDestroy).
SAFEARRAY* MakeByteArray(const Bytes& bytes);

// What the session's file must hold, given the file time of the chapter made "now" and the
// time (ms, the host's) of the earliest sample, from which the file counts.
Plan PlanFor(const sessionstreams::Recording& run, long long nowMs, long long earliestMs);

// Runs the whole session on a session whose sink is made and whose three streams are added
// with `run`: the segment calls, types, clock, every sample, stop, finalize, shutdown. The
// first failure; *plan says what the file must hold.
HRESULT RunSegmentSession(zrhost::CHostSession& session, const sessionstreams::Recording& run,
                          IZRMFMkvSegment* segment, Plan* plan);

} // namespace segmentsession
