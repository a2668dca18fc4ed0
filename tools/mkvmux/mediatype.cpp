/*
 * Turns the parameters FFmpeg found for one stream into a StreamPlan: a Media Foundation media
 * type, plus the form its packets arrive in and how they must be rewritten, or a problem text when
 * the stream can't be carried. PlanStream picks the video, audio or subtitle planner by codec
 * type; the planner builds the type and its codec-specific blobs, and the language, title and
 * track flags are added last. The plan is the state the helpers share, filled in place.
 * SettleDefaultTracks belongs after all streams are planned, because it compares the default flags
 * which PlanStream has put on the types.
 */
#include "mediatype.h"

#include "bitstream.h"
#include "guids.h"

#include "codec/language.h"
#include "api/izrmfmkvsink.h"
#include "host/mediatypes.h"
#include "support/utf8.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cmath>
#include <cstring>
#include <string>

namespace mkvmux {

namespace {

using zrhost::ComPtr;

// Empty bytes leave the attribute absent instead of storing a zero-length blob, so callers pass
// optional data such as extradata without checking it first.
void SetBlob(IMFMediaType* type, REFGUID key, const Bytes& bytes) {
    if (!bytes.empty()) {
        type->SetBlob(key, bytes.data(), static_cast<UINT32>(bytes.size()));
    }
}

// Returns an owned copy, so callers can cut and extend it without touching FFmpeg's buffer. A null
// pointer or a size of zero or less gives an empty vector.
Bytes Extradata(const AVCodecParameters* par) {
    if (par->extradata == nullptr || par->extradata_size <= 0) {
        return {};
    }
    return Bytes(par->extradata, par->extradata + par->extradata_size);
}

// Prefers the average rate and falls back to r_frame_rate. When neither is positive it returns
// 0/1, and the caller recognises an unknown rate by the zero numerator.
AVRational FrameRateOf(const AVStream* stream) {
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
        return stream->avg_frame_rate;
    }
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0) {
        return stream->r_frame_rate;
    }
    return AVRational{0, 1};
}

// A side data block of the stream: FFmpeg 6.1 moved them into the codec parameters.
const uint8_t* StreamSideData(const AVStream* stream, AVPacketSideDataType kind, size_t* size) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 31, 100)
    // On this branch *size is written only when the block exists, so a caller must test the
    // returned pointer before it looks at the size. The block still belongs to the stream.
    const AVPacketSideData* found = av_packet_side_data_get(
        stream->codecpar->coded_side_data, stream->codecpar->nb_coded_side_data, kind);
    if (found == nullptr) {
        return nullptr;
    }
    *size = found->size;
    return found->data;
#else
    return av_stream_get_side_data(stream, kind, size);
#endif
}

// One row of a translation table: FFmpeg's enumeration value and the Media Foundation number for
// the same thing.
struct CodePoint {
    int av;
    UINT32 mf;
};

// Writes the number of the first row whose FFmpeg value matches. A value without a row,
// "unspecified" included, leaves the attribute unset, so no default is claimed. The array
// reference lets N follow the table's length.
template <size_t N>
void SetMapped(IMFMediaType* type, REFGUID key, int av, const CodePoint (&table)[N]) {
    for (const CodePoint& point : table) {
        if (point.av == av) {
            type->SetUINT32(key, point.mf);
            return;
        }
    }
}

