// TrackUIDs: Matroska needs every track of a file to carry a UID that is not 0 and that no
// other track of the file shares (tags and chapters find tracks by it).
#pragma once

#include "mkv/mkvmasters.h"

#include <cstdint>
#include <vector>

// A random, non-zero 64-bit value. Safe to call from any thread.
uint64_t NewTrackUID();

// Gives a new UID to every entry whose TrackUID is unset, 0, or already held by an earlier
// entry of the list, so that the entries written together never share one. Null entries are
// passed over. Call before writing the Tracks element. May throw std::bad_alloc.
void MakeTrackUIDsUnique(const std::vector<CMkvTrackEntry*>& entries);
