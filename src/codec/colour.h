// The colour description of a video track, from the video type's attributes.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// Sets each child of `colour` whose attribute the type carries and whose value has a defined
// Matroska counterpart (primaries, transfer, matrix, range, chroma siting, light levels, the
// mastering display). A null type sets nothing.
void ApplyColourAttributes(IMFMediaType* type, CMkvColour& colour);
