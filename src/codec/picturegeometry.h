// How a video track's picture is shown: its shape, its fields, its turn and its stereo
// packing, from the attributes of the stream's media type.
#pragma once

#include "mkv/mkvmasters.h"
#include "platform/platform.h"

// Completes the Video settings of an entry whose pixel size the video rules have set:
// - the display shape from MF_MT_PIXEL_ASPECT_RATIO, else from the picture aspect ratio the
//   rules took from a VIDEOINFOHEADER2 (held in DisplayWidth and DisplayHeight): the reduced
//   display aspect ratio as DisplayWidth and DisplayHeight with DisplayUnit 3, none for
//   square pixels;
// - MF_MT_INTERLACE_MODE as FlagInterlaced and FieldOrder;
// - MF_MT_VIDEO_ROTATION (the picture is shown turned that many degrees clockwise) as the
//   roll of a rectangular Projection, which is counter-clockwise;
// - MF_MT_VIDEO_3D with MF_MT_VIDEO_3D_FORMAT (and MF_MT_VIDEO_3D_FIRST_IS_LEFT) as
//   StereoMode for the packed formats.
// A null type leaves only the shape from the rules.
void ApplyPictureGeometry(IMFMediaType* type, CMkvTrackEntry& entry);

// The display size in pixels of an entry whose DisplayUnit is 3 (an aspect ratio), as WebM
// players take it: the pixel height, and the width that gives that ratio (rounded). An entry
// with another unit is left as it is.
void DisplaySizeInPixels(CMkvVideo& video);
