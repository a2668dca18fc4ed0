// The root of the Matroska element model: an element ID, and the EBML variable-length
// number used for size fields and block track numbers. Every element writes itself straight
// to an IStream; sizes are computed first so that a master can write its size field before
// its children.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// The EBML "unknown size" (all ones in eight bytes once the length marker is added).
constexpr uint64_t UNKNOWN_SIZE = 0x00FFFFFFFFFFFFFFull;

// The element IDs of everything this model writes, with their length-marker bits.
namespace MkvId {
constexpr uint32_t EBML = 0x1A45DFA3;
constexpr uint32_t EBMLVersion = 0x4286;
constexpr uint32_t EBMLReadVersion = 0x42F7;
constexpr uint32_t EBMLMaxIDLength = 0x42F2;
constexpr uint32_t EBMLMaxSizeLength = 0x42F3;
constexpr uint32_t DocType = 0x4282;
constexpr uint32_t DocTypeVersion = 0x4287;
constexpr uint32_t DocTypeReadVersion = 0x4285;
constexpr uint32_t Void = 0xEC;
constexpr uint32_t Segment = 0x18538067;
constexpr uint32_t SeekHead = 0x114D9B74;
constexpr uint32_t Seek = 0x4DBB;
constexpr uint32_t SeekID = 0x53AB;
constexpr uint32_t SeekPosition = 0x53AC;
constexpr uint32_t Info = 0x1549A966;
constexpr uint32_t SegmentUID = 0x73A4;
constexpr uint32_t PrevUID = 0x3CB923;
constexpr uint32_t NextUID = 0x3EB923;
constexpr uint32_t SegmentFilename = 0x7384;
constexpr uint32_t PrevFilename = 0x3C83AB;
constexpr uint32_t NextFilename = 0x3E83BB;
constexpr uint32_t TimecodeScale = 0x2AD7B1;
constexpr uint32_t Duration = 0x4489;
constexpr uint32_t DateUTC = 0x4461;
constexpr uint32_t Title = 0x7BA9;
constexpr uint32_t MuxingApp = 0x4D80;
constexpr uint32_t WritingApp = 0x5741;
constexpr uint32_t Tracks = 0x1654AE6B;
constexpr uint32_t TrackEntry = 0xAE;
constexpr uint32_t TrackNumber = 0xD7;
constexpr uint32_t TrackUID = 0x73C5;
constexpr uint32_t TrackType = 0x83;
constexpr uint32_t FlagEnabled = 0xB9;
constexpr uint32_t FlagDefault = 0x88;
constexpr uint32_t FlagLacing = 0x9C;
constexpr uint32_t MinCache = 0x6DE7;
constexpr uint32_t MaxCache = 0x6DF8;
constexpr uint32_t Name = 0x536E;
constexpr uint32_t Language = 0x22B59C;
constexpr uint32_t CodecID = 0x86;
constexpr uint32_t CodecPrivate = 0x63A2;
constexpr uint32_t CodecName = 0x258688;
constexpr uint32_t CodecSettings = 0x3A9697;
constexpr uint32_t CodecInfoURL = 0x3B4040;
constexpr uint32_t CodecDownloadURL = 0x26B240;
constexpr uint32_t CodecDecodeAll = 0xAA;
constexpr uint32_t TrackOverlay = 0x6FAB;
constexpr uint32_t DefaultDuration = 0x23E383;
constexpr uint32_t CodecDelay = 0x56AA;
constexpr uint32_t SeekPreRoll = 0x56BB;
constexpr uint32_t FlagForced = 0x55AA;
constexpr uint32_t FlagHearingImpaired = 0x55AB;
constexpr uint32_t FlagVisualImpaired = 0x55AC;
constexpr uint32_t FlagTextDescriptions = 0x55AD;
constexpr uint32_t FlagOriginal = 0x55AE;
constexpr uint32_t FlagCommentary = 0x55AF;
constexpr uint32_t LanguageBCP47 = 0x22B59D;
constexpr uint32_t Video = 0xE0;
constexpr uint32_t FlagInterlaced = 0x9A;
constexpr uint32_t StereoMode = 0x53B8;
constexpr uint32_t PixelWidth = 0xB0;
constexpr uint32_t PixelHeight = 0xBA;
constexpr uint32_t DisplayWidth = 0x54B0;
constexpr uint32_t DisplayHeight = 0x54BA;
constexpr uint32_t DisplayUnit = 0x54B2;
constexpr uint32_t AspectRatioType = 0x54B3;
constexpr uint32_t ColourSpace = 0x2EB524;
constexpr uint32_t GammaValue = 0x2FB523;
constexpr uint32_t FrameRate = 0x2383E3;
constexpr uint32_t Colour = 0x55B0;
constexpr uint32_t MatrixCoefficients = 0x55B1;
constexpr uint32_t BitsPerChannel = 0x55B2;
constexpr uint32_t ChromaSitingHorz = 0x55B7;
constexpr uint32_t ChromaSitingVert = 0x55B8;
constexpr uint32_t Range = 0x55B9;
constexpr uint32_t TransferCharacteristics = 0x55BA;
constexpr uint32_t Primaries = 0x55BB;
constexpr uint32_t MaxCLL = 0x55BC;
constexpr uint32_t MaxFALL = 0x55BD;
constexpr uint32_t MasteringMetadata = 0x55D0;
constexpr uint32_t PrimaryRChromaticityX = 0x55D1;
constexpr uint32_t PrimaryRChromaticityY = 0x55D2;
constexpr uint32_t PrimaryGChromaticityX = 0x55D3;
constexpr uint32_t PrimaryGChromaticityY = 0x55D4;
constexpr uint32_t PrimaryBChromaticityX = 0x55D5;
constexpr uint32_t PrimaryBChromaticityY = 0x55D6;
constexpr uint32_t WhitePointChromaticityX = 0x55D7;
constexpr uint32_t WhitePointChromaticityY = 0x55D8;
constexpr uint32_t LuminanceMax = 0x55D9;
constexpr uint32_t LuminanceMin = 0x55DA;
constexpr uint32_t FieldOrder = 0x9D;
constexpr uint32_t Projection = 0x7670;
constexpr uint32_t ProjectionType = 0x7671;
constexpr uint32_t ProjectionPoseYaw = 0x7673;
constexpr uint32_t ProjectionPosePitch = 0x7674;
constexpr uint32_t ProjectionPoseRoll = 0x7675;
constexpr uint32_t Audio = 0xE1;
constexpr uint32_t SamplingFrequency = 0xB5;
constexpr uint32_t OutputSamplingFrequency = 0x78B5;
constexpr uint32_t Channels = 0x9F;
constexpr uint32_t ChannelPositions = 0x7D7B;
constexpr uint32_t BitDepth = 0x6264;
constexpr uint32_t Cluster = 0x1F43B675;
constexpr uint32_t Timecode = 0xE7;
constexpr uint32_t Position = 0xA7;
constexpr uint32_t PrevSize = 0xAB;
constexpr uint32_t BlockGroup = 0xA0;
constexpr uint32_t Block = 0xA1;
constexpr uint32_t SimpleBlock = 0xA3;
constexpr uint32_t BlockDuration = 0x9B;
constexpr uint32_t ReferencePriority = 0xFA;
constexpr uint32_t ReferenceBlock = 0xFB;
constexpr uint32_t ReferenceVirtual = 0xFD;
constexpr uint32_t CodecState = 0xA4;
constexpr uint32_t DiscardPadding = 0x75A2;
constexpr uint32_t Cues = 0x1C53BB6B;
constexpr uint32_t CuePoint = 0xBB;
constexpr uint32_t CueTime = 0xB3;
constexpr uint32_t CueTrackPositions = 0xB7;
constexpr uint32_t CueTrack = 0xF7;
constexpr uint32_t CueClusterPosition = 0xF1;
constexpr uint32_t CueBlockNumber = 0x5378;
constexpr uint32_t CueCodecState = 0xEA;
constexpr uint32_t CueRelativePosition = 0xF0;
constexpr uint32_t CueDuration = 0xB2;
constexpr uint32_t Tags = 0x1254C367;
constexpr uint32_t Tag = 0x7373;
constexpr uint32_t Targets = 0x63C0;
constexpr uint32_t TargetTypeValue = 0x68CA;
constexpr uint32_t TagTrackUID = 0x63C5;
constexpr uint32_t SimpleTag = 0x67C8;
constexpr uint32_t TagName = 0x45A3;
constexpr uint32_t TagLanguage = 0x447A;
constexpr uint32_t TagString = 0x4487;
} // namespace MkvId