// The colour description as Windows' sources present it: the MFVideoPrimaries,
// MFVideoTransferFunction, MFVideoTransferMatrix, MFNominalRange and MFVideoChromaSubsampling
// values of the container's description, and the HDR10 mastering display and light levels.
// What has no counterpart is left out.
void SetVideoColour(IMFMediaType* type, const AVStream* stream) {
    // The tables work together: an HDR10 stream in BT.2020 with limited range gets primaries 9,
    // transfer 15 (SMPTE 2084), matrix 4 and range 2.
    static const CodePoint kPrimaries[] = {
        {AVCOL_PRI_BT709, 2},     {AVCOL_PRI_BT470M, 3},    {AVCOL_PRI_BT470BG, 4},
        {AVCOL_PRI_SMPTE170M, 5}, {AVCOL_PRI_SMPTE240M, 6}, {AVCOL_PRI_EBU3213, 7},
        {AVCOL_PRI_BT2020, 9},    {AVCOL_PRI_SMPTE428, 10}, {AVCOL_PRI_SMPTE431, 11}};
    // Several FFmpeg values share a number where the curves are the same: BT.709 and SMPTE 170M
    // both give 5, and the 10-bit and 12-bit BT.2020 curves both give 13.
    static const CodePoint kTransfer[] = {
        {AVCOL_TRC_LINEAR, 1},       {AVCOL_TRC_GAMMA22, 4},    {AVCOL_TRC_BT709, 5},
        {AVCOL_TRC_SMPTE170M, 5},    {AVCOL_TRC_SMPTE240M, 6},  {AVCOL_TRC_IEC61966_2_1, 7},
        {AVCOL_TRC_GAMMA28, 8},      {AVCOL_TRC_LOG, 9},        {AVCOL_TRC_LOG_SQRT, 10},
        {AVCOL_TRC_BT2020_10, 13},   {AVCOL_TRC_BT2020_12, 13}, {AVCOL_TRC_SMPTE2084, 15},
        {AVCOL_TRC_ARIB_STD_B67, 16}};
    // BT.470BG and SMPTE 170M use the same BT.601 coefficients, so both map to 2.
    static const CodePoint kMatrix[] = {{AVCOL_SPC_BT709, 1},
                                        {AVCOL_SPC_BT470BG, 2},
                                        {AVCOL_SPC_SMPTE170M, 2},
                                        {AVCOL_SPC_SMPTE240M, 3},
                                        {AVCOL_SPC_BT2020_NCL, 4}};
    // The two enumerations number the ranges the opposite way round, so FFmpeg's value must not be
    // passed through: limited (MPEG) range is 2 here and full (JPEG) range is 1.
    static const CodePoint kRange[] = {{AVCOL_RANGE_MPEG, 2}, {AVCOL_RANGE_JPEG, 1}};
    // Vertically aligned chroma planes, cosited horizontally (0x4) and vertically (0x2).
    static const CodePoint kSiting[] = {
        {AVCHROMA_LOC_LEFT, 0x5}, {AVCHROMA_LOC_CENTER, 0x1}, {AVCHROMA_LOC_TOPLEFT, 0x7}};
    const AVCodecParameters* par = stream->codecpar;
    SetMapped(type, CodecGuid::MF_MT_VIDEO_PRIMARIES, par->color_primaries, kPrimaries);
    SetMapped(type, CodecGuid::MF_MT_TRANSFER_FUNCTION, par->color_trc, kTransfer);
    SetMapped(type, CodecGuid::MF_MT_YUV_MATRIX, par->color_space, kMatrix);
    SetMapped(type, CodecGuid::MF_MT_VIDEO_NOMINAL_RANGE, par->color_range, kRange);
    SetMapped(type, CodecGuid::MF_MT_VIDEO_CHROMA_SITING, par->chroma_location, kSiting);

    size_t size = 0;
    const uint8_t* data = StreamSideData(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
    // The block must be at least as large as the structure before it is read through the cast. A
    // larger one is accepted, since FFmpeg may append fields.
    if (data != nullptr && size >= sizeof(AVMasteringDisplayMetadata)) {
        const auto* mastering = reinterpret_cast<const AVMasteringDisplayMetadata*>(data);
        if (mastering->has_primaries) {
            // MT_CUSTOM_VIDEO_PRIMARIES: red, green, blue, white point; x then y, as floats.
            float values[8];
            // Two floats for each primary: green (i = 1) fills values[2] and values[3], which
            // leaves 6 and 7 for the white point.
            for (int i = 0; i < 3; ++i) {
                values[2 * i] = static_cast<float>(av_q2d(mastering->display_primaries[i][0]));
                values[2 * i + 1] = static_cast<float>(av_q2d(mastering->display_primaries[i][1]));
            }
            values[6] = static_cast<float>(av_q2d(mastering->white_point[0]));
            values[7] = static_cast<float>(av_q2d(mastering->white_point[1]));
            // Goes through a byte vector because SetBlob takes Bytes; memcpy keeps the floats'
            // exact memory layout, 32 bytes in all.
            Bytes blob(sizeof(values));
            std::memcpy(blob.data(), values, sizeof(values));
            SetBlob(type, CodecGuid::MF_MT_CUSTOM_VIDEO_PRIMARIES, blob);
        }
        if (mastering->has_luminance) {
            // The two limits are stored in different units: the maximum in whole nits, the minimum
            // in steps of 0.0001 nit. A display of 1000 and 0.005 nits gives 1000 and 50.
            const double highest = av_q2d(mastering->max_luminance);
            const double lowest = av_q2d(mastering->min_luminance) * 10000.0;
            // The bounds keep the conversion to UINT32 defined: with 0.5 added for rounding, the
            // result still fits. A rational with a zero denominator becomes infinite or NaN and
            // fails the comparisons too. A maximum below one nit is dropped.
            if (highest >= 1.0 && highest < 4294967295.0) {
                type->SetUINT32(CodecGuid::MF_MT_MAX_MASTERING_LUMINANCE,
                                static_cast<UINT32>(highest + 0.5));
            }
            // Unlike the maximum, a minimum of zero is a valid black level and is written.
            if (lowest >= 0.0 && lowest < 4294967295.0) {
                type->SetUINT32(CodecGuid::MF_MT_MIN_MASTERING_LUMINANCE,
                                static_cast<UINT32>(lowest + 0.5));
            }
        }
    }
    // size may still hold the mastering block's length when no light level block is found, which
    // is why the pointer is tested first.
    data = StreamSideData(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
    if (data != nullptr && size >= sizeof(AVContentLightMetadata)) {
        const auto* light = reinterpret_cast<const AVContentLightMetadata*>(data);
        // Zero means the level is unknown, so it is left out. Each of the two levels is judged on
        // its own.
        if (light->MaxCLL != 0) {
            type->SetUINT32(CodecGuid::MF_MT_MAX_LUMINANCE_LEVEL, light->MaxCLL);
        }
        if (light->MaxFALL != 0) {
            type->SetUINT32(CodecGuid::MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL, light->MaxFALL);
        }
    }
}

// MFVideoInterlaceMode of a field order: the order in which the fields are shown (a field
// order whose coded order differs shows the same way).
UINT32 InterlaceModeOf(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_PROGRESSIVE:
    // An unknown order counts as progressive, so a container that says nothing about fields
    // doesn't mark the video as interlaced.
    case AV_FIELD_UNKNOWN:
        return MFVideoInterlace_Progressive;
    // In FFmpeg's names the first letter is the field coded first and the second the field shown
    // first. TT and BT therefore both show the top field first.
    case AV_FIELD_TT:
    case AV_FIELD_BT:
        return MFVideoInterlace_FieldInterleavedUpperFirst;
    case AV_FIELD_TB:
    case AV_FIELD_BB:
        return MFVideoInterlace_FieldInterleavedLowerFirst;
    default:
        return MFVideoInterlace_MixedInterlaceOrProgressive;
    }
}

// The display matrix's turn as MF_MT_VIDEO_ROTATION: the degrees clockwise that the picture is
// shown turned (the matrix's angle is counter-clockwise). Only quarter turns without a flip
// have a value.
void SetRotation(IMFMediaType* type, const AVStream* stream) {
    size_t size = 0;
    const uint8_t* data = StreamSideData(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Nine 32-bit values, 36 bytes, are needed. Without them no rotation is set, which means
    // upright.
    if (data == nullptr || size < 9 * sizeof(int32_t)) {
        return;
    }
    int32_t matrix[9];
    // Copied out because the side data is only a byte pointer, while av_display_rotation_get takes
    // an int32_t array.
    std::memcpy(matrix, data, sizeof(matrix));
    const double angle = av_display_rotation_get(matrix);
    // A flipped picture has a negative determinant in its upper 2x2 part.
    const double determinant =
        static_cast<double>(matrix[0]) * matrix[4] - static_cast<double>(matrix[1]) * matrix[3];
    // The angle is NaN when the matrix has no usable scale. The determinant was worked out in
    // double because the product of two fixed-point entries can overflow 32 bits.
    if (std::isnan(angle) || determinant < 0) {
        return;
    }
    // The sign is turned because the matrix counts counter-clockwise. An angle of -90 gives
    // quarter 1, and +90 gives quarter -1.
    const long quarter = std::lround(-angle / 90.0);
    // Allows one degree for rounding in the matrix. An angle of 45 is 45 degrees from the nearest
    // quarter turn, so it is rejected rather than rounded to one.
    if (std::fabs(-angle - 90.0 * static_cast<double>(quarter)) > 1.0) {
        return;
    }
    // The remainder of a negative number is negative in C++, so 4 is added before the second
    // remainder: quarter -1 becomes 3, which is 270 degrees clockwise.
    const UINT32 clockwise = static_cast<UINT32>(((quarter % 4) + 4) % 4) * 90;
    if (clockwise != 0) {
        type->SetUINT32(CodecGuid::MF_MT_VIDEO_ROTATION, clockwise);
    }
}

// What every video type carries: size, rate, pixel aspect ratio, interlacing, rotation, bit
// rate, colour.
void SetVideoBasics(IMFMediaType* type, const AVStream* stream) {
    SetVideoColour(type, stream);
    const AVCodecParameters* par = stream->codecpar;
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, static_cast<UINT32>(par->width),
                       static_cast<UINT32>(par->height));
    const AVRational rate = FrameRateOf(stream);
    // FrameRateOf's 0/1 ends here: an unknown rate leaves the attribute out.
    if (rate.num > 0) {
        MFSetAttributeRatio(type, MF_MT_FRAME_RATE, static_cast<UINT32>(rate.num),
                            static_cast<UINT32>(rate.den));
    }
    // The container's pixel shape first, as a stream copy takes it, then the codec's.
    AVRational sar = stream->sample_aspect_ratio;
    // FFmpeg marks an unknown aspect ratio with a zero numerator, so a part that isn't positive
    // counts as missing and the next source is tried.
    if (sar.num <= 0 || sar.den <= 0) {
        sar = par->sample_aspect_ratio;
    }
    // With no shape from either source the pixels are taken as square, so the attribute is written
    // in every case.
    if (sar.num <= 0 || sar.den <= 0) {
        sar = AVRational{1, 1};
    }
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, static_cast<UINT32>(sar.num),
                        static_cast<UINT32>(sar.den));
    type->SetUINT32(MF_MT_INTERLACE_MODE, InterlaceModeOf(par->field_order));
    SetRotation(type, stream);
    // FFmpeg's bit rate is 64 bits wide and the attribute 32. Zero (unknown) or a value that
    // doesn't fit is left out, not truncated.
    if (par->bit_rate > 0 && par->bit_rate <= 0xFFFFFFFF) {
        type->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(par->bit_rate));
    }
}

