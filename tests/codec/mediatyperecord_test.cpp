// The media type record and the TrackUIDs.
#include "common/videoblocks.h"

#include "codec/codecguids.h"
#include "codec/mediatyperecord.h"
#include "codec/trackuid.h"
#include "common/hex.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using namespace videotest;
using CodecGuid::FourccSubtype;

// Walks one format block through copy, assign and free. b goes into its first copy uninitialised,
// so MediaTypeCopy may not read or free what its target held, while a is initialised before
// anything is assigned to it.
TEST(MediaTypeRecord, InitialiseCopyAssignFree) {
    AM_MEDIA_TYPE a;
    MediaTypeInit(&a);
    EXPECT_TRUE(a.bFixedSizeSamples);
    EXPECT_EQ(a.lSampleSize, 1u);
    EXPECT_EQ(a.cbFormat, 0u);
    EXPECT_EQ(a.pbFormat, nullptr);

    CTypeFixture source(FourccSubtype("VP80"), CodecGuid::FORMAT_VideoInfo, VideoInfo().bytes);
    source.m_type.lSampleSize = 77;
    AM_MEDIA_TYPE b;
    ASSERT_EQ(MediaTypeCopy(&b, &source.m_type), S_OK);
    // Different pointers with equal bytes prove a deep copy. The 88 bytes are the size of a
    // VIDEOINFOHEADER.
    EXPECT_NE(b.pbFormat, source.m_type.pbFormat);
    EXPECT_EQ(b.cbFormat, 88u);
    EXPECT_EQ(std::memcmp(b.pbFormat, source.m_type.pbFormat, 88), 0);
    EXPECT_EQ(b.lSampleSize, 77u);
    EXPECT_EQ(b.subtype, FourccSubtype("VP80"));

    ASSERT_EQ(MediaTypeAssign(&a, &b), S_OK);
    EXPECT_EQ(a.cbFormat, 88u);
    ASSERT_EQ(MediaTypeAssign(&a, &a), S_OK); // itself: nothing changes
    EXPECT_EQ(a.cbFormat, 88u);
    ASSERT_NE(a.pbFormat, nullptr);
    MediaTypeFree(&a);
    EXPECT_EQ(a.cbFormat, 0u);
    EXPECT_EQ(a.pbFormat, nullptr);
    MediaTypeFree(&b);

    // A size without a block copies as no block.
    AM_MEDIA_TYPE lying;
    MediaTypeInit(&lying);
    lying.cbFormat = 50;
    ASSERT_EQ(MediaTypeCopy(&b, &lying), S_OK);
    EXPECT_EQ(b.cbFormat, 0u);
    EXPECT_EQ(b.pbFormat, nullptr);
}

// Follows the count through each step: 1 at the start, 2 with a's reference, 3 after the copy, 2
// once b is freed and 1 once a is.
TEST(MediaTypeRecord, HoldsOneReferenceOnItsObject) {
    struct CCounted : IUnknown {
        STDMETHODIMP QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        STDMETHODIMP_(ULONG) AddRef() override { return ++m_count; }
        // Does not delete at zero, because the object lives on the stack.
        STDMETHODIMP_(ULONG) Release() override { return --m_count; }
        ULONG m_count = 1;
    } object;
    AM_MEDIA_TYPE a;
    MediaTypeInit(&a);
    a.pUnk = &object;
    // Setting pUnk directly counts nothing, so this takes the reference that freeing a gives back.
    object.AddRef();
    AM_MEDIA_TYPE b;
    ASSERT_EQ(MediaTypeCopy(&b, &a), S_OK);
    EXPECT_EQ(object.m_count, 3u);
    MediaTypeFree(&b);
    EXPECT_EQ(b.pUnk, nullptr);
    MediaTypeFree(&a);
    EXPECT_EQ(object.m_count, 1u);
}

TEST(TrackUID, RandomNonZeroAndUniqueWhenWritten) {
    std::set<uint64_t> drawn;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t uid = NewTrackUID();
        EXPECT_NE(uid, 0u);
        drawn.insert(uid);
    }
    // With evenly drawn 64-bit values, a repeat among 1000 is too unlikely to make this fail by
    // chance.
    EXPECT_EQ(drawn.size(), 1000u);
    // Fresh threads do not all start from the same value.
    uint64_t a = 0;
    uint64_t b = 0;
    // Joined at once, so the two draws never overlap.
    std::thread([&] { a = NewTrackUID(); }).join();
    std::thread([&] { b = NewTrackUID(); }).join();
    EXPECT_NE(a, b);

    CMkvTrackEntry one;
    CMkvTrackEntry two;
    CMkvTrackEntry three;
    CMkvTrackEntry unset;
    one.m_trackUID.Set(41);
    two.m_trackUID.Set(41);
    three.m_trackUID.Set(0);
    // Covers a null entry, a duplicate, a zero and a UID that was never set.
    MakeTrackUIDsUnique({&one, nullptr, &two, &three, &unset});
    EXPECT_EQ(one.m_trackUID.m_value, 41u); // the first keeps its UID
    const std::set<uint64_t> uids = {one.m_trackUID.m_value, two.m_trackUID.m_value,
                                     three.m_trackUID.m_value, unset.m_trackUID.m_value};
    // Four distinct values mean that no two tracks share a UID.
    EXPECT_EQ(uids.size(), 4u);
    EXPECT_EQ(uids.count(0), 0u);
    EXPECT_TRUE(unset.m_trackUID.m_set);
}

} // namespace
