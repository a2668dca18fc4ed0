// Each input stream as the media type that a Media Foundation source or encoder presents for
// it, and what has to happen to its packets on the way (start codes, ADTS headers, byte
// order).
#pragma once

#include "bitstream.h"
#include "host/comptr.h"
#include "latm.h"
#include "platform/platform.h"

#include <memory>
#include <string>
#include <vector>

struct AVStream;

namespace mkvmux {

enum class StreamKind { Video, Audio, Subtitle };

// What a packet needs before it is a Media Foundation sample of the presented type.
enum class PacketForm {
    AsIs,           // the bytes as the demuxer gives them
    LengthPrefixed, // NAL units behind lengths of `lengthSize` bytes: become Annex B
    AnnexB,         // Annex B already: as it is (the sink takes both start code lengths)
    Adts,           // AAC behind ADTS headers: the header is left out
    SwapBytes,      // big-endian PCM: each sample of `swapSize` bytes reversed
    MovText,        // MP4 timed text: the text behind its 16-bit length, as UTF-8
    Latm,           // AAC in LATM: the raw frame of each AudioMuxElement (`latm`)
};

struct StreamPlan {
    zrhost::ComPtr<IMFMediaType> type; // null when mkvmux cannot present the stream
    StreamKind kind = StreamKind::Video;
    PacketForm form = PacketForm::AsIs;
    int lengthSize = 4;
    int swapSize = 2;
    bool rawTiming = false; // a raw H.264/H.265 stream: times from the bitstream
    bool hevc = false;
    bool adtsPossible = false; // AAC that may still carry ADTS headers
    bool webm = false;         // WebM can carry it
    std::string codec;         // FFmpeg's codec name, for messages
    std::string problem;       // why mkvmux cannot present it (when type is null)
    Bytes sequenceHeader;      // Annex B parameter sets, for the raw timer
    // The stream configuration that LATM packets carry or lean on, read on the way.
    std::shared_ptr<CLatmReader> latm;
};

// The media type for a stream. formatName is the input format's short name ("h264" and
// "hevc" are raw elementary streams).
StreamPlan PlanStream(const AVStream* stream, const char* formatName);

// Where several tracks of a kind are written and none of them is the default, the first one
// becomes it, as FFmpeg's own remuxing settles it: a player then starts on the same track.
void SettleDefaultTracks(const std::vector<StreamPlan*>& plans);

} // namespace mkvmux
