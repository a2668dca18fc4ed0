// The stand-ins of IMFSample and IMFMediaBuffer behave as the multiplexer's intake relies on.
#include "muxfixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Gives back one COM reference instead of calling delete, because a sample or the platform may
// still hold the buffer.
struct BufferDeleter {
    void operator()(IMFMediaBuffer* buffer) const { buffer->Release(); }
};
using BufferPtr = std::unique_ptr<IMFMediaBuffer, BufferDeleter>;

// The capacity is maxLength and the current length is data.size(), so data must be no longer than
// maxLength: the copy runs before SetCurrentLength could refuse the length. Three bytes with
// maxLength 8 give a buffer of length 3 that has room for 8.
BufferPtr MakeBuffer(const Bytes& data, DWORD maxLength) {
    IMFMediaBuffer* buffer = nullptr;
    EXPECT_EQ(S_OK, MFCreateMemoryBuffer(maxLength, &buffer));
    BYTE* bytes = nullptr;
    EXPECT_EQ(S_OK, buffer->Lock(&bytes, nullptr, nullptr));
    std::copy(data.begin(), data.end(), bytes);
    EXPECT_EQ(S_OK, buffer->Unlock());
    EXPECT_EQ(S_OK, buffer->SetCurrentLength(static_cast<DWORD>(data.size())));
    return BufferPtr(buffer);
}

// Reads only up to the current length, so unused capacity stays out of the comparison. The bytes
// are copied before Unlock because the pointer holds only while the buffer is locked.
Bytes Contents(IMFMediaBuffer* buffer) {
    BYTE* bytes = nullptr;
    DWORD length = 0;
    EXPECT_EQ(S_OK, buffer->Lock(&bytes, nullptr, &length));
    Bytes out(bytes, bytes + length);
    buffer->Unlock();
    return out;
}

TEST(MediaBuffer, LengthsAndLocks) {
    IMFMediaBuffer* raw = nullptr;
    ASSERT_EQ(S_OK, MFCreateMemoryBuffer(16, &raw));
    BufferPtr buffer(raw);
    // Starting at 99 makes the later check for 0 prove that Lock wrote the length.
    DWORD maxLength = 0, current = 99;
    BYTE* bytes = nullptr;
    ASSERT_EQ(S_OK, buffer->Lock(&bytes, &maxLength, &current));
    EXPECT_NE(nullptr, bytes);
    EXPECT_EQ(16u, maxLength);
    EXPECT_EQ(0u, current);
    BYTE* again = nullptr;
    EXPECT_EQ(S_OK, buffer->Lock(&again, nullptr, nullptr)); // locks nest
    EXPECT_EQ(bytes, again);
    EXPECT_EQ(S_OK, buffer->Unlock());
    EXPECT_EQ(S_OK, buffer->Unlock());
    // Two locks were ended by two unlocks, so a third has nothing to end.
    EXPECT_EQ(E_UNEXPECTED, buffer->Unlock());

    EXPECT_EQ(S_OK, buffer->SetCurrentLength(16));
    // One byte past the capacity of 16; the refused call leaves the length at 16, as the next read
    // shows.
    EXPECT_EQ(E_INVALIDARG, buffer->SetCurrentLength(17));
    EXPECT_EQ(S_OK, buffer->GetCurrentLength(&current));
    EXPECT_EQ(16u, current);
    EXPECT_EQ(E_POINTER, buffer->Lock(nullptr, nullptr, nullptr));

    void* face = nullptr;
    EXPECT_EQ(S_OK, buffer->QueryInterface(IID_IMFMediaBuffer, &face));
    static_cast<IUnknown*>(face)->Release();
    // face still holds the pointer from the query above, so finding it null shows that a failed
    // query clears its output.
    EXPECT_EQ(E_NOINTERFACE, buffer->QueryInterface(IID_IMFSample, &face));
    EXPECT_EQ(nullptr, face);
}

