// Outputs that can only be written front to back: standard output ("-"), a FIFO or a
// character device. The sink writes the live form of the file to them, which never seeks.
#pragma once

#include "platform/platform.h"

#include <string>

namespace mkvmux {

// Whether `path` is "-" or names an existing FIFO or character device.
bool IsLiveOutput(const std::string& path);

// A byte stream that writes to standard output for "-", or to `path` opened for writing,
// and says it is writable only (it cannot seek, measure or truncate what it has written;
// its current position is the count of bytes written). *stream is AddRef'd. A failure to
// open is reported as the HRESULT of its errno.
HRESULT OpenLiveOutput(const std::string& path, IMFByteStream** stream);

} // namespace mkvmux
