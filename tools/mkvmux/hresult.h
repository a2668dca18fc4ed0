// HRESULTs in words, for messages.
#pragma once

#include "platform/platform.h"

#include <string>

namespace mkvmux {

// "0xC00D36B4 MF_E_INVALIDMEDIATYPE: the media type is not valid or not supported".
std::string DescribeHResult(HRESULT hr);

} // namespace mkvmux