TEST(Sample, TimesAndAttributes) {
    IMFSample* raw = nullptr;
    ASSERT_EQ(S_OK, MFCreateSample(&raw));
    SamplePtr sample(raw);
    LONGLONG value = 0;
    // A new sample reports missing times as errors, which keeps "not set" apart from a time of 0.
    EXPECT_EQ(MF_E_NO_SAMPLE_TIMESTAMP, sample->GetSampleTime(&value));
    EXPECT_EQ(MF_E_NO_SAMPLE_DURATION, sample->GetSampleDuration(&value));
    // Negative times are valid and come back unchanged.
    EXPECT_EQ(S_OK, sample->SetSampleTime(-5));
    EXPECT_EQ(S_OK, sample->GetSampleTime(&value));
    EXPECT_EQ(-5, value);
    EXPECT_EQ(S_OK, sample->SetSampleDuration(400000));
    EXPECT_EQ(S_OK, sample->GetSampleDuration(&value));
    EXPECT_EQ(400000, value);

    UINT32 clean = 7;
    EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, sample->GetUINT32(MFSampleExtension_CleanPoint, &clean));
    EXPECT_EQ(S_OK, sample->SetUINT32(MFSampleExtension_CleanPoint, 1));
    EXPECT_EQ(S_OK, sample->GetUINT32(MFSampleExtension_CleanPoint, &clean));
    EXPECT_EQ(1u, clean);

    void* face = nullptr;
    EXPECT_EQ(S_OK, sample->QueryInterface(IID_IMFAttributes, &face));
    // The cast picks the IMFAttributes base of the sample, the pointer the query has to return.
    EXPECT_EQ(static_cast<IMFAttributes*>(sample.get()), face);
    static_cast<IUnknown*>(face)->Release();
}

TEST(Sample, BuffersAndContiguousData) {
    IMFSample* raw = nullptr;
    ASSERT_EQ(S_OK, MFCreateSample(&raw));
    SamplePtr sample(raw);
    IMFMediaBuffer* out = nullptr;
    // With no buffers added there is nothing to hand out, and the call fails rather than giving an
    // empty buffer.
    EXPECT_EQ(E_UNEXPECTED, sample->ConvertToContiguousBuffer(&out));

    BufferPtr first = MakeBuffer(FromHex("01 02 03"), 8);
    ASSERT_EQ(S_OK, sample->AddBuffer(first.get()));
    // One buffer is handed out as it is.
    ASSERT_EQ(S_OK, sample->ConvertToContiguousBuffer(&out));
    EXPECT_EQ(first.get(), out);
    // The conversion added a reference for the caller, even though the buffer is the one already
    // in the sample.
    out->Release();

    BufferPtr second = MakeBuffer(FromHex("04 05"), 2);
    BufferPtr empty = MakeBuffer(Bytes{}, 4);
    // The empty buffer goes between the two filled ones: it counts as a buffer but adds no bytes,
    // so the count is 3 and the total 3 + 0 + 2 = 5, whatever the capacities of 8, 4 and 2.
    ASSERT_EQ(S_OK, sample->AddBuffer(empty.get()));
    ASSERT_EQ(S_OK, sample->AddBuffer(second.get()));
    DWORD count = 0, total = 0;
    EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(S_OK, sample->GetTotalLength(&total));
    EXPECT_EQ(5u, total);

    // Several are joined into a new one, which replaces them in the sample.
    ASSERT_EQ(S_OK, sample->ConvertToContiguousBuffer(&out));
    // Takes over the reference that the conversion returned, so no separate Release is needed.
    BufferPtr joined(out);
    EXPECT_EQ("01 02 03 04 05", ToHex(Contents(joined.get())));
    EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
    EXPECT_EQ(1u, count);
    IMFMediaBuffer* held = nullptr;
    ASSERT_EQ(S_OK, sample->GetBufferByIndex(0, &held));
    EXPECT_EQ(joined.get(), held);
    held->Release();
    EXPECT_EQ(E_INVALIDARG, sample->GetBufferByIndex(1, &held));

    BufferPtr small = MakeBuffer(Bytes{}, 4);
    // Capacity decides here: 5 bytes do not fit into 4.
    EXPECT_EQ(MF_E_BUFFERTOOSMALL, sample->CopyToBuffer(small.get()));
    BufferPtr large = MakeBuffer(Bytes{}, 10);
    EXPECT_EQ(S_OK, sample->CopyToBuffer(large.get()));
    // Contents reads up to the current length, so this also shows that the copy set the length to
    // 5 and not to the capacity of 10.
    EXPECT_EQ("01 02 03 04 05", ToHex(Contents(large.get())));

    // One buffer is left, so index 1 is just past the end; removing index 0 then empties the
    // sample.
    EXPECT_EQ(E_INVALIDARG, sample->RemoveBufferByIndex(1));
    EXPECT_EQ(S_OK, sample->RemoveBufferByIndex(0));
    EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
    EXPECT_EQ(0u, count);
}

} // namespace