// Shared by PCM and compressed audio. A bits value of 0 means there is no sample depth to state,
// and the attribute stays absent.
void SetAudioBasics(IMFMediaType* type, const AVCodecParameters* par, UINT32 bits) {
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, static_cast<UINT32>(par->ch_layout.nb_channels));
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, static_cast<UINT32>(par->sample_rate));
    if (bits != 0) {
        type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, bits);
    }
    // u.mask is only meaningful when the layout has native order; other orders use the union
    // differently or not at all. One or two channels need no mask. FFmpeg's low bits follow the
    // WAVE speaker positions, so 5.1 with back speakers goes over as 0x3F.
    if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE && par->ch_layout.nb_channels > 2) {
        type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, static_cast<UINT32>(par->ch_layout.u.mask));
    }
}

// Block alignment is 1 because compressed packets vary in length and have no fixed unit. The byte
// rate is written only if the bit rate is known: 128000 bit/s gives 16000.
void SetCompressedAudio(IMFMediaType* type, const AVCodecParameters* par, UINT32 bits) {
    SetAudioBasics(type, par, bits);
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, 1);
    if (par->bit_rate > 0) {
        type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, static_cast<UINT32>(par->bit_rate / 8));
    }
}

// The position in the table is the MPEG-4 sampling frequency index, so the order of the entries
// matters: 48000 gives 3 and 44100 gives 4. A rate that isn't listed gives -1, which the caller
// must check.
int AacSampleRateIndex(int rate) {
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i) {
        if (rates[i] == rate) {
            return i;
        }
    }
    return -1;
}

