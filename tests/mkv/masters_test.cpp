// Master elements: children, write order, sizes, SimpleBlock and BlockGroup forms, lists
// and track entry copies.
#include "common/capturestream.h"
#include "common/hex.h"

#include "mkv/mkvmasters.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Elements are built in memory, written to a stream that captures the bytes, and compared with hex
// worked out by hand. Most byte layouts are in a table run by one parameterized test, which also
// holds the reported size against the bytes written; the remaining tests cover what needs several
// steps, such as rewriting, refused writes, list changes and copies. Children are handed over to
// their parent's list, so raw pointers kept by a test only observe. Each child has to be in place
// before the write, because a master's size field precedes its content.
std::unique_ptr<CMkvBinary> Frame(const Bytes& bytes) {
    auto frame = std::make_unique<CMkvBinary>(0);
    frame->Set(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return frame;
}

// A one-frame block group as the multiplexer queues it.
std::unique_ptr<CMkvBlockGroup> OneFrameGroup(uint64_t track, int64_t time, const Bytes& frame,
                                              bool simple) {
    auto group = std::make_unique<CMkvBlockGroup>();
    // Inside a block the track number has no element ID, only its size-coded value: track 1 is
    // written as 81, track 200 as 40 C8.
    group->m_block.m_trackNumber.m_value = track;
    group->m_block.m_timecode = time;
    group->m_block.m_frames.Append(Frame(frame));
    group->m_simpleBlock = simple;
    return group;
}

std::unique_ptr<CMkvSeekHead> SeekEntry(uint32_t target, uint64_t position) {
    auto seek = std::make_unique<CMkvSeekHead>();
    // The ID is the payload of the seek entry here, not the ID of an element being written: Info
    // appears as the four bytes 15 49 A9 66.
    seek->m_seekID.m_target.m_id = target;
    seek->m_seekPosition.Set(position);
    return seek;
}

struct MasterCase {
    const char* name;
    // A function rather than an element, so that the table stays copyable and each run gets a
    // fresh element.
    std::function<std::unique_ptr<CMkvID>()> make;
    // Has to match the format of ToHex exactly: upper case, with one space between bytes.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const MasterCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives all cases the same return type, whichever element they build.
template <typename T> std::unique_ptr<CMkvID> Up(std::unique_ptr<T> p) {
    return std::unique_ptr<CMkvID>(std::move(p));
}

// Each element reads as ID, size, payload, and a one-byte size has its top bit set. In the first
// case 8C means 12 bytes: 53 AB 84 with a 4-byte ID makes 7, and 53 AC 82 10 27 makes 5, where
// 0x1027 is 4135.
const MasterCase kCases[] = {
    {"SeekEntryForInfo", [] { return Up(SeekEntry(MkvId::Info, 4135)); },
     "4D BB 8C 53 AB 84 15 49 A9 66 53 AC 82 10 27"},
    {"SeekEntryWithoutTarget",
     [] {
         // A seek ID without a target is still written, with an empty payload as 53 AB 80. The
         // position 0 takes one byte, not none.
         auto seek = std::make_unique<CMkvSeekHead>();
         seek->m_seekPosition.Set(0);
         return Up(std::move(seek));
     },
     "4D BB 87 53 AB 80 53 AC 81 00"},
    {"CuePoint",
     [] {
         // The sizes nest: the track position holds 3 + 4 = 7 bytes (87), and the point holds 3
         // for its time plus 9 for the whole position, 12 (8C).
         auto point = std::make_unique<CMkvCuePoint>();
         point->m_cueTime.Set(0);
         auto position = std::make_unique<CMkvCueTrackPosition>();
         position->m_cueTrack.Set(1);
         position->m_cueClusterPosition.Set(4135);
         point->m_children.Append(std::move(position));
         return Up(std::move(point));
     },
     "BB 8C B3 81 00 B7 87 F7 81 01 F1 82 10 27"},
    {"ClusterWithSimpleBlock",
     [] {
         auto cluster = std::make_unique<CMkvCluster>();
         cluster->m_timecode.Set(0);
         cluster->m_children.Append(OneFrameGroup(1, 0, FromHex("AA BB CC"), true));
         return Up(std::move(cluster));
     },
     "1F 43 B6 75 8C E7 81 00 A3 87 81 00 00 80 AA BB CC"},
    {"BlockGroup",
     [] {
         // Duration and reference come before the block, whatever order they are set in. The
         // reference -40 is the single two's complement byte D8, and the block's flag byte is 00.
         auto group = OneFrameGroup(1, 0, FromHex("AA BB CC"), false);
         group->m_blockDuration.Set(40);
         group->m_referenceBlock.Set(-40);
         return Up(std::move(group));
     },
     "A0 8F 9B 81 28 FB 81 D8 A1 87 81 00 00 00 AA BB CC"},
    {"SimpleBlockKey", [] { return Up(OneFrameGroup(1, 0, FromHex("AA BB CC"), true)); },
     "A3 87 81 00 00 80 AA BB CC"},
    // A SimpleBlock with a ReferenceBlock is not a key frame; the reference is not written.
    {"SimpleBlockWithReference",
     [] {
         // The duration is left out as well. The reference shows only in the flag byte, which is
         // 00 instead of 80.
         auto group = OneFrameGroup(1, 0, FromHex("AA BB CC"), true);
         group->m_referenceBlock.Set(-40);
         group->m_blockDuration.Set(40);
         return Up(std::move(group));
     },
     "A3 87 81 00 00 00 AA BB CC"},
    // Only the low 16 bits of the time are written, in two's complement.
    {"SimpleBlockNegativeTime", [] { return Up(OneFrameGroup(1, -1, FromHex("AA"), true)); },
     "A3 85 81 FF FF 80 AA"},
    {"SimpleBlockTrackNeedingTwoBytes",
     [] { return Up(OneFrameGroup(200, 0x1234, FromHex("AA"), true)); }, "A3 86 40 C8 12 34 80 AA"},
    {"SimpleBlockTwoFrames",
     [] {
         // The frames are joined without any lacing data: four header bytes and AA BB CC give the
         // size 87.
         auto group = OneFrameGroup(1, 5, FromHex("AA"), true);
         group->m_block.m_frames.Append(Frame(FromHex("BB CC")));
         return Up(std::move(group));
     },
     "A3 87 81 00 05 80 AA BB CC"},
    {"EmptyCues", [] { return Up(std::make_unique<CMkvCue>()); }, "1C 53 BB 6B 80"},
    {"EmptyTracks", [] { return Up(std::make_unique<CMkvTrack>()); }, "16 54 AE 6B 80"},
    {"EmptySeekHead", [] { return Up(std::make_unique<CMkvSeek>()); }, "11 4D 9B 74 80"},
    {"TrackEntryKindNoneSkipsSettings",
     [] {
         // The kind keeps its default here, so neither settings child is written although both
         // hold values.
         auto entry = std::make_unique<CMkvTrackEntry>();
         entry->m_trackNumber.Set(1);
         entry->m_video.m_pixelWidth.Set(320);
         entry->m_audio.m_channels.Set(2);
         return Up(std::move(entry));
     },
     "AE 83 D7 81 01"},
    {"TrackEntryVideoWithoutChildren",
     [] {
         // Kind 1 writes the video settings even when they are empty, as E0 80, and leaves out the
         // audio settings that were set.
         auto entry = std::make_unique<CMkvTrackEntry>();
         entry->m_trackNumber.Set(1);
         entry->m_trackKind = 1;
         entry->m_audio.m_channels.Set(2);
         return Up(std::move(entry));
     },
     "AE 85 D7 81 01 E0 80"},
    {"TrackEntryAudio",
     [] {
         // Kind 2 is the reverse: 3 bytes of track number and 5 of audio settings make 88, and the
         // pixel width is dropped.
         auto entry = std::make_unique<CMkvTrackEntry>();
         entry->m_trackNumber.Set(2);
         entry->m_trackKind = 2;
         entry->m_audio.m_channels.Set(2);
         entry->m_video.m_pixelWidth.Set(320);
         return Up(std::move(entry));
     },
     "AE 88 D7 81 02 E1 83 9F 81 02"},
    {"InfoDefault", [] { return Up(std::make_unique<CMkvInfo>()); },
     "15 49 A9 66 87 2A D7 B1 83 0F 42 40"},
    {"Segment", [] { return Up(std::make_unique<CMkvSegment>()); },
     "18 53 80 67 01 FF FF FF FF FF FF FF"},
    {"Tags", [] { return Up(std::make_unique<CMkvTags>()); }, "12 54 C3 67 80"},
    // Unset, the Duration's place is held by a Void of its 11 bytes; set, it is 8 bytes.
    {"InfoDurationSlot",
     [] {
         // The payload is 18 bytes (92) here and in the next case, so a Duration can take the
         // place of the Void without moving anything behind it. The Void is EC 89 and nine filler
         // bytes.
         auto info = std::make_unique<CMkvInfo>();
         info->m_durationSlot = true;
         return Up(std::move(info));
     },
     "15 49 A9 66 92 2A D7 B1 83 0F 42 40 EC 89 80 80 80 80 80 80 80 80 80"},
    {"InfoDurationSet",
     [] {
         auto info = std::make_unique<CMkvInfo>();
         info->m_durationSlot = true;
         info->m_duration.Set(1000.0);
         return Up(std::move(info));
     },
     "15 49 A9 66 92 2A D7 B1 83 0F 42 40 44 89 88 40 8F 40 00 00 00 00 00"},
    {"TagsWithATag",
     [] {
         // Four levels of nesting, summed from the inside: the simple tag holds 6 + 6 + 4 = 16
         // bytes (90), the tag 7 + 19 = 26 (9A) and the list 3 + 26 = 29 (9D). The UTF-16 name and
         // value are written as single-byte text.
         auto tags = std::make_unique<CMkvTags>();
         auto tag = std::make_unique<CMkvTag>();
         tag->m_targets.m_tagTrackUID.Set(5);
         auto simple = std::make_unique<CMkvSimpleTag>();
         simple->m_tagName.Set(u"BPS");
         simple->m_tagLanguage.Set("und");
         simple->m_tagString.Set(u"8");
         tag->m_children.Append(std::move(simple));
         tags->m_children.Append(std::move(tag));
         return Up(std::move(tags));
     },
     "12 54 C3 67 9D 73 73 9A 63 C0 84 63 C5 81 05 67 C8 90 45 A3 83 42 50 53 44 7A 83 75 6E 64 "
     "44 87 81 38"},
    {"EbmlHeaderWebm",
     [] {
         // Only the three children given a value are written: 7 + 4 + 4 = 15 bytes, 8F.
         auto ebml = std::make_unique<CMkvEBML>();
         ebml->m_docType.Set("webm");
         ebml->m_docTypeVersion.Set(2);
         ebml->m_docTypeReadVersion.Set(2);
         return Up(std::move(ebml));
     },
     "1A 45 DF A3 8F 42 82 84 77 65 62 6D 42 87 81 02 42 85 81 02"},
};

class MasterTest : public ::testing::TestWithParam<MasterCase> {};

TEST_P(MasterTest, WritesExactBytes) {
    const MasterCase& c = GetParam();
    std::unique_ptr<CMkvID> element = c.make();
    CCaptureStream stream;
    EXPECT_EQ(element->Write(&stream), S_OK);
    EXPECT_EQ(ToHex(stream.Data()), c.expected);
    // A segment reports UNKNOWN_SIZE rather than a byte count, although its header is 12 bytes
    // long, so the comparison would fail for it.
    if (dynamic_cast<CMkvSegment*>(element.get()) == nullptr) {
        EXPECT_EQ(element->GetSize(true), stream.Data().size());
    }
}

// The case names become test names, so they must be unique and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Masters, MasterTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Masters, SegmentReportsUnknownSizeEitherWay) {
    CMkvSegment segment;
    EXPECT_EQ(segment.GetSize(true), UNKNOWN_SIZE);
    EXPECT_EQ(segment.GetSize(false), UNKNOWN_SIZE);
}

TEST(Masters, TagsSizes) {
    CMkvTags tags;
    // With false GetSize counts the payload alone; with true it adds the header, here a 4-byte ID
    // and one size byte.
    EXPECT_EQ(tags.GetSize(false), 0u);
    EXPECT_EQ(tags.GetSize(true), 5u);
}

// The BlockGroup form and the SimpleBlock form can alternate on one object: each write
// sets the block's ID again.
TEST(Masters, BlockGroupSwitchesFormOnEachWrite) {
    auto group = OneFrameGroup(1, 0, FromHex("AA BB CC"), true);
    // Ignored by the first write, which uses the simple form, and written as 9B 81 28 by the
    // second.
    group->m_blockDuration.Set(40);
    CCaptureStream first;
    group->Write(&first);
    EXPECT_EQ(ToHex(first.Data()), "A3 87 81 00 00 80 AA BB CC");
    EXPECT_EQ(group->GetSize(true), 9u);

    group->m_simpleBlock = false;
    CCaptureStream second;
    group->Write(&second);
    EXPECT_EQ(ToHex(second.Data()), "A0 8C 9B 81 28 A1 87 81 00 00 00 AA BB CC");
    // The reported size follows the current form: 9 bytes before, now a 2-byte header and 12 bytes
    // of payload.
    EXPECT_EQ(group->GetSize(true), second.Data().size());
    EXPECT_EQ(group->m_block.m_id, MkvId::Block);
}

// A master reports S_OK even when the stream refuses everything.
TEST(Masters, MasterResultIgnoresStreamFailures) {
    CMkvCluster cluster;
    cluster.m_timecode.Set(1000);
    cluster.m_children.Append(OneFrameGroup(1, 0, FromHex("AA"), true));
    CMkvInfo info;
    CCaptureStream stream;
    // From write 0 on, each write is refused, so not even the first ID reaches the stream.
    stream.FailWritesFrom(0, STG_E_MEDIUMFULL);
    // A caller therefore cannot learn from a master's result that the medium is full.
    EXPECT_EQ(cluster.Write(&stream), S_OK);
    EXPECT_EQ(info.Write(&stream), S_OK);
    EXPECT_TRUE(stream.Data().empty());
}

// Sizes add up at every level of a cluster with many blocks of both forms, so the size
// fields a master writes always describe exactly what follows.
TEST(Masters, ClusterSizeMatchesBytesAtEveryLevel) {
    CMkvCluster cluster;
    cluster.m_timecode.Set(3000);
    for (int i = 0; i < 40; ++i) {
        // The payloads grow from 0 to 273 bytes, so empty frames and both one-byte and two-byte
        // block sizes occur. Every third block takes the BlockGroup form.
        auto group =
            OneFrameGroup(1 + i % 3, i * 25, Bytes(static_cast<size_t>(i * 7), 0x11), i % 3 != 2);
        if (i % 3 == 2) {
            group->m_blockDuration.Set(2000);
        }
        cluster.m_children.Append(std::move(group));
    }
    CCaptureStream stream;
    cluster.Write(&stream);
    ASSERT_EQ(cluster.GetSize(true), stream.Data().size());
    // The header's size field holds the payload size: 4 ID bytes, then a 2-byte size.
    const Bytes& data = stream.Data();
    uint64_t payload = cluster.GetSize(false);
    // A one-byte size reaches 126 and a two-byte size 16382, because the value with all bits set
    // means unknown. Between these limits the header layout checked below is certain.
    ASSERT_GT(payload, 126u);
    ASSERT_LT(payload, 16383u);
    // 0x40 marks a two-byte size and leaves six bits for the high part: a payload of 0x1234 would
    // be written as 52 34.
    EXPECT_EQ(data[4], 0x40 | (payload >> 8));
    EXPECT_EQ(data[5], payload & 0xFF);
}

TEST(Masters, ListsAppendIterateRemoveClear) {
    CMkvCue cues;
    CMkvCuePoint* points[3];
    for (int i = 0; i < 3; ++i) {
        auto point = std::make_unique<CMkvCuePoint>();
        point->m_cueTime.Set(static_cast<uint64_t>(i * 1000));
        // Taken before the move below empties the unique_ptr. The list owns the point from then
        // on.
        points[i] = point.get();
        cues.m_children.Append(std::move(point));
    }
    EXPECT_EQ(cues.m_children.Count(), 3u);
    EXPECT_EQ(cues.m_children.First(), points[0]);
    EXPECT_EQ(cues.m_children.Last(), points[2]);

    cues.m_children.Remove(points[1]);
    std::vector<uint64_t> times;
    for (CMkvCuePoint* point : cues.m_children) {
        times.push_back(point->m_cueTime.m_value);
    }
    EXPECT_EQ(times, (std::vector<uint64_t>{0, 2000}));
    CCaptureStream stream;
    cues.Write(&stream);
    // After the removal the neighbours stay in order: 5 bytes for time 0 and 6 for time 2000 (07
    // D0) make 8B.
    EXPECT_EQ(ToHex(stream.Data()), "1C 53 BB 6B 8B BB 83 B3 81 00 BB 84 B3 82 07 D0");

    cues.m_children.RemoveFirst();
    EXPECT_EQ(cues.m_children.First(), points[2]);
    cues.m_children.Clear();
    EXPECT_TRUE(cues.m_children.Empty());
    // An emptied list still counts as a written element: 4 ID bytes and a zero size.
    EXPECT_EQ(cues.GetSize(true), 5u);
}

// Broken list use is an error carrying an HRESULT, never undefined behaviour.
TEST(Masters, ListMisuseThrows) {
    CMkvSeek seekHead;
    CMkvSeekHead stranger;
    // Checks both that something is thrown and which HRESULT it carries. An exception of another
    // type is not caught here and fails the test.
    auto expectThrow = [](const std::function<void()>& f, HRESULT expected) {
        try {
            f();
            ADD_FAILURE() << "no exception";
        } catch (const CHResultError& e) {
            EXPECT_EQ(e.Result(), expected);
        }
    };
    expectThrow([&] { seekHead.m_children.Remove(&stranger); }, E_FAIL);
    expectThrow([&] { seekHead.m_children.RemoveFirst(); }, E_FAIL);
    // A null child gets a code of its own, unlike the two removals above, where the list lacks the
    // element asked for.
    expectThrow([&] { seekHead.m_children.Append(static_cast<CMkvSeekHead*>(nullptr)); },
                E_INVALIDARG);
}

// The write result is dropped, as a master returns S_OK whatever the stream does; callers compare
// the bytes.
Bytes WriteToBytes(CMkvID& element) {
    CCaptureStream stream;
    element.Write(&stream);
    return stream.Data();
}

// The Tracks element is written from copies of each input's entry: a copy carries every
// child's ID, size length, value and set flag, deep strings and bytes, the kind and both
// settings children, and stays intact when the source changes or dies.
TEST(Masters, TrackEntryCopyIsDeepAndComplete) {
    // On the heap, so that it can be destroyed before the last comparison with its copy.
    auto source = std::make_unique<CMkvTrackEntry>();
    source->m_trackNumber.Set(1);
    source->m_trackUID.Set(0x12345678);
    source->m_trackType.Set(1);
    source->m_flagLacing.Set(0);
    source->m_name.Set(u"Cam\u00E9ra");
    source->m_language.Set("fra");
    const char codecId[] = "V_MPEG4/ISO/AVC";
    // sizeof counts the terminating zero, so 16 bytes are passed for 15 characters.
    source->m_codecID.Set(codecId, sizeof(codecId));
    Bytes config = FromHex("01 64 00 1F FF E1 00 04 67 64 00 1F");
    source->m_codecPrivate.Set(config.data(), static_cast<uint32_t>(config.size()));
    source->m_defaultDuration.Set(40000000);
    source->m_trackKind = 1;
    source->m_video.m_pixelWidth.Set(320);
    source->m_video.m_pixelHeight.Set(240);
    source->m_video.m_frameRate.Set(25.0f);
    // Kind 1 keeps this value out of the written bytes, so the byte comparisons say nothing about
    // it.
    source->m_audio.m_samplingFrequency.Set(48000.0f);
    source->m_codecPrivate.m_sizeLength = 4;
    // Taken once all fields are set, the size length included, since it is the reference for both
    // later comparisons.
    Bytes original = WriteToBytes(*source);

    CMkvTrackEntry copy;
    // Declared first and assigned afterwards, so that the assignment operator is tested and not
    // the copy constructor.
    copy = *source;
    EXPECT_EQ(WriteToBytes(copy), original);
    EXPECT_EQ(copy.m_codecPrivate.m_sizeLength, 4);
    EXPECT_EQ(copy.m_trackKind, 1);
    // Equal bytes alone would also result from a shared buffer; different addresses rule that out.
    EXPECT_NE(copy.m_codecPrivate.m_data.Data(), source->m_codecPrivate.m_data.Data());

    // The copy does not share anything with its source.
    source->m_name.Set(u"x");
    source->m_codecPrivate.Set("\x01", 1);
    source->m_trackKind = 2;
    source->m_video.m_pixelWidth.Set(1920);
    source.reset();
    EXPECT_EQ(WriteToBytes(copy), original);

    // The kind and the audio settings travel too.
    CMkvTrackEntry audio;
    audio.m_trackKind = 2;
    audio.m_audio.m_channels.Set(6);
    // The target is already filled, so unset flags and empty data must be copied as well.
    // Otherwise the track number and codec data of the video entry would survive and show up in
    // the bytes.
    copy = audio;
    EXPECT_EQ(ToHex(WriteToBytes(copy)), "AE 85 E1 83 9F 81 06");
    EXPECT_FALSE(copy.m_trackNumber.m_set);
    EXPECT_TRUE(copy.m_codecPrivate.m_data.Empty());
}

} // namespace
