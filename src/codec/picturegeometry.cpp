/*
 * Translates the picture attributes of a media type into Matroska Video elements.
 * ApplyPictureGeometry runs four independent steps on the same CMkvVideo, and each leaves its
 * elements unset when its attributes are absent or have no equivalent. The shape step needs the
 * pixel size to be set beforehand, and it also consumes a display size left there by earlier
 * rules. DisplaySizeInPixels is a separate, later conversion that works on the aspect ratio the
 * shape step stored.
 */
#include "codec/picturegeometry.h"

#include "codec/codecguids.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr uint64_t kDisplayUnitAspectRatio = 3;

// MFVideoInterlaceMode.
constexpr UINT32 kInterlaceProgressive = 2;
constexpr UINT32 kInterlaceUpperFirst = 3;
constexpr UINT32 kInterlaceLowerFirst = 4;
constexpr UINT32 kInterlaceSingleUpper = 5;
constexpr UINT32 kInterlaceSingleLower = 6;
// FlagInterlaced and FieldOrder.
constexpr uint64_t kFlagInterlaced = 1;
constexpr uint64_t kFlagProgressive = 2;
constexpr uint64_t kFieldOrderTopFirst = 1;
constexpr uint64_t kFieldOrderBottomFirst = 6;

// MFVideo3DFormat, and the StereoMode of each packing by which view comes first.
constexpr UINT32 k3DPackedLeftRight = 2;
constexpr UINT32 k3DPackedTopBottom = 3;
constexpr uint64_t kStereoSideBySideLeftFirst = 1;
constexpr uint64_t kStereoTopBottomRightFirst = 2;
constexpr uint64_t kStereoTopBottomLeftFirst = 3;
constexpr uint64_t kStereoSideBySideRightFirst = 11;