// H.264 and H.265: the parameter sets as an Annex B sequence header, the samples Annex B.
bool PlanNalVideo(StreamPlan* plan, const AVStream* stream, bool raw) {
    // Fills the whole plan for both codecs. The type starts out as the Annex B one and is changed
    // below if the packets can go unaltered.
    const AVCodecParameters* par = stream->codecpar;
    plan->hevc = par->codec_id == AV_CODEC_ID_HEVC;
    plan->type = zrhost::NewMediaType(MFMediaType_Video,
                                      plan->hevc ? MkvmuxGuid::VideoHevc : MkvmuxGuid::VideoH264);
    SetVideoBasics(plan->type.Get(), stream);
    Bytes extradata = Extradata(par);
    Bytes header;
    // A decoder configuration record begins with version byte 1, while Annex B data begins with
    // the zeros of a start code. The first byte thus tells the two forms apart.
    if (!extradata.empty() && extradata[0] == 1) {
        const bool ok =
            plan->hevc
                ? HevcConfigToAnnexB(extradata.data(), extradata.size(), &header, &plan->lengthSize)
                : AvcConfigToAnnexB(extradata.data(), extradata.size(), &header, &plan->lengthSize);
        // The half-filled type is dropped so that PlanStream sees a problem and no type, and adds
        // no track identity.
        if (!ok) {
            plan->type.Reset();
            plan->problem = "its decoder configuration record is malformed";
            return false;
        }
        // The default for a configuration record: packets carry NAL lengths of lengthSize bytes,
        // as the record says. The 4-byte case below replaces this form.
        plan->form = PacketForm::LengthPrefixed;
        if (!raw && plan->lengthSize == 4) {
            // With 4-byte lengths the packets already are what a Matroska block holds: they
            // go as the length-prefixed types Windows' sources present, the decoder
            // configuration record behind a VIDEOINFOHEADER (H.264 in its 'avcC' box), so
            // that neither mkvmux nor the sink rewrites a byte.
            plan->type->SetGUID(MF_MT_SUBTYPE,
                                plan->hevc ? MkvmuxGuid::VideoHvc1 : MkvmuxGuid::VideoAvc1);
            plan->type->SetGUID(MkvmuxGuid::AmFormatType, MkvmuxGuid::VideoInfoFormat);
            Bytes record;
            // Only H.264 gets the box header. For H.265 the record stays empty here and the user
            // data is the bare configuration record.
            if (!plan->hevc) {
                // The box size counts its own 8-byte header and is stored big-endian: a 40-byte
                // record gives 48, written as 00 00 00 30.
                const auto size = static_cast<uint32_t>(extradata.size() + 8);
                record = {static_cast<uint8_t>(size >> 24),
                          static_cast<uint8_t>(size >> 16),
                          static_cast<uint8_t>(size >> 8),
                          static_cast<uint8_t>(size),
                          'a',
                          'v',
                          'c',
                          'C'};
            }
            record.insert(record.end(), extradata.begin(), extradata.end());
            SetBlob(plan->type.Get(), MF_MT_USER_DATA, record);
            // Must follow the assignment above, as it replaces LengthPrefixed; the packets now
            // pass through untouched.
            plan->form = PacketForm::AsIs;
        }
    } else {
        // Extradata that isn't a configuration record is taken as Annex B already. It may also be
        // empty, and lengthSize plays no part in this form.
        header = WithLongStartCodes(extradata.data(), extradata.size());
        plan->form = PacketForm::AnnexB;
    }
    // Set for all three packet forms, so the length-prefixed types also carry the parameter sets
    // in Annex B form beside the record.
    SetBlob(plan->type.Get(), MF_MT_MPEG_SEQUENCE_HEADER, header);
    plan->sequenceHeader = header;
    // Profile and level are written only if FFmpeg knows them; its "unknown" values are negative
    // and would turn into huge unsigned numbers.
    if (par->profile != FF_PROFILE_UNKNOWN) {
        plan->type->SetUINT32(MF_MT_MPEG2_PROFILE, static_cast<UINT32>(par->profile));
    }
    if (par->level != FF_LEVEL_UNKNOWN) {
        plan->type->SetUINT32(MF_MT_MPEG2_LEVEL, static_cast<UINT32>(par->level));
    }
    // Tells the later packet handling that the input is an elementary stream, which has no
    // container time stamps of its own.
    plan->rawTiming = raw;
    return true;
}

void PlanVideo(StreamPlan* plan, const AVStream* stream, const char* formatName) {
    const AVCodecParameters* par = stream->codecpar;
    // True for FFmpeg's elementary stream demuxers, whose names are compared in full. A container
    // that holds the same codecs doesn't match.
    const bool raw = std::strcmp(formatName, "h264") == 0 || std::strcmp(formatName, "hevc") == 0;
    Bytes extradata = Extradata(par);
    switch (par->codec_id) {
    case AV_CODEC_ID_H264:
    case AV_CODEC_ID_HEVC:
        // The returned bool can be ignored here: on failure the plan already holds its problem
        // text and no type.
        PlanNalVideo(plan, stream, raw);
        return;
    case AV_CODEC_ID_VP8:
    case AV_CODEC_ID_VP9:
    case AV_CODEC_ID_AV1:
        // These three are codecs that WebM allows; the flag stays unset for the other video
        // codecs.
        plan->webm = true;
        plan->type = zrhost::NewMediaType(
            MFMediaType_Video, par->codec_id == AV_CODEC_ID_VP8   ? MkvmuxGuid::VideoVp8
                               : par->codec_id == AV_CODEC_ID_VP9 ? MkvmuxGuid::VideoVp9
                                                                  : MkvmuxGuid::VideoAv1);
        SetVideoBasics(plan->type.Get(), stream);
        // The top bit of the first byte is the marker bit that an 'av1C' record has set. The size
        // test makes sure something follows the four fixed bytes: a 17-byte record yields 13 bytes
        // of OBUs. Otherwise the type goes without a sequence header.
        if (par->codec_id == AV_CODEC_ID_AV1 && extradata.size() > 4 && (extradata[0] & 0x80)) {
            // The configuration OBUs behind the four bytes of an 'av1C' record.
            SetBlob(plan->type.Get(), MF_MT_MPEG_SEQUENCE_HEADER,
                    Bytes(extradata.begin() + 4, extradata.end()));
        }
        return;
    case AV_CODEC_ID_MPEG1VIDEO:
    case AV_CODEC_ID_MPEG2VIDEO:
        plan->type = zrhost::NewMediaType(MFMediaType_Video, par->codec_id == AV_CODEC_ID_MPEG1VIDEO
                                                                 ? MkvmuxGuid::VideoMpeg1
                                                                 : MkvmuxGuid::VideoMpeg2);
        SetVideoBasics(plan->type.Get(), stream);
        SetBlob(plan->type.Get(), MF_MT_MPEG_SEQUENCE_HEADER, extradata);
        return;
    case AV_CODEC_ID_MPEG4:
        plan->type = zrhost::NewMediaType(MFMediaType_Video, MkvmuxGuid::VideoMp4v);
        SetVideoBasics(plan->type.Get(), stream);
        // The decoder configuration (VOS and VOL headers): as the sequence header, and as
        // the bytes behind the format block's fixed header, where the sink takes it from.
        SetBlob(plan->type.Get(), MF_MT_MPEG_SEQUENCE_HEADER, extradata);
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, extradata);
        return;
    case AV_CODEC_ID_MJPEG:
        plan->type = zrhost::NewMediaType(MFMediaType_Video, MkvmuxGuid::VideoMjpeg);
        SetVideoBasics(plan->type.Get(), stream);
        // Each Motion JPEG frame is a complete picture, so every sample can be decoded alone.
        plan->type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
        return;
    default:
        plan->problem = "mkvmux has no Media Foundation type for this video codec";
        return;
    }
}

