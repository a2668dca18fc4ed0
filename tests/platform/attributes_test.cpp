// The attribute store and media type objects of the platform layer behave as Media Foundation
// documents them for the calls the system and its hosts make.
#include "platform/platform.h"
#include "platform/posix/mfattributes_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

// The three keys differ in their last byte alone, so a lookup that compared less than the whole
// GUID would mix them up.
ZR_DEFINE_GUID(kKeyA, 0x11111111, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 1);
ZR_DEFINE_GUID(kKeyB, 0x11111111, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 2);
ZR_DEFINE_GUID(kKeyC, 0x11111111, 0x0000, 0x0000, 0, 0, 0, 0, 0, 0, 0, 3);
// Used as a stored value, not as a key.
ZR_DEFINE_GUID(kValueGuid, 0x22222222, 0x3333, 0x4444, 1, 2, 3, 4, 5, 6, 7, 8);

// Owns one reference to a new store for the length of a test. A failed creation is recorded but
// does not end the test, and leaves p null, which the destructor allows for. The 4 is an initial
// size and not a limit: the first test puts six items in.
struct AttributesPtr {
    IMFAttributes* p = nullptr;
    AttributesPtr() { EXPECT_EQ(MFCreateAttributes(&p, 4), S_OK); }
    ~AttributesPtr() {
        if (p != nullptr) {
            p->Release();
        }
    }
    IMFAttributes* operator->() const { return p; }
};

// A COM object that counts its references, to see the store hold and drop them.
class CCounted : public IUnknown {
public:
    // Any interface but IUnknown is refused with a null pointer, which lets a test see GetUnknown
    // pass the refusal on.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_count; }
    // Reaching zero deletes nothing, because the tests keep these objects on the stack and read
    // the count afterwards.
    STDMETHODIMP_(ULONG) Release() override { return --m_count; }
    // The 1 stands for the test's own reference, so a count of 2 means that exactly one other
    // holder exists.
    ULONG m_count = 1;
};