// Euclid's algorithm. The result is 0 only if both arguments are 0, which would make
// DisplayAspectRatio divide by zero; ApplyShape rules that out by checking its terms before each
// call.
uint64_t GreatestCommonDivisor(uint64_t a, uint64_t b) {
    while (b != 0) {
        const uint64_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Splits a 64-bit attribute that packs two 32-bit values, the first in the upper half. A null type
// counts as a missing attribute, so ApplyShape can still fall back on the shape from the rules.
bool GetPair(IMFMediaType* type, REFGUID key, UINT32* high, UINT32* low) {
    UINT64 packed = 0;
    if (type == nullptr || FAILED(type->GetUINT64(key, &packed))) {
        return false;
    }
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
    return true;
}

// The display aspect ratio width × parX : height × parY, reduced; terms still wider than 32
// bits are scaled down together, never to 0.
void DisplayAspectRatio(uint64_t width, uint64_t height, uint64_t parX, uint64_t parY, uint64_t* x,
                        uint64_t* y) {
    // ApplyShape passes only factors of at most 32 bits when both are above 1, so the products fit
    // in 64 bits.
    uint64_t a = width * parX;
    uint64_t b = height * parY;
    const uint64_t divisor = GreatestCommonDivisor(a, b);
    a /= divisor;
    b /= divisor;
    // Halving both terms together keeps the ratio approximately; the floor of 1 matters when one
    // term is far smaller than the other.
    while (a > 0xFFFFFFFFu || b > 0xFFFFFFFFu) {
        a = std::max<uint64_t>(a >> 1, 1);
        b = std::max<uint64_t>(b >> 1, 1);
    }
    *x = a;
    *y = b;
}

void ApplyShape(IMFMediaType* type, CMkvVideo& video) {
    // The rules' display size is the picture aspect ratio of a VIDEOINFOHEADER2.
    const bool fromRules = video.m_displayWidth.m_set && video.m_displayHeight.m_set;
    // The values must be read before the flags are cleared below. From then on every early return
    // leaves the track without a display size, so the rules' raw picture ratio never stays behind
    // as if it were a size in pixels.
    const uint64_t pictureX = video.m_displayWidth.m_value;
    const uint64_t pictureY = video.m_displayHeight.m_value;
    video.m_displayWidth.m_set = false;
    video.m_displayHeight.m_set = false;
    video.m_displayUnit.m_set = false;

    const uint64_t width = video.m_pixelWidth.m_set ? video.m_pixelWidth.m_value : 0;
    const uint64_t height = video.m_pixelHeight.m_set ? video.m_pixelHeight.m_value : 0;
    if (width == 0 || height == 0 || width > 0xFFFFFFFFu || height > 0xFFFFFFFFu) {
        return;
    }
    uint64_t x = 0;
    uint64_t y = 0;
    UINT32 parX = 0;
    UINT32 parY = 0;
    // The attribute wins over the rules' ratio. For 720x576 with pixels of 16:15 the products are
    // 11520 and 8640, which reduce to 4:3. The rules' pair is already a picture ratio, so the
    // other branch only reduces it.
    if (GetPair(type, CodecGuid::MF_MT_PIXEL_ASPECT_RATIO, &parX, &parY) && parX != 0 &&
        parY != 0) {
        DisplayAspectRatio(width, height, parX, parY, &x, &y);
    } else if (fromRules && pictureX != 0 && pictureY != 0) {
        DisplayAspectRatio(pictureX, pictureY, 1, 1, &x, &y);
    } else {
        return;
    }
    uint64_t squareX = 0;
    uint64_t squareY = 0;
    // Both ratios are in lowest terms, so equal shapes compare equal: 1920x1080 with a picture
    // ratio of 16:9 reduces to 16:9 both ways and nothing is stored.
    DisplayAspectRatio(width, height, 1, 1, &squareX, &squareY);
    if (x == squareX && y == squareY) {
        return; // square pixels: the pixel size is the display size
    }
    video.m_displayWidth.Set(x);
    video.m_displayHeight.Set(y);
    video.m_displayUnit.Set(kDisplayUnitAspectRatio);
}

void ApplyInterlace(IMFMediaType* type, CMkvVideo& video) {
    UINT32 mode = 0;
    if (type == nullptr || FAILED(type->GetUINT32(CodecGuid::MF_MT_INTERLACE_MODE, &mode))) {
        return;
    }
    // FieldOrder is set only where the mode names the first field of an interleaved frame; in the
    // other cases it stays unset.
    switch (mode) {
    case kInterlaceProgressive:
        video.m_flagInterlaced.Set(kFlagProgressive);
        break;
    case kInterlaceUpperFirst:
        video.m_flagInterlaced.Set(kFlagInterlaced);
        video.m_fieldOrder.Set(kFieldOrderTopFirst);
        break;
    case kInterlaceLowerFirst:
        video.m_flagInterlaced.Set(kFlagInterlaced);
        video.m_fieldOrder.Set(kFieldOrderBottomFirst);
        break;
    case kInterlaceSingleUpper:
    case kInterlaceSingleLower:
        // One field a sample: interlaced, with no interleaved frame to give an order to.
        video.m_flagInterlaced.Set(kFlagInterlaced);
        break;
    default:
        break; // unknown, or progressive and interlaced mixed: undetermined
    }
}

void ApplyRotation(IMFMediaType* type, CMkvVideo& video) {
    UINT32 rotation = 0;
    if (type == nullptr || FAILED(type->GetUINT32(CodecGuid::MF_MT_VIDEO_ROTATION, &rotation))) {
        return;
    }
    float roll = 0;
    switch (rotation) {
    // The attribute turns clockwise and the roll counter-clockwise, so the sign flips: 90 becomes
    // -90, and 270 clockwise is the same as 90 the other way.
    case 90:
        roll = -90.0f;
        break;
    case 180:
        roll = 180.0f;
        break;
    case 270:
        roll = 90.0f;
        break;
    default:
        return; // 0, or no value of MFVideoRotationFormat
    }
    video.m_projection.m_projectionType.Set(0); // rectangular: the picture as it is, turned
    video.m_projection.m_projectionPoseRoll.Set(roll);
}

void ApplyStereo(IMFMediaType* type, CMkvVideo& video) {
    UINT32 stereo = 0;
    UINT32 format = 0;
    // Both the 3D flag and a packing format are required; with either missing, StereoMode stays
    // unset.
    if (type == nullptr || FAILED(type->GetUINT32(CodecGuid::MF_MT_VIDEO_3D, &stereo)) ||
        stereo == 0 || FAILED(type->GetUINT32(CodecGuid::MF_MT_VIDEO_3D_FORMAT, &format))) {
        return;
    }
    UINT32 firstIsLeft = 1;
    // Without the attribute the left view is taken to come first; setting it again holds that
    // default whatever the failed call left in the variable.
    if (FAILED(type->GetUINT32(CodecGuid::MF_MT_VIDEO_3D_FIRST_IS_LEFT, &firstIsLeft))) {
        firstIsLeft = 1;
    }
    if (format == k3DPackedLeftRight) {
        video.m_stereoMode.Set(firstIsLeft ? kStereoSideBySideLeftFirst
                                           : kStereoSideBySideRightFirst);
    } else if (format == k3DPackedTopBottom) {
        video.m_stereoMode.Set(firstIsLeft ? kStereoTopBottomLeftFirst
                                           : kStereoTopBottomRightFirst);
    }
    // The base view and multiview formats carry the views as separate pictures: no packing.
}

} // namespace

void ApplyPictureGeometry(IMFMediaType* type, CMkvTrackEntry& entry) {
    CMkvVideo& video = entry.m_video;
    ApplyShape(type, video);
    ApplyInterlace(type, video);
    ApplyRotation(type, video);
    ApplyStereo(type, video);
}

// Clearing the unit at the end makes a second call return at the first check, so repeating the
// conversion changes nothing. Tracks with square pixels carry no unit and are also left alone.
void DisplaySizeInPixels(CMkvVideo& video) {
    // A display height of 0 must be turned away here because it is the divisor below.
    if (!video.m_displayUnit.m_set || video.m_displayUnit.m_value != kDisplayUnitAspectRatio ||
        !video.m_displayWidth.m_set || !video.m_displayHeight.m_set ||
        video.m_displayHeight.m_value == 0 || !video.m_pixelHeight.m_set) {
        return;
    }
    // The height is kept and only the width is fitted: 576 lines at 4:3 give (576 * 4 + 1) / 3 =
    // 768. Adding half the divisor rounds to the nearest pixel.
    const uint64_t height = video.m_pixelHeight.m_value;
    const uint64_t x = video.m_displayWidth.m_value;
    const uint64_t y = video.m_displayHeight.m_value;
    // Both terms fit in 32 bits, and so does the height: the product cannot overflow.
    const uint64_t width = (height * x + y / 2) / y;
    // A very narrow ratio can round to 0, so the width is held to at least 1.
    video.m_displayWidth.Set(std::max<uint64_t>(width, 1));
    video.m_displayHeight.Set(height);
    video.m_displayUnit.m_set = false; // pixels
}