// The switch reduces the codec to three facts: sample width, integer or float, and byte order. The
// rest is worked out from those, so a new format needs only a case of its own.
void PlanPcm(StreamPlan* plan, const AVCodecParameters* par) {
    bool isFloat = false;
    bool bigEndian = false;
    UINT32 bits = 0;
    switch (par->codec_id) {
    case AV_CODEC_ID_PCM_U8:
        bits = 8;
        break;
    case AV_CODEC_ID_PCM_S16LE:
        bits = 16;
        break;
    case AV_CODEC_ID_PCM_S16BE:
        bits = 16;
        bigEndian = true;
        break;
    case AV_CODEC_ID_PCM_S24LE:
        bits = 24;
        break;
    case AV_CODEC_ID_PCM_S24BE:
        bits = 24;
        bigEndian = true;
        break;
    case AV_CODEC_ID_PCM_S32LE:
        bits = 32;
        break;
    case AV_CODEC_ID_PCM_S32BE:
        bits = 32;
        bigEndian = true;
        break;
    case AV_CODEC_ID_PCM_F32LE:
        bits = 32;
        isFloat = true;
        break;
    case AV_CODEC_ID_PCM_F32BE:
        bits = 32;
        isFloat = true;
        bigEndian = true;
        break;
    case AV_CODEC_ID_PCM_F64LE:
        bits = 64;
        isFloat = true;
        break;
    case AV_CODEC_ID_PCM_F64BE:
        bits = 64;
        isFloat = true;
        bigEndian = true;
        break;
    // Reached by PCM ids with no case above. It returns before a type is made, so bits can't be 0
    // below.
    default:
        plan->problem = "mkvmux has no Media Foundation type for this PCM format";
        return;
    }
    plan->type = zrhost::NewMediaType(MFMediaType_Audio,
                                      isFloat ? MkvmuxGuid::AudioFloat : MkvmuxGuid::AudioPcm);
    SetAudioBasics(plan->type.Get(), par, bits);
    // Bytes for one sample of every channel: 24-bit stereo gives 2 * 24 / 8 = 6, and at 48000 Hz a
    // byte rate of 288000.
    const UINT32 blockAlign = static_cast<UINT32>(par->ch_layout.nb_channels) * bits / 8;
    plan->type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, blockAlign);
    plan->type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                          blockAlign * static_cast<UINT32>(par->sample_rate));
    plan->type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    // The PCM types hold little-endian samples. Big-endian input is described as if already
    // swapped, and the plan has the packets reversed in units of swapSize bytes, 3 for 24-bit
    // audio.
    if (bigEndian) {
        plan->form = PacketForm::SwapBytes;
        plan->swapSize = static_cast<int>(bits / 8);
    }
}