// Stores one item of each of six types, then checks values, refusals, item types and replacement
// on that same store. The string and the blob are checked by type alone here; the next test reads
// such values back.
TEST(Attributes, EachTypeRoundTripsAndOtherGettersRefuseIt) {
    AttributesPtr a;
    const WCHAR text[] = u"ab\u00e9";
    const UINT8 blob[] = {1, 2, 3};
    ASSERT_EQ(a->SetUINT32(kKeyA, 7), S_OK);
    // The value needs 33 bits, so a store that cut it to 32 would give back 0x23456789.
    ASSERT_EQ(a->SetUINT64(kKeyB, 0x123456789ULL), S_OK);
    // 2.5 has an exact binary form, so the comparison below can ask for plain equality.
    ASSERT_EQ(a->SetDouble(kKeyC, 2.5), S_OK);
    ASSERT_EQ(a->SetGUID(MF_MT_MAJOR_TYPE, kValueGuid), S_OK);
    ASSERT_EQ(a->SetString(MF_MT_SUBTYPE, text), S_OK);
    ASSERT_EQ(a->SetBlob(MF_MT_USER_DATA, blob, 3), S_OK);

    UINT32 u32 = 0;
    UINT64 u64 = 0;
    double d = 0;
    GUID g = GUID_NULL;
    EXPECT_EQ(a->GetUINT32(kKeyA, &u32), S_OK);
    EXPECT_EQ(u32, 7u);
    EXPECT_EQ(a->GetUINT64(kKeyB, &u64), S_OK);
    EXPECT_EQ(u64, 0x123456789ULL);
    EXPECT_EQ(a->GetDouble(kKeyC, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(a->GetGUID(MF_MT_MAJOR_TYPE, &g), S_OK);
    EXPECT_EQ(g, kValueGuid);

    // Types are strict: a UINT32 is not a UINT64, and the reverse.
    EXPECT_EQ(a->GetUINT64(kKeyA, &u64), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetUINT32(kKeyB, &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetGUID(kKeyC, &g), MF_E_INVALIDTYPE);
    // This key was never set. An absent key has its own error, distinct from that of a key holding
    // another type.
    EXPECT_EQ(a->GetUINT32(MF_MT_FRAME_SIZE, &u32), MF_E_ATTRIBUTENOTFOUND);

    MF_ATTRIBUTE_TYPE type;
    const std::pair<GUID, MF_ATTRIBUTE_TYPE> types[] = {
        {kKeyA, MF_ATTRIBUTE_UINT32},         {kKeyB, MF_ATTRIBUTE_UINT64},
        {kKeyC, MF_ATTRIBUTE_DOUBLE},         {MF_MT_MAJOR_TYPE, MF_ATTRIBUTE_GUID},
        {MF_MT_SUBTYPE, MF_ATTRIBUTE_STRING}, {MF_MT_USER_DATA, MF_ATTRIBUTE_BLOB}};
    for (const auto& [key, expected] : types) {
        EXPECT_EQ(a->GetItemType(key, &type), S_OK);
        EXPECT_EQ(type, expected);
    }
    UINT32 count = 0;
    EXPECT_EQ(a->GetCount(&count), S_OK);
    EXPECT_EQ(count, 6u);

    // Setting an existing key replaces the value and its type, in place.
    ASSERT_EQ(a->SetUINT64(kKeyA, 9), S_OK);
    EXPECT_EQ(a->GetUINT64(kKeyA, &u64), S_OK);
    EXPECT_EQ(u64, 9u);
    GUID key = GUID_NULL;
    // A null value pointer asks for the key alone. kKeyA was set first and must still be at index
    // 0; a replacement done as delete and append would have moved it to index 5 and brought kKeyB
    // here.
    EXPECT_EQ(a->GetItemByIndex(0, &key, nullptr), S_OK);
    EXPECT_EQ(key, kKeyA);
    // Six items have the indexes 0 to 5, so 6 is the first one out of range.
    EXPECT_EQ(a->GetItemByIndex(6, &key, nullptr), MF_E_INVALIDINDEX);
}

TEST(Attributes, StringsAndBlobsHonourBufferSizes) {
    AttributesPtr a;
    ASSERT_EQ(a->SetString(kKeyA, u"hello"), S_OK);
    UINT32 length = 0;
    EXPECT_EQ(a->GetStringLength(kKeyA, &length), S_OK);
    // The length leaves out the terminating zero, unlike the buffer size passed to GetString.
    EXPECT_EQ(length, 5u);
    WCHAR buffer[6] = {};
    // The buffer size counts the terminating zero.
    EXPECT_EQ(a->GetString(kKeyA, buffer, 5, &length), E_NOT_SUFFICIENT_BUFFER);
    // Five characters and the zero just fit into 6.
    EXPECT_EQ(a->GetString(kKeyA, buffer, 6, &length), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"hello");
    EXPECT_EQ(length, 5u);
    LPWSTR allocated = nullptr;
    // The store allocates this copy and the caller owns it, so it has to go back through
    // CoTaskMemFree.
    EXPECT_EQ(a->GetAllocatedString(kKeyA, &allocated, &length), S_OK);
    EXPECT_EQ(std::u16string(allocated), u"hello");
    CoTaskMemFree(allocated);

    const UINT8 bytes[] = {9, 8, 7, 6};
    ASSERT_EQ(a->SetBlob(kKeyB, bytes, 4), S_OK);
    UINT32 size = 0;
    EXPECT_EQ(a->GetBlobSize(kKeyB, &size), S_OK);
    EXPECT_EQ(size, 4u);
    UINT8 out[4] = {};
    // A blob has no terminator: its 4 bytes need a buffer of exactly 4, and 3 is refused.
    EXPECT_EQ(a->GetBlob(kKeyB, out, 3, &size), E_NOT_SUFFICIENT_BUFFER);
    EXPECT_EQ(a->GetBlob(kKeyB, out, 4, &size), S_OK);
    EXPECT_EQ(std::vector<UINT8>(out, out + 4), std::vector<UINT8>(bytes, bytes + 4));
    UINT8* block = nullptr;
    EXPECT_EQ(a->GetAllocatedBlob(kKeyB, &block, &size), S_OK);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(std::vector<UINT8>(block, block + 4), std::vector<UINT8>(bytes, bytes + 4));
    CoTaskMemFree(block);

    // An empty blob is a value of its own, not an absent key.
    ASSERT_EQ(a->SetBlob(kKeyC, nullptr, 0), S_OK);
    // size still holds 4 from the calls above, so reading 0 below proves that this call wrote it.
    EXPECT_EQ(a->GetBlobSize(kKeyC, &size), S_OK);
    EXPECT_EQ(size, 0u);
    // A null pointer is accepted only together with a size of zero, as in the call above.
    EXPECT_EQ(a->SetBlob(kKeyC, nullptr, 3), E_POINTER);
    EXPECT_EQ(a->GetStringLength(kKeyB, &length), MF_E_INVALIDTYPE);
}

TEST(Attributes, ItemsArePropVariantsAndKeepInsertionOrder) {
    AttributesPtr a;
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_UI4;
    value.ulVal = 5;
    ASSERT_EQ(a->SetItem(kKeyC, value), S_OK);
    ASSERT_EQ(a->SetGUID(kKeyA, kValueGuid), S_OK);
    ASSERT_EQ(a->SetString(kKeyB, u"x"), S_OK);
    // Only the type tag changes; the union keeps its 5. The refused SetItem must leave the GUID
    // under kKeyA alone, which the loop below confirms at index 1.
    value.vt = VT_I4; // not an attribute type
    EXPECT_EQ(a->SetItem(kKeyA, value), MF_E_INVALIDTYPE);

    // The order of insertion, which differs from the numeric order of the keys, so a store that
    // sorted them would fail here.
    const GUID order[] = {kKeyC, kKeyA, kKeyB};
    for (UINT32 i = 0; i < 3; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT item;
        PropVariantInit(&item);
        ASSERT_EQ(a->GetItemByIndex(i, &key, &item), S_OK);
        EXPECT_EQ(key, order[i]);
        PROPVARIANT copy;
        // PropVariantCopy fills its target without clearing it first, so copy needs no
        // PropVariantInit.
        ASSERT_EQ(PropVariantCopy(&copy, &item), S_OK);
        BOOL same = FALSE;
        // For the GUID and the string, copy points to memory of its own. A match therefore shows
        // that values are compared by content and not by pointer.
        EXPECT_EQ(a->CompareItem(key, copy, &same), S_OK);
        EXPECT_TRUE(same);
        // Index 1 is kKeyA, the item that holds a GUID.
        if (i == 1) {
            EXPECT_EQ(item.vt, VT_CLSID);
            EXPECT_NE(copy.puuid, item.puuid); // a deep copy
            EXPECT_EQ(*copy.puuid, kValueGuid);
        }
        // item and copy each own what they point to, so both have to be cleared.
        EXPECT_EQ(PropVariantClear(&copy), S_OK);
        EXPECT_EQ(PropVariantClear(&item), S_OK);
        EXPECT_EQ(item.vt, VT_EMPTY);
    }
    // With a null value pointer GetItem only tells whether the key exists.
    EXPECT_EQ(a->GetItem(kKeyB, nullptr), S_OK);
    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
    // Deleting a key that is already gone still succeeds.
    EXPECT_EQ(a->DeleteItem(kKeyA), S_OK);
    EXPECT_EQ(a->GetItem(kKeyA, nullptr), MF_E_ATTRIBUTENOTFOUND);
    GUID key = GUID_NULL;
    // The deletion closed the gap: kKeyB moved from index 2 to index 1.
    EXPECT_EQ(a->GetItemByIndex(1, &key, nullptr), S_OK);
    EXPECT_EQ(key, kKeyB);
}

TEST(Attributes, UnknownsAreHeldAndReleased) {
    // Declared outside the inner block so that it outlives both stores and can be counted after
    // they are gone.
    CCounted object;
    {
        AttributesPtr a;
        ASSERT_EQ(a->SetUnknown(kKeyA, &object), S_OK);
        EXPECT_EQ(object.m_count, 2u);
        IUnknown* out = nullptr;
        // GetUnknown hands out a reference of its own, which the Release below gives back, taking
        // the count from 3 to 2.
        EXPECT_EQ(a->GetUnknown(kKeyA, IID_IUnknown, reinterpret_cast<void**>(&out)), S_OK);
        EXPECT_EQ(out, &object);
        out->Release();
        EXPECT_EQ(a->GetUnknown(kKeyA, IID_IMFAttributes, reinterpret_cast<void**>(&out)),
                  E_NOINTERFACE);
        AttributesPtr b;
        // The copy shares the object and takes its own reference: one for the test, one for a and
        // one for b make 3.
        ASSERT_EQ(a->CopyAllItems(b.p), S_OK);
        EXPECT_EQ(object.m_count, 3u);
        // Emptying a drops only the reference of a; b keeps the object until the end of the block.
        ASSERT_EQ(a->DeleteAllItems(), S_OK);
        EXPECT_EQ(object.m_count, 2u);
    }
    EXPECT_EQ(object.m_count, 1u);
}

// A number or a GUID set over any value replaces it where it stands, letting go of what it
// held.
TEST(Attributes, AScalarReplacesAnyValueInPlace) {
    // Locals are destroyed in reverse order, so the object outlives the store even if an ASSERT
    // leaves the test early.
    CCounted object;
    AttributesPtr a;
    ASSERT_EQ(a->SetUnknown(kKeyA, &object), S_OK);
    ASSERT_EQ(a->SetString(kKeyB, u"text"), S_OK);
    const UINT8 blob[] = {1, 2, 3};
    ASSERT_EQ(a->SetBlob(kKeyC, blob, sizeof(blob)), S_OK);
    EXPECT_EQ(object.m_count, 2u);
    ASSERT_EQ(a->SetUINT32(kKeyA, 7), S_OK);
    // The number took the place of the pointer, and the store's reference went with it at once,
    // without waiting for the store's end.
    EXPECT_EQ(object.m_count, 1u);
    ASSERT_EQ(a->SetGUID(kKeyB, kValueGuid), S_OK);
    ASSERT_EQ(a->SetDouble(kKeyC, 2.5), S_OK);
    UINT32 count = 0;
    ASSERT_EQ(a->GetCount(&count), S_OK);
    // Three replacements add no items.
    EXPECT_EQ(count, 3u);
    const GUID keys[] = {kKeyA, kKeyB, kKeyC};
    const MF_ATTRIBUTE_TYPE types[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_GUID, MF_ATTRIBUTE_DOUBLE};
    for (UINT32 i = 0; i < 3; ++i) {
        GUID key = GUID_NULL;
        PROPVARIANT value;
        PropVariantInit(&value);
        ASSERT_EQ(a->GetItemByIndex(i, &key, &value), S_OK);
        EXPECT_TRUE(key == keys[i]) << i;
        // The attribute type constants have the values of the matching VARTYPEs, so one can be
        // compared with the other after a cast.
        EXPECT_EQ(value.vt, static_cast<VARTYPE>(types[i])) << i;
        PropVariantClear(&value);
    }
    UINT32 number = 0;
    EXPECT_EQ(a->GetUINT32(kKeyA, &number), S_OK);
    EXPECT_EQ(number, 7u);
    UINT32 length = 0;
    // After the replacement the old type is refused as if it had never been there.
    EXPECT_EQ(a->GetStringLength(kKeyB, &length), MF_E_INVALIDTYPE);
    EXPECT_EQ(a->GetBlobSize(kKeyC, &length), MF_E_INVALIDTYPE);
    GUID guid = GUID_NULL;
    EXPECT_EQ(a->GetGUID(kKeyB, &guid), S_OK);
    EXPECT_TRUE(guid == kValueGuid);
    // And back: a string over a number.
    ASSERT_EQ(a->SetString(kKeyA, u"again"), S_OK);
    EXPECT_EQ(a->GetStringLength(kKeyA, &length), S_OK);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(a->GetUINT32(kKeyA, &number), MF_E_INVALIDTYPE);
}

TEST(Attributes, CompareFollowsTheMatchTypes) {
    AttributesPtr small;
    AttributesPtr large;
    small->SetUINT32(kKeyA, 1);
    large->SetUINT32(kKeyA, 1);
    large->SetUINT32(kKeyB, 2);
    // One match type with the answer expected in each direction. "Our" items belong to the store
    // that is called, "their" items to the one passed in.
    struct Row {
        MF_ATTRIBUTES_MATCH_TYPE match;
        BOOL smallToLarge;
        BOOL largeToSmall;
    };
    // small holds {A} and large holds {A, B}. Our items: A is in large, so TRUE, but B is not in
    // small, so FALSE the other way. The intersection is {A} from either side, and the smaller
    // store is small whichever one is called, so both rows give TRUE twice.
    const Row rows[] = {
        {MF_ATTRIBUTES_MATCH_OUR_ITEMS, TRUE, FALSE},
        {MF_ATTRIBUTES_MATCH_THEIR_ITEMS, FALSE, TRUE},
        {MF_ATTRIBUTES_MATCH_ALL_ITEMS, FALSE, FALSE},
        {MF_ATTRIBUTES_MATCH_INTERSECTION, TRUE, TRUE},
        {MF_ATTRIBUTES_MATCH_SMALLER, TRUE, TRUE},
    };
    for (const Row& row : rows) {
        // -1 is neither TRUE nor FALSE, so a Compare that left the result unwritten would show.
        BOOL result = -1;
        EXPECT_EQ(small->Compare(large.p, row.match, &result), S_OK);
        EXPECT_EQ(result, row.smallToLarge) << row.match;
        EXPECT_EQ(large->Compare(small.p, row.match, &result), S_OK);
        EXPECT_EQ(result, row.largeToSmall) << row.match;
    }
    // A differing common value breaks every kind of match.
    large->SetUINT32(kKeyA, 3);
    for (const Row& row : rows) {
        // Starts as TRUE so that the expected FALSE has to come from the call.
        BOOL result = TRUE;
        EXPECT_EQ(small->Compare(large.p, row.match, &result), S_OK);
        EXPECT_FALSE(result) << row.match;
    }
    BOOL self = FALSE;
    // Both sides are one store, so a Compare that locks both has to bear taking the same lock
    // twice.
    EXPECT_EQ(large->Compare(large.p, MF_ATTRIBUTES_MATCH_ALL_ITEMS, &self), S_OK);
    EXPECT_TRUE(self);
}

TEST(Attributes, SizeAndRatioHelpersPackHighFirst) {
    AttributesPtr a;
    ASSERT_EQ(MFSetAttributeSize(a.p, MF_MT_FRAME_SIZE, 1920, 1080), S_OK);
    UINT64 packed = 0;
    // Reads the raw number to check the layout itself, which a matching getter would hide.
    ASSERT_EQ(a->GetUINT64(MF_MT_FRAME_SIZE, &packed), S_OK);
    // The width fills the upper 32 bits and the height the lower. The ULL suffix is needed, since
    // a 32-bit value cannot be shifted by 32.
    EXPECT_EQ(packed, (1920ULL << 32) | 1080);
    UINT32 num = 0;
    UINT32 den = 0;
    ASSERT_EQ(MFSetAttributeRatio(a.p, MF_MT_FRAME_RATE, 30000, 1001), S_OK);
    ASSERT_EQ(MFGetAttributeRatio(a.p, MF_MT_FRAME_RATE, &num, &den), S_OK);
    EXPECT_EQ(num, 30000u);
    EXPECT_EQ(den, 1001u);
    EXPECT_EQ(MFGetAttributeSize(a.p, MF_MT_PIXEL_ASPECT_RATIO, &num, &den),
              MF_E_ATTRIBUTENOTFOUND);
    // The key is absent, so the caller's default of 2 comes back and no error is seen.
    EXPECT_EQ(MFGetAttributeUINT32(a.p, MF_MT_INTERLACE_MODE, 2), 2u);
}

TEST(Attributes, LockStoreHoldsOutOtherThreads) {
    AttributesPtr a;
    ASSERT_EQ(a->LockStore(), S_OK);
    std::atomic<bool> written{false};
    // The writer blocks inside SetUINT32 while the store is locked, and sets the flag only after
    // that call returns.
    std::thread writer([&] {
        a->SetUINT32(kKeyA, 1);
        written = true;
    });
    // Gives the writer time to start and run into the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(written);
    // The owner itself is not held out.
    EXPECT_EQ(a->SetUINT32(kKeyB, 2), S_OK);
    // Must come before the join: the writer cannot finish while this thread holds the lock.
    ASSERT_EQ(a->UnlockStore(), S_OK);
    writer.join();
    EXPECT_TRUE(written);
    UINT32 value = 0;
    EXPECT_EQ(a->GetUINT32(kKeyA, &value), S_OK);
    EXPECT_EQ(value, 1u);
}

TEST(MediaType, MajorTypeCompressionAndEquality) {
    IMFMediaType* a = nullptr;
    IMFMediaType* b = nullptr;
    ASSERT_EQ(MFCreateMediaType(&a), S_OK);
    ASSERT_EQ(MFCreateMediaType(&b), S_OK);
    GUID major = GUID_NULL;
    // A new media type has no attributes, not even a major type, and without one IsEqual refuses
    // to compare.
    EXPECT_EQ(a->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    DWORD flags = 0;
    EXPECT_EQ(a->IsEqual(b, &flags), MF_E_INVALIDTYPE);

    for (IMFMediaType* t : {a, b}) {
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        MFSetAttributeSize(t, MF_MT_FRAME_SIZE, 640, 480);
    }
    EXPECT_EQ(a->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);
    BOOL compressed = FALSE;
    // The attribute about independent samples is not set yet, and its absence counts as
    // compressed. Setting it to 1 below turns the answer round.
    EXPECT_EQ(a->IsCompressedFormat(&compressed), S_OK);
    EXPECT_TRUE(compressed);
    a->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    EXPECT_EQ(a->IsCompressedFormat(&compressed), S_OK);
    EXPECT_FALSE(compressed);

    const DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // One type's attributes being a subset of the other's still counts as equal data.
    EXPECT_EQ(a->IsEqual(b, &flags), S_OK);
    EXPECT_EQ(flags, all);
    const UINT8 user[] = {1};
    b->SetBlob(MF_MT_USER_DATA, user, 1);
    // Each type now has an item that the other lacks, the sample flag in a and the user data in b.
    // Only the user data bit drops out, because the items they share still agree.
    EXPECT_EQ(a->IsEqual(b, &flags), S_FALSE);
    EXPECT_EQ(flags, all & ~MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA);
    // The new subtype costs the format type bit, and the height of 360 against 480 costs the
    // format data bit. The major type is all that still matches.
    b->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_HEVC);
    MFSetAttributeSize(b, MF_MT_FRAME_SIZE, 640, 360);
    EXPECT_EQ(a->IsEqual(b, &flags), S_FALSE);
    EXPECT_EQ(flags, static_cast<DWORD>(MF_MEDIATYPE_EQUAL_MAJOR_TYPES));

    IMFAttributes* attributes = nullptr;
    EXPECT_EQ(a->QueryInterface(IID_IMFAttributes, reinterpret_cast<void**>(&attributes)), S_OK);
    // COM identity: asking the object for another of its interfaces must lead back to the same
    // object.
    EXPECT_EQ(static_cast<IUnknown*>(attributes), static_cast<IUnknown*>(a));
    attributes->Release();
    // Zero shows that no reference is left over, the one from QueryInterface having been released
    // just above.
    EXPECT_EQ(a->Release(), 0u);
    EXPECT_EQ(b->Release(), 0u);
}

} // namespace