// A bare element ID, and the base of every element. GetSize and Write are the two
// operations every element overrides.
class CMkvID {
public:
    // id as Matroska lists it (marker bits included); 0 means no ID. sizeLength is the
    // minimum byte count of the element's size field, 0 for the shortest form (at most 8).
    explicit CMkvID(uint32_t id = 0, int32_t sizeLength = 0) : m_id(id), m_sizeLength(sizeLength) {}
    virtual ~CMkvID() = default;
    CMkvID(const CMkvID&) = default;
    CMkvID& operator=(const CMkvID&) = default;

    // Bytes the element occupies: its payload, plus ID and size field when includeHeader.
    // An absent element reports 0. A bare ID reports its own byte count either way.
    virtual uint64_t GetSize(bool includeHeader) const;
    // Writes the element at the stream's current position. A bare ID writes its ID bytes
    // and returns the result of that write.
    virtual HRESULT Write(IStream* stream);

    // ID bytes plus the bytes of a size field holding payloadSize with at least
    // m_sizeLength bytes.
    uint64_t GetHeaderSize(uint64_t payloadSize) const;

    // Number of bytes of an ID (0 for 0, else 1 to 4).
    static int IdLength(uint32_t id);

    // Writes the ID and a size field for payloadSize with at least minBytes bytes, in one
    // write. Its result is not examined: elements report only payload failures.
    void WriteHeader(IStream* stream, uint64_t payloadSize, int32_t minBytes) const;

    uint32_t m_id;
    int32_t m_sizeLength;
};

// One EBML variable-length number (a size field, or a block's track number). Has no ID.
class CMkvLength : public CMkvID {
public:
    explicit CMkvLength(uint64_t value = 0, int32_t minBytes = 0)
        : CMkvID(0, 0), m_value(value), m_minBytes(minBytes) {}

    // The encoded byte count; the argument is ignored.
    uint64_t GetSize(bool includeHeader) const override;
    // Writes the encoded number and returns the result of that write.
    HRESULT Write(IStream* stream) override;

    // Byte count of value encoded with at least minBytes bytes (1 to 8).
    static int EncodedLength(uint64_t value, int32_t minBytes);
    // Encodes value into out (at least 8 bytes) and returns the byte count.
    static int Encode(uint64_t value, int32_t minBytes, uint8_t* out);

    uint64_t m_value;
    int32_t m_minBytes;
};