void PlanAudio(StreamPlan* plan, const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    Bytes extradata = Extradata(par);
    switch (par->codec_id) {
    case AV_CODEC_ID_AAC:
    case AV_CODEC_ID_AAC_LATM: {
        Bytes config = extradata;
        if (par->codec_id == AV_CODEC_ID_AAC_LATM) {
            // The frames leave their multiplex behind; the configuration is the one the
            // demuxer's parser found in the first.
            if (config.empty()) {
                plan->problem = "its LATM stream configuration was not found";
                return;
            }
            // The reader is created here and kept in the plan because parsing LATM needs state
            // from one packet to the next: a frame may refer back to an earlier configuration.
            plan->form = PacketForm::Latm;
            plan->latm = std::make_shared<CLatmReader>();
        } else if (config.empty()) {
            // ADTS: the header describes the stream; the samples leave it out.
            const int index = AacSampleRateIndex(par->sample_rate);
            // An unlisted rate or an unknown profile, which FFmpeg gives as a negative number,
            // leaves nothing to build a configuration from.
            if (index < 0 || par->profile < 0 || par->ch_layout.nb_channels > 7) {
                plan->problem = "its AAC configuration cannot be derived";
                return;
            }
            AdtsHeader header;
            // FFmpeg's AAC profile is the audio object type minus one, just as in an ADTS header,
            // so it is taken over directly. AAC LC at 48000 Hz gives profile 1 and index 3.
            header.profile = par->profile;
            header.sampleRateIndex = index;
            header.channelConfig = par->ch_layout.nb_channels;
            config = AudioSpecificConfigFromAdts(header);
            plan->form = PacketForm::Adts;
        } else {
            // A known configuration doesn't prove that the packets are free of ADTS headers, so
            // the possibility is only noted and the packet form is left alone.
            plan->adtsPossible = true;
        }
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, MkvmuxGuid::AudioAac);
        SetCompressedAudio(plan->type.Get(), par, 16);
        plan->type->SetUINT32(MF_MT_AAC_PAYLOAD_TYPE, 0);
        // The same payload type and level are repeated in the user data below; the two places must
        // agree.
        plan->type->SetUINT32(MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION, 0x29);
        // HEAACWAVEINFO after its WAVEFORMATEX: payload type, profile and level, structure
        // type, two reserved fields; then the AudioSpecificConfig.
        Bytes userData;
        PutLe16(&userData, 0);
        PutLe16(&userData, 0x29);
        PutLe16(&userData, 0);
        PutLe16(&userData, 0);
        PutLe32(&userData, 0);
        // The fixed fields above take 12 bytes, so a 2-byte configuration makes 14 bytes of user
        // data. Their order and widths must stay as they are, since a reader finds the
        // configuration by its offset.
        userData.insert(userData.end(), config.begin(), config.end());
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, userData);
        return;
    }
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP1: {
        const bool mp3 = par->codec_id == AV_CODEC_ID_MP3;
        plan->type = zrhost::NewMediaType(MFMediaType_Audio,
                                          mp3 ? MkvmuxGuid::AudioMp3 : MkvmuxGuid::AudioMpeg);
        SetCompressedAudio(plan->type.Get(), par, 0);
        Bytes userData;
        const int channels = par->ch_layout.nb_channels;
        // The block size is a frame's length without padding: 144 * 128000 / 44100 = 417 bytes,
        // rounded down. An unknown sample rate gives 0 and avoids the division by zero.
        if (mp3) {
            // MPEGLAYER3WAVEFORMAT after its WAVEFORMATEX: wID, fdwFlags, nBlockSize,
            // nFramesPerBlock, nCodecDelay.
            const int64_t block = par->sample_rate > 0 ? 144 * par->bit_rate / par->sample_rate : 0;
            PutLe16(&userData, 1);
            PutLe32(&userData, 0);
            PutLe16(&userData, static_cast<uint32_t>(block));
            PutLe16(&userData, 1);
            PutLe16(&userData, 0);
        } else {
            // MPEG1WAVEFORMAT after its WAVEFORMATEX: layer, bit rate, mode, mode
            // extension, emphasis, flags, and the time stamp.
            PutLe16(&userData, par->codec_id == AV_CODEC_ID_MP1 ? 1 : 2);
            // The bit rate is a 32-bit field between 16-bit ones. The whole structure comes to 22
            // bytes.
            PutLe32(&userData, static_cast<uint32_t>(par->bit_rate));
            // The mode is a flag, not a channel count: 8 for a single channel, 1 for stereo.
            PutLe16(&userData, channels == 1 ? 8 : 1);
            PutLe16(&userData, 0);
            PutLe16(&userData, 1);
            PutLe16(&userData, 0);
            // The time stamp is one 64-bit value written as two 32-bit halves, both zero.
            PutLe32(&userData, 0);
            PutLe32(&userData, 0);
        }
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, userData);
        return;
    }
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, par->codec_id == AV_CODEC_ID_AC3
                                                                 ? MkvmuxGuid::AudioDolbyAc3
                                                                 : MkvmuxGuid::AudioDolbyDDPlus);
        SetCompressedAudio(plan->type.Get(), par, 0);
        return;
    case AV_CODEC_ID_DTS:
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, MkvmuxGuid::AudioDts);
        SetCompressedAudio(plan->type.Get(), par, 0);
        return;
    case AV_CODEC_ID_FLAC: {
        // What a Matroska FLAC track holds: the stream marker and the STREAMINFO block.
        Bytes info = extradata;
        // Extradata may be the bare 34-byte STREAMINFO or the start of a FLAC file. In the second
        // case the marker goes first, then the 4-byte block header: 42 bytes become 38, then 34.
        if (info.size() >= 4 && std::memcmp(info.data(), "fLaC", 4) == 0) {
            info.erase(info.begin(), info.begin() + 4);
            if (info.size() >= 4 + 34) {
                info.erase(info.begin(), info.begin() + 4);
            }
        }
        // Catches empty and truncated extradata alike, and guarantees the 34 bytes copied below.
        if (info.size() < 34) {
            plan->problem = "its FLAC STREAMINFO is missing";
            return;
        }
        // The block header is made anew: 0x80 marks the last metadata block, of type 0
        // (STREAMINFO), followed by the 24-bit length 34. The flag has to be set because any
        // further blocks in the extradata are dropped.
        Bytes userData = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
        userData.insert(userData.end(), info.begin(), info.begin() + 34);
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, MkvmuxGuid::AudioFlac);
        // FLAC is lossless, so unlike the other compressed formats its sample depth is stated; 16
        // stands in when FFmpeg doesn't know it.
        SetCompressedAudio(
            plan->type.Get(), par,
            static_cast<UINT32>(par->bits_per_raw_sample > 0 ? par->bits_per_raw_sample : 16));
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, userData);
        return;
    }
    case AV_CODEC_ID_OPUS:
        // 19 bytes is the smallest complete Opus header. The size is tested first, so the
        // comparison can't read past the end.
        if (extradata.size() < 19 || std::memcmp(extradata.data(), "OpusHead", 8) != 0) {
            plan->problem = "its OpusHead is missing";
            return;
        }
        plan->webm = true;
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, MkvmuxGuid::AudioOpus);
        SetCompressedAudio(plan->type.Get(), par, 0);
        // Must come after SetCompressedAudio, which wrote the stream's own rate. Opus in a
        // container is timed at 48 kHz whatever the rate of the source was.
        plan->type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, 48000);
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, extradata);
        return;
    case AV_CODEC_ID_VORBIS: {
        Bytes packets[3];
        // Vorbis can't be decoded without its three header packets (identification, comment and
        // setup), so a failed split ends the plan before a type is made.
        if (!SplitXiphHeaders(extradata.data(), extradata.size(), packets)) {
            plan->problem = "its Vorbis header packets are missing";
            return;
        }
        plan->webm = true;
        plan->type = zrhost::NewMediaType(MFMediaType_Audio, MkvmuxGuid::AudioVorbis);
        SetCompressedAudio(plan->type.Get(), par, 0);
        plan->type->SetGUID(MF_MT_AM_FORMAT_TYPE, MkvmuxGuid::VorbisHeadersFormat);
        // The Vorbis headers format block: channels, rate, bits per sample, the three
        // packet sizes, then the packets.
        Bytes block;
        PutLe32(&block, static_cast<uint32_t>(par->ch_layout.nb_channels));
        PutLe32(&block, static_cast<uint32_t>(par->sample_rate));
        PutLe32(&block, 0);
        // All three sizes come before the first packet because nothing separates the packets
        // themselves. With the fields above they take 24 bytes: packets of 30, 60 and 4000 bytes
        // make a block of 4114.
        for (const Bytes& packet : packets) {
            PutLe32(&block, static_cast<uint32_t>(packet.size()));
        }
        for (const Bytes& packet : packets) {
            block.insert(block.end(), packet.begin(), packet.end());
        }
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, block);
        return;
    }
    default:
        // FFmpeg numbers its PCM codecs from the first audio id up to the first ADPCM id, so this
        // range is the PCM family. PlanPcm sorts out which of them it can carry.
        if (par->codec_id >= AV_CODEC_ID_FIRST_AUDIO && par->codec_id < AV_CODEC_ID_ADPCM_IMA_QT) {
            PlanPcm(plan, par);
            return;
        }
        plan->problem = "mkvmux has no Media Foundation type for this audio codec";
        return;
    }
}

