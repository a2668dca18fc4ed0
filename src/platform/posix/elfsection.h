// Reads one named section of an ELF file: where a Linux module carries what a Windows module
// keeps in its resources (version information, the type library).
#pragma once

#include "platform/posix/comtypes.h"

#include <vector>

namespace zrplatform {

// The bytes of the section; false with a Win32 error code (the file cannot be read, is not
// ELF, or has no such section).
bool ReadElfSection(const char* path, const char* name, std::vector<BYTE>* bytes, DWORD* error);

} // namespace zrplatform
