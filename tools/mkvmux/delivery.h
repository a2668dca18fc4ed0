// The pipeline's part between the sources and the stream sinks: each
// MEStreamSinkRequestSample is answered with the next sample of that stream's source, and
// the end-of-segment marker goes once the source runs dry. A sample the sink refuses is left
// out (noted in the run state) and the stream goes on; an MEError of the sink ends the run.
#pragma once

#include "input.h"

#include "platform/platform.h"

#include <functional>
#include <vector>

namespace mkvmux {

class CDelivery {
public:
    // Called with every event taken, on the calling thread.
    using Observer = std::function<void(DWORD streamId, MediaEventType type, HRESULT status)>;

    // `outputResult` says whether the output has failed (a refusal may be a failed write).
    CDelivery(RunState* run, std::function<HRESULT()> outputResult)
        : m_run(run), m_outputResult(std::move(outputResult)) {}

    // A stream sink (not referenced: the session holds it for longer) and its source.
    void AddStream(DWORD id, IMFStreamSink* sink, CStreamSource* source);
    void SetObserver(Observer observer) { m_observer = std::move(observer); }

    // Answers requests until every stream has placed its end-of-segment marker: S_OK;
    // S_FALSE when nothing more is asked for while a stream has not ended; or the failure
    // that ends the run (an MEError, a refusal that says the sink cannot go on, a failed
    // marker, a sample that could not be made).
    HRESULT RunToEnd();
    // Takes the events that are left, answering nothing: S_OK, or the status of an MEError.
    HRESULT Drain();
    // Samples the sink took.
    size_t Accepted() const { return m_accepted; }

private:
    struct Stream {
        DWORD id = 0;
        IMFStreamSink* sink = nullptr;
        CStreamSource* source = nullptr;
        size_t outstanding = 0; // requests the source could not answer yet
        bool ended = false;
        // What the latest ProcessSample returned, and whether its refusal left the request
        // open: a sink that reports a refusal only by the result asks again; an older one
        // also queues MEError with that status and may not ask again.
        HRESULT refusal = S_OK;
        bool owed = false;
    };

    // Takes events until none is left and no waiting request can be answered.
    HRESULT Pump(bool answer);
    HRESULT Answer(Stream* stream);

    RunState* m_run;
    std::function<HRESULT()> m_outputResult;
    Observer m_observer;
    std::vector<Stream> m_streams;
    size_t m_accepted = 0;
};

} // namespace mkvmux