// With flags 0 the key must match in full but in any letter case. A missing entry gives an empty
// string, so callers can't tell it from an empty value.
std::string Metadata(const AVStream* stream, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

// The stream's language, title and dispositions as Windows' sources present them: the
// language as an RFC 5646 tag (MF_SD_LANGUAGE) and the title (MF_SD_STREAM_NAME) as the
// stream descriptor has them and a host copies them onto the type, the dispositions as the
// sink's track flags. FlagDefault is always said, as a stream copy writes it.
void SetTrackIdentity(IMFMediaType* type, const AVStream* stream) {
    const std::string language = Metadata(stream, "language");
    // Containers give ISO 639-2 codes ("jpn", "ger"); a tag already is one.
    std::string tag = language.size() == 3 ? TagOfIso639(language) : std::string();
    // A three-letter code without a known tag is not tried again here and leaves the language out.
    // Other lengths, such as "pt-BR", pass unchanged if they are well formed.
    if (tag.empty() && language.size() != 3 && IsLanguageTag(language)) {
        tag = language;
    }
    // "und" means undetermined, which an absent attribute says just as well.
    if (!tag.empty() && tag != "und") {
        // Widening character by character is enough because language tags are plain ASCII.
        const std::basic_string<WCHAR> wide(tag.begin(), tag.end());
        type->SetString(CodecGuid::MF_SD_LANGUAGE, wide.c_str());
    }
    const std::string title = Metadata(stream, "title");
    if (!title.empty()) {
        type->SetString(CodecGuid::MF_SD_STREAM_NAME, Utf8ToUtf16(title, 4096).c_str());
    }
    const int disposition = stream->disposition;
    // Written as 0 as well as 1. SettleDefaultTracks reads it later and may raise a 0.
    type->SetUINT32(ZRMKV_TRACK_FLAG_DEFAULT, (disposition & AV_DISPOSITION_DEFAULT) ? 1 : 0);
    const struct {
        int disposition;
        const GUID* flag;
    } flags[] = {{AV_DISPOSITION_FORCED, &ZRMKV_TRACK_FLAG_FORCED},
                 {AV_DISPOSITION_HEARING_IMPAIRED, &ZRMKV_TRACK_FLAG_HEARING_IMPAIRED},
                 {AV_DISPOSITION_VISUAL_IMPAIRED, &ZRMKV_TRACK_FLAG_VISUAL_IMPAIRED},
                 {AV_DISPOSITION_DESCRIPTIONS, &ZRMKV_TRACK_FLAG_TEXT_DESCRIPTIONS},
                 {AV_DISPOSITION_ORIGINAL, &ZRMKV_TRACK_FLAG_ORIGINAL},
                 {AV_DISPOSITION_COMMENT, &ZRMKV_TRACK_FLAG_COMMENTARY}};
    // Unlike the default flag, these are written only when set; an absent attribute is the "no"
    // case.
    for (const auto& row : flags) {
        if (disposition & row.disposition) {
            type->SetUINT32(*row.flag, 1);
        }
    }
}

void PlanSubtitle(StreamPlan* plan, const AVStream* stream) {
    const AVCodecParameters* par = stream->codecpar;
    // Each case that breaks out of the switch sets a subtype; the others return before it is used.
    GUID subtype = GUID_NULL;
    switch (par->codec_id) {
    case AV_CODEC_ID_SUBRIP:
    case AV_CODEC_ID_TEXT:
        subtype = MkvmuxGuid::SubtitleUtf8;
        break;
    case AV_CODEC_ID_MOV_TEXT:
        // As plain UTF-8 text: its style boxes have no counterpart.
        subtype = MkvmuxGuid::SubtitleUtf8;
        plan->form = PacketForm::MovText;
        break;
    // Has its own major type and user data, so it returns early and skips the format block built
    // below.
    case AV_CODEC_ID_WEBVTT:
        // As Windows 10 presents WebVTT: the cue text a sample, the file header (when the
        // demuxer kept one) in the user data.
        plan->webm = true;
        plan->type = zrhost::NewMediaType(CodecGuid::MFMediaType_Subtitle,
                                          CodecGuid::MFSubtitleFormat_WebVTT);
        SetBlob(plan->type.Get(), MF_MT_USER_DATA, Extradata(par));
        return;
    case AV_CODEC_ID_ASS:
        subtype = MkvmuxGuid::SubtitleAss;
        break;
    case AV_CODEC_ID_SSA:
        subtype = MkvmuxGuid::SubtitleSsa;
        break;
    default:
        plan->problem = "mkvmux has no Media Foundation type for this subtitle format";
        return;
    }
    plan->type = zrhost::NewMediaType(MkvmuxGuid::SubtitleMajor, subtype);
    plan->type->SetGUID(MF_MT_AM_FORMAT_TYPE, MkvmuxGuid::SubtitleInfoFormat);
    // The subtitle format block: the offset of the codec data (0: none), a 4-byte language
    // field, the name in UTF-16 with its terminating zero, then the codec data (the script
    // header of SSA and ASS).
    const std::string language = Metadata(stream, "language");
    const std::string title = Metadata(stream, "title");
    Bytes name;
    // The title as UTF-16 with its terminating zero, in the field's 256 characters.
    for (WCHAR unit : Utf8ToUtf16(title, 255)) {
        PutLe16(&name, static_cast<uint16_t>(unit));
    }
    PutLe16(&name, 0);
    Bytes extradata = Extradata(par);
    // Plain text has no script header, so for the UTF-8 subtype any extradata is dropped and the
    // offset stays 0.
    const bool withHeader = subtype != MkvmuxGuid::SubtitleUtf8 && !extradata.empty();
    Bytes block;
    // The codec data starts after the 4-byte offset, the 4-byte language and the name. The title
    // "Main" takes 10 bytes with its terminator, which gives offset 18.
    PutLe32(&block, withHeader ? static_cast<uint32_t>(8 + name.size()) : 0);
    // At most three letters are copied and the fourth byte stays zero as the terminator: "jpn"
    // gives 'j', 'p', 'n', 0. A missing or undetermined language gives four zeros.
    for (size_t i = 0; i < 4; ++i) {
        const bool inside = i < 3 && i < language.size() && language != "und";
        block.push_back(inside ? static_cast<uint8_t>(language[i]) : 0);
    }
    block.insert(block.end(), name.begin(), name.end());
    // Must use the same condition as the offset above, or the offset would point past the end of
    // the block.
    if (withHeader) {
        block.insert(block.end(), extradata.begin(), extradata.end());
    }
    SetBlob(plan->type.Get(), MF_MT_USER_DATA, block);
}

} // namespace

