/*
 * Installs a delivery observer that decides, for each sample's result, whether the session goes
 * on. Success is counted, a refusal of the single sample is noted and turned into S_OK, and other
 * failures go back to the session, which is set to stop at them.
 */
#include "refusals.h"

#include "hresult.h"

#include <utility>

namespace mkvmux {

namespace {

// Results that say the sink (or the stream sink) cannot take any sample, not that this one
// was wrong.
bool EndsTheSession(HRESULT hr) {
    return hr == MF_E_SHUTDOWN || hr == MF_E_STREAMSINK_REMOVED || hr == MF_E_INVALIDREQUEST ||
           hr == E_OUTOFMEMORY || hr == E_UNEXPECTED;
}

} // namespace

void LeaveOutRefusedSamples(zrhost::CHostSession* session, RunState* run,
                            std::map<DWORD, const CStreamSource*> sources,
                            std::function<HRESULT()> outputResult) {
    session->SetStopAtFailure(true);
    // `run` is held as a bare pointer, so it must outlive the observer; the map and the function
    // are moved in.
    session->SetDeliveryObserver(
        [run, sources = std::move(sources), outputResult = std::move(outputResult)](
            DWORD id, IMFSample* sample, HRESULT result) -> HRESULT {
            if (SUCCEEDED(result)) {
                ++run->accepted;
                return result;
            }
            const auto found = sources.find(id);
            if (EndsTheSession(result) || found == sources.end()) {
                return result;
            }
            // A failed output is returned in place of the sink's own result.
            const HRESULT output = outputResult ? outputResult() : S_OK;
            if (FAILED(output)) {
                return output;
            }
            LONGLONG time = 0;
            sample->GetSampleTime(&time);
            run->NoteLeftOut(found->second->Input(), found->second->StreamIndex(), time,
                             "refused by the sink: " + DescribeHResult(result));
            return S_OK;
        });
}

} // namespace mkvmux
