// Counts the bytes that memcpy and memmove calls copy in this process, so that a benchmark
// can tell how many times the code under test touches each byte. Copies the compiler
// inlines (small constant sizes) are not seen; frame-sized copies always are.
#pragma once

#include <cstdint>

namespace bench {

// Bytes copied by memcpy and memmove calls since the program started.
uint64_t CopiedBytes();

} // namespace bench
