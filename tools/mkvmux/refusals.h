// How mkvmux takes the sink's answers: a sample the sink refuses is left out, noted in the
// run, and its stream goes on (the sink asks for the next one); a refusal that says the sink
// cannot go on, a refusal while the output has failed and an MEError end delivery, and the
// session's pump returns that failure.
#pragma once

#include "input.h"

#include "host/hostsession.h"
#include "platform/platform.h"

#include <functional>
#include <map>

namespace mkvmux {

// Sets the session up so: `sources` names each stream's source by its id (for the input,
// stream and time of what is left out), and `outputResult` says whether the output has
// failed (a refusal then is a failed write, no fault of the sample). Samples the sink takes
// are counted in run->accepted.
void LeaveOutRefusedSamples(zrhost::CHostSession* session, RunState* run,
                            std::map<DWORD, const CStreamSource*> sources,
                            std::function<HRESULT()> outputResult);

} // namespace mkvmux