// A failure isn't thrown but reported in the plan: the result holds either a type or a problem
// text. The format name matters only for video, where it reveals elementary streams.
StreamPlan PlanStream(const AVStream* stream, const char* formatName) {
    StreamPlan plan;
    const AVCodecParameters* par = stream->codecpar;
    plan.codec = avcodec_get_name(par->codec_id);
    switch (par->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        plan.kind = StreamKind::Video;
        PlanVideo(&plan, stream, formatName);
        break;
    case AVMEDIA_TYPE_AUDIO:
        plan.kind = StreamKind::Audio;
        PlanAudio(&plan, stream);
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        plan.kind = StreamKind::Subtitle;
        PlanSubtitle(&plan, stream);
        break;
    default:
        plan.problem = "it is neither video, audio nor subtitles";
        break;
    }
    // Catches a planner that left neither a type nor a reason, so a caller that finds no type has
    // a text to show.
    if (!plan.type && plan.problem.empty()) {
        plan.problem = "its media type could not be made";
    }
    // The identity is the same for all kinds of stream, so it is added once here, after the
    // planner has made the type that carries it.
    if (plan.type) {
        SetTrackIdentity(plan.type.Get(), stream);
    }
    return plan;
}

// Works through each kind separately: if several usable tracks exist and none is marked default,
// the first in the given order becomes it. Two audio tracks flagged 0 and 0 end as 1 and 0. A lone
// track keeps its 0, and an existing default is left alone. The pointers must not be null, and the
// plans are changed in place.
void SettleDefaultTracks(const std::vector<StreamPlan*>& plans) {
    for (StreamKind kind : {StreamKind::Video, StreamKind::Audio, StreamKind::Subtitle}) {
        StreamPlan* first = nullptr;
        size_t count = 0;
        bool anyDefault = false;
        for (StreamPlan* plan : plans) {
            // A stream that couldn't be planned has no type; it neither counts nor can become the
            // default.
            if (plan->kind != kind || !plan->type) {
                continue;
            }
            first = first == nullptr ? plan : first;
            ++count;
            UINT32 flag = 0;
            // Once a default is found, later flags aren't read. A type without the attribute
            // counts as not default, since GetUINT32 then fails.
            anyDefault =
                anyDefault ||
                (SUCCEEDED(plan->type->GetUINT32(ZRMKV_TRACK_FLAG_DEFAULT, &flag)) && flag != 0);
        }
        // A count above 1 also guarantees that first is set.
        if (count > 1 && !anyDefault) {
            first->type->SetUINT32(ZRMKV_TRACK_FLAG_DEFAULT, 1);
        }
    }
}

} // namespace mkvmux
