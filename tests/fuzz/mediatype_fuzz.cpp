// Media type acceptance and completion. Half the inputs build a Media Foundation media type
// (major type, a subtype from the accepted lists, user data, sequence header, frame size and
// rate, audio fields, format type) and hand it to a stream sink's type handler, which tests
// it, converts it and has the codec layer make the track; some of those then start the sink
// so that the track entry is written into a file header. The other half hand a raw format
// block, exactly as long as the input gives, straight to the codec layer's rules.
#include "formatblock.h"

#include "codec/audiotrack.h"
#include "codec/codecguids.h"
#include "codec/videotrack.h"
#include "host/callback.h"
#include "host/comptr.h"
#include "mf/mfmkvsink.h"
#include "platform/memorybytestream.h"
#include "platform/posix/mfaudioformat.h"

namespace {

using CodecGuid::FourccSubtype;
using zrhost::ComPtr;

// The length comes from the array's type, so a table can grow without its picks being adjusted.
template <typename T, size_t N> constexpr size_t Count(const T (&)[N]) {
    return N;
}

// The positions matter: PickSubtype takes 0 as video and 1 as audio, and ThroughCodecLayer draws
// its text and subtitle majors from 2 to 4. The null GUID at 5 is reached only through the type
// handler.
const GUID kMajors[] = {CodecGuid::MEDIATYPE_Video,         CodecGuid::MEDIATYPE_Audio,
                        CodecGuid::MEDIATYPE_Text,          CodecGuid::SubtitleMajorType,
                        CodecGuid::MEDIATYPE_AUXLine21Data, GUID_NULL};

// An input byte selects by remainder, so 37 % 26 gives entry 11, "H264". Inserting, removing or
// reordering entries changes what saved inputs exercise, here and in the tables below.
const GUID kVideoSubtypes[] = {FourccSubtype("RV10"),
                               FourccSubtype("RV40"),
                               FourccSubtype("VP80"),
                               FourccSubtype("VP90"),
                               FourccSubtype("MP4V"),
                               FourccSubtype("mp4v"),
                               FourccSubtype("THEO"),
                               FourccSubtype("ZTHO"),
                               FourccSubtype("SNOW"),
                               FourccSubtype("ZRP2"),
                               FourccSubtype("HEVC"),
                               FourccSubtype("H264"),
                               FourccSubtype("AVC1"),
                               FourccSubtype("avc1"),
                               FourccSubtype("hvc1"),
                               FourccSubtype("hev1"),
                               FourccSubtype("HVC1"),
                               FourccSubtype("Z264"),
                               FourccSubtype("h264"),
                               FourccSubtype("MJPG"),
                               FourccSubtype("NV12"),
                               FourccSubtype("YUY2"),
                               CodecGuid::MEDIASUBTYPE_MPEG2_VIDEO,
                               CodecGuid::MEDIASUBTYPE_MPEG1Payload,
                               CodecGuid::Avc1IsoSubtype,
                               CodecGuid::MFVideoFormat_AV1};

const GUID kAudioSubtypes[] = {MFAudioFormat_PCM,
                               MFAudioFormat_Float,
                               MFAudioFormat_AAC,
                               MFAudioFormat_MP3,
                               MFAudioFormat_MPEG,
                               MFAudioFormat_Dolby_AC3,
                               MFAudioFormat_DTS,
                               MFAudioFormat_FLAC,
                               MFAudioFormat_Opus,
                               CodecGuid::VorbisInBandSubtype,
                               FourccSubtype(0x00FF),
                               FourccSubtype(0x77A1),
                               FourccSubtype(0x0161),
                               FourccSubtype("14_4"),
                               FourccSubtype("COOK"),
                               FourccSubtype("SIPR"),
                               CodecGuid::MFAudioFormat_Dolby_DDPlus,
                               CodecGuid::MFAudioFormat_Dolby_AC3_SPDIF,
                               CodecGuid::MFAudioFormat_Dolby_AC3};

// Ending with the null GUID lets a text or subtitle major arrive with no usable subtype.
const GUID kSubtitleSubtypes[] = {CodecGuid::SubtitleUtf8Subtype,
                                  CodecGuid::SubtitleSsaSubtype,
                                  CodecGuid::SubtitleAssSubtype,
                                  CodecGuid::SubtitleUsfSubtype,
                                  CodecGuid::SubtitleVobSubSubtype,
                                  CodecGuid::MEDIASUBTYPE_Line21_BytePairs,
                                  GUID_NULL};

// Both halves draw from this table: SetAttributes stores an entry as an attribute,
// ThroughCodecLayer uses one as the block's format type. The pick doesn't depend on the subtype,
// so mismatched pairs such as a video subtype with FORMAT_WaveFormatEx occur.
const GUID kFormats[] = {CodecGuid::FORMAT_None,        CodecGuid::FORMAT_VideoInfo,
                         CodecGuid::FORMAT_VideoInfo2,  CodecGuid::FORMAT_MPEGVideo,
                         CodecGuid::FORMAT_MPEG2Video,  CodecGuid::FORMAT_WaveFormatEx,
                         CodecGuid::VorbisPlainFormat,  CodecGuid::VorbisHeadersFormat,
                         CodecGuid::SubtitleInfoFormat, GUID_NULL};

// Takes one input byte and returns a reference into a table that lives as long as the program.
// Every major other than 0 and 1 uses the subtitle list, the null major included.
const GUID& PickSubtype(zrfuzz::CInput& input, size_t major) {
    if (major == 0) {
        return kVideoSubtypes[input.Pick(Count(kVideoSubtypes))];
    }
    if (major == 1) {
        return kAudioSubtypes[input.Pick(Count(kAudioSubtypes))];
    }
    return kSubtitleSubtypes[input.Pick(Count(kSubtitleSubtypes))];
}

// The attributes a host's source or encoder sets, each chosen by one byte.
void SetAttributes(zrfuzz::CInput& input, IMFMediaType* type) {
    const GUID uint32Keys[] = {MF_MT_INTERLACE_MODE,
                               MF_MT_AVG_BITRATE,
                               MF_MT_SAMPLE_SIZE,
                               MF_MT_FIXED_SIZE_SAMPLES,
                               MF_MT_ALL_SAMPLES_INDEPENDENT,
                               MF_MT_COMPRESSED,
                               MF_MT_MPEG_START_TIME_CODE,
                               MF_MT_MPEG2_PROFILE,
                               MF_MT_MPEG2_LEVEL,
                               MF_MT_MPEG2_FLAGS,
                               MF_MT_AUDIO_NUM_CHANNELS,
                               MF_MT_AUDIO_SAMPLES_PER_SECOND,
                               MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                               MF_MT_AUDIO_BLOCK_ALIGNMENT,
                               MF_MT_AUDIO_BITS_PER_SAMPLE,
                               MF_MT_AUDIO_VALID_BITS_PER_SAMPLE,
                               MF_MT_AUDIO_CHANNEL_MASK,
                               MF_MT_AAC_PAYLOAD_TYPE,
                               MF_MT_AAC_AUDIO_PROFILE_LEVEL_INDICATION,
                               MF_MT_AVG_BIT_ERROR_RATE,
                               CodecGuid::MF_MT_VIDEO_CHROMA_SITING,
                               CodecGuid::MF_MT_TRANSFER_FUNCTION,
                               CodecGuid::MF_MT_VIDEO_PRIMARIES,
                               CodecGuid::MF_MT_YUV_MATRIX,
                               CodecGuid::MF_MT_VIDEO_NOMINAL_RANGE,
                               CodecGuid::MF_MT_MAX_LUMINANCE_LEVEL,
                               CodecGuid::MF_MT_MAX_FRAME_AVERAGE_LUMINANCE_LEVEL,
                               CodecGuid::MF_MT_MAX_MASTERING_LUMINANCE,
                               CodecGuid::MF_MT_MIN_MASTERING_LUMINANCE};
    const GUID uint64Keys[] = {MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE, MF_MT_PIXEL_ASPECT_RATIO};
    const GUID blobKeys[] = {MF_MT_USER_DATA, MF_MT_MPEG_SEQUENCE_HEADER,
                             CodecGuid::MF_MT_CUSTOM_VIDEO_PRIMARIES};
    // At most 15 attributes. The test for remaining input stops the loop early; without it each
    // further round would read zeros and set MF_MT_INTERLACE_MODE to 0. A key may come up twice,
    // and then the later value replaces the earlier.
    const size_t count = input.Byte() % 16;
    for (size_t i = 0; i < count && input.Remaining() > 0; ++i) {
        // The key's range picks the value type and its remainder picks the attribute. Half of all
        // keys set 32-bit values, a quarter 64-bit values, 0xC0 to 0xEF blobs and the last sixteen
        // the format type. For example, 0x85 is 133, and 133 % 3 = 1 selects MF_MT_FRAME_RATE.
        const uint8_t key = input.Byte();
        if (key < 0x80) {
            type->SetUINT32(uint32Keys[key % Count(uint32Keys)], input.U32());
        } else if (key < 0xC0) {
            // U64 reads the low byte first, while a frame size keeps its width in the high half,
            // so the height comes first in the input: 38 04 00 00 80 07 00 00 is 1920 by 1080.
            type->SetUINT64(uint64Keys[key % Count(uint64Keys)], input.U64());
        } else if (key < 0xF0) {
            // A first length byte of 0xFF means a two-byte length follows. The blob is cut at 8192
            // bytes or at the end of the input, and may be empty.
            const std::vector<uint8_t> blob = input.SizedBytes(8192);
            type->SetBlob(blobKeys[key % Count(blobKeys)], blob.data(),
                          static_cast<UINT32>(blob.size()));
        } else {
            type->SetGUID(MF_MT_AM_FORMAT_TYPE, kFormats[input.Pick(Count(kFormats))]);
        }
    }
}

// One stream sink of a fresh sink takes the type; with `start`, the clock then starts it,
// writing the file header with the track, and a sample follows.
void ThroughTypeHandler(zrfuzz::CInput& input) {
    // The order of these reads is the input's layout: major, subtype, start flag, attributes, then
    // the sample payload. Changing it gives saved inputs another meaning.
    const size_t major = input.Pick(Count(kMajors));
    const GUID& subtype = PickSubtype(input, major);
    const bool start = input.Bool();
    ComPtr<IMFMediaType> type;
    ZR_FUZZ_CHECK(SUCCEEDED(MFCreateMediaType(type.Put())));
    type->SetGUID(MF_MT_MAJOR_TYPE, kMajors[major]);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    SetAttributes(input, type.Get());

    ComPtr<CMemoryByteStream> output;
    ZR_FUZZ_CHECK(SUCCEEDED(CMemoryByteStream::Create(output.Put())));
    ComPtr<IUnknown> object;
    ZR_FUZZ_CHECK(SUCCEEDED(CreateSinkInstance(nullptr, IID_IUnknown, object.PutVoid())));
    ComPtr<IMFFinalizableMediaSink> sink;
    ComPtr<IMFClockStateSink> clockSink;
    ZR_FUZZ_CHECK(SUCCEEDED(object.As(&sink, IID_IMFFinalizableMediaSink)));
    ZR_FUZZ_CHECK(SUCCEEDED(object.As(&clockSink, IID_IMFClockStateSink)));
    ComPtr<IMFMediaSink> bound;
    // The cast is unchecked, so it depends on CreateSinkInstance having made a CMFMkvSink.
    ZR_FUZZ_CHECK(
        SUCCEEDED(static_cast<CMFMkvSink*>(sink.Get())->CreateMKVSink(output.Get(), bound.Put())));

    ComPtr<IMFStreamSink> stream;
    // The stream is added without a media type, which leaves the handler below to supply it.
    ZR_FUZZ_CHECK(SUCCEEDED(sink->AddStreamSink(1, nullptr, stream.Put())));
    ComPtr<IMFMediaTypeHandler> handler;
    ZR_FUZZ_CHECK(SUCCEEDED(stream->GetMediaTypeHandler(handler.Put())));
    // Called only to run the test on this type; its answer isn't compared with that of
    // SetCurrentMediaType.
    handler->IsMediaTypeSupported(type.Get(), nullptr);
    const HRESULT set = handler->SetCurrentMediaType(type.Get());
    // Refusing the type is a valid outcome, but once it is accepted the handler must be able to
    // give a current type back.
    if (SUCCEEDED(set)) {
        ComPtr<IMFMediaType> current;
        ZR_FUZZ_CHECK(SUCCEEDED(handler->GetCurrentMediaType(current.Put())));
        if (start) {
            clockSink->OnClockStart(0, 0);
            ComPtr<IMFSample> sample;
            ComPtr<IMFMediaBuffer> buffer;
            const std::vector<uint8_t> payload = input.SizedBytes(4096);
            // The extra byte keeps the allocation above zero: an empty payload gets a buffer of
            // one byte whose current length is then set to 0.
            if (SUCCEEDED(MFCreateSample(sample.Put())) &&
                SUCCEEDED(
                    MFCreateMemoryBuffer(static_cast<DWORD>(payload.size() + 1), buffer.Put()))) {
                BYTE* bytes = nullptr;
                buffer->Lock(&bytes, nullptr, nullptr);
                if (!payload.empty()) {
                    std::memcpy(bytes, payload.data(), payload.size());
                }
                buffer->Unlock();
                // A new buffer has a current length of 0, so without this call the sample would
                // carry no data whatever was copied in.
                buffer->SetCurrentLength(static_cast<DWORD>(payload.size()));
                sample->AddBuffer(buffer.Get());
                sample->SetSampleTime(0);
                // The result is ignored, as a sample may be refused; the run looks only for
                // crashes and failed checks from here on.
                stream->ProcessSample(sample.Get());
            }
            clockSink->OnClockStop(0);
        }
    }
    // Reached whether the type was refused, accepted or started, so the sink is shut down before
    // the pointers above release it.
    sink->Shutdown();
}

// The codec layer's rules on a raw format block.
void ThroughCodecLayer(zrfuzz::CInput& input) {
    const size_t major = input.Pick(3);
    const GUID& subtype = PickSubtype(input, major);
    const GUID& format = kFormats[input.Pick(Count(kFormats))];
    // Only a text or subtitle input spends another byte here: 4 % 3 = 1 gives kMajors[3],
    // SubtitleMajorType. Video and audio inputs go straight on to the format block.
    const GUID& majorType = major == 2 ? kMajors[2 + input.Pick(3)] : kMajors[major];
    // Rest takes everything left, so each choice has to be read before it. The object owns the
    // block that the media type points into and must outlive the mapping call.
    zrfuzz::CExactType exact(majorType, subtype, format, input.Rest());
    CMkvTrackEntry entry;
    HRESULT hr;
    // An exception from any of the three mappers is treated as running out of memory, which skips
    // the write check on an entry that may be half filled.
    try {
        if (major == 0) {
            bool annexB = false;
            hr = MapVideoType(exact.Type(), entry, &annexB);
        } else if (major == 1) {
            hr = MapAudioType(exact.Type(), entry);
        } else {
            hr = MapSubtitleType(exact.Type(), entry);
        }
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    // A pending entry is held to the same rule as a finished one: the size it reports must match
    // the bytes it writes.
    if (SUCCEEDED(hr) || hr == E_PENDING) {
        zrfuzz::CheckEntryWrites(entry);
    }
}

} // namespace

ZR_FUZZ_TARGET(mediatype) {
    // Being static, it is built on the first input and shared by all later ones in the process,
    // not set up again for each run.
    static zrhost::CPlatformScope platform;
    zrfuzz::CInput input(data, size);
    // The low bit of the first byte decides, so odd values go to the type handler. An empty input
    // reads as zeros and goes to the codec layer as "RV10" video with FORMAT_None and no block.
    if (input.Bool()) {
        ThroughTypeHandler(input);
    } else {
        ThroughCodecLayer(input);
    }
    return 0;
}
