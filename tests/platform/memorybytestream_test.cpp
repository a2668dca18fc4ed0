/*
 * Tests a byte stream that keeps its content in memory, both through the IMFByteStream methods and
 * through the extra calls that inspect it or make it fail on purpose. The fixture creates a stream
 * for each test and expects to hold the sole reference when the test is over, so whatever a test
 * or an asynchronous operation adds must be dropped by then. Write limits and refused seeks are
 * set on the stream first and then show in the results of ordinary calls.
 */
#include "async_helpers.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds one stream for a test and checks at the end that nobody kept a reference.
class MemoryByteStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CMemoryByteStream::Create(&m_stream), S_OK); }
    void TearDown() override {
        // Read before the final Release, while the object surely exists. A higher count means that
        // a test or an operation still holds the stream.
        EXPECT_EQ(m_stream->GetRefCount(), 1u);
        m_stream->Release();
    }
    // Takes the vector by value so that tests can pass a braced list. The count pointer goes
    // through unchanged, which lets a test pass null.
    HRESULT WriteBytes(std::vector<BYTE> bytes, ULONG* written) {
        return m_stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), written);
    }
    CMemoryByteStream* m_stream = nullptr;
};

TEST_F(MemoryByteStreamTest, InterfacesAndCapabilities) {
    IMFByteStream* byteStream = nullptr;
    ASSERT_EQ(m_stream->QueryInterface(IID_IMFByteStream, reinterpret_cast<void**>(&byteStream)),
              S_OK);
    // The interface pointer is the object's own address, and the query has added a reference that
    // must be released.
    EXPECT_EQ(byteStream, static_cast<IMFByteStream*>(m_stream));
    EXPECT_EQ(m_stream->GetRefCount(), 2u);
    byteStream->Release();
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_stream->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    // Starts non-null, so the check for null shows that a refused query clears the output.
    void* other = &other;
    EXPECT_EQ(m_stream->QueryInterface(IID_IStream, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(m_stream->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    DWORD caps = 0;
    ASSERT_EQ(m_stream->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, static_cast<DWORD>(MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_WRITABLE |
                                       MFBYTESTREAM_IS_SEEKABLE));
    // The new mask replaces the old one and is not added to it.
    m_stream->SetCapabilities(MFBYTESTREAM_IS_READABLE);
    ASSERT_EQ(m_stream->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, static_cast<DWORD>(MFBYTESTREAM_IS_READABLE));
    EXPECT_EQ(m_stream->GetCapabilities(nullptr), E_POINTER);
}

// Writes, overwrites, seeks past the end and reads back, like a file.
TEST_F(MemoryByteStreamTest, BehavesLikeAFile) {
    ULONG n = 0;
    ASSERT_EQ(WriteBytes({1, 2, 3, 4, 5}, &n), S_OK);
    EXPECT_EQ(n, 5u);
    QWORD position = 0;
    ASSERT_EQ(m_stream->Seek(msoBegin, 1, 0, &position), S_OK);
    EXPECT_EQ(position, 1u);
    // Overwrites offsets 1 and 2 and leaves the position at 3; the length stays 5.
    ASSERT_EQ(WriteBytes({9, 9}, &n), S_OK);
    ASSERT_EQ(m_stream->Seek(msoCurrent, 4, 0, &position), S_OK); // 3 + 4: past the end
    EXPECT_EQ(position, 7u);
    // Lands at offset 7, so offsets 5 and 6 are filled with zeros and the length becomes 8.
    ASSERT_EQ(WriteBytes({7}, &n), S_OK);
    EXPECT_EQ(m_stream->GetBytes(), std::vector<BYTE>({1, 9, 9, 4, 5, 0, 0, 7}));
    QWORD length = 0;
    ASSERT_EQ(m_stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 8u);
    // 8 - 9 would be negative, so the seek fails and the position stays at 8.
    EXPECT_EQ(m_stream->Seek(msoCurrent, -9, 0, &position), E_INVALIDARG);
    EXPECT_EQ(m_stream->GetPosition(), 8u);
    // 2 is neither msoBegin (0) nor msoCurrent (1).
    EXPECT_EQ(m_stream->Seek(static_cast<MFBYTESTREAM_SEEK_ORIGIN>(2), 0, 0, &position),
              E_INVALIDARG);

    BOOL end = FALSE;
    ASSERT_EQ(m_stream->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end);
    ASSERT_EQ(m_stream->SetCurrentPosition(2), S_OK);
    ASSERT_EQ(m_stream->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 2u);
    ASSERT_EQ(m_stream->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end);
    BYTE read[16] = {};
    // Asks for 16 bytes with 6 left after position 2: a short read is a success, and the next one,
    // at the end, succeeds with 0.
    ASSERT_EQ(m_stream->Read(read, sizeof(read), &n), S_OK);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::vector<BYTE>(read, read + n), std::vector<BYTE>({9, 4, 5, 0, 0, 7}));
    ASSERT_EQ(m_stream->Read(read, sizeof(read), &n), S_OK);
    EXPECT_EQ(n, 0u);

    ASSERT_EQ(m_stream->SetLength(3), S_OK); // truncates; the position stays
    EXPECT_EQ(m_stream->GetBytes(), std::vector<BYTE>({1, 9, 9}));
    EXPECT_EQ(m_stream->GetPosition(), 8u);
    ASSERT_EQ(m_stream->SetLength(5), S_OK); // grows with zeros
    EXPECT_EQ(m_stream->GetBytes(), std::vector<BYTE>({1, 9, 9, 0, 0}));
    // Counts the bytes handed to Write, 5 + 2 + 1. The zeros that filled the gap and the SetLength
    // calls do not change it.
    EXPECT_EQ(m_stream->GetBytesWritten(), 8u);

    EXPECT_EQ(m_stream->Write(nullptr, 1, &n), E_POINTER);
    EXPECT_EQ(WriteBytes({1}, nullptr), E_POINTER);
    EXPECT_EQ(m_stream->Read(read, 1, nullptr), E_POINTER);
    EXPECT_EQ(m_stream->Flush(), S_OK);
    EXPECT_EQ(m_stream->Close(), S_OK);
    EXPECT_EQ(m_stream->GetCloseCount(), 1);
}

// The write that crosses the limit either fails whole or is cut short at the limit; later
// writes that do not fit fail or write nothing.
TEST_F(MemoryByteStreamTest, WriteLimit) {
    // crossing and crossingCount describe the write that would pass the limit, after the result of
    // each later write, and bytes the content from the crossing on.
    struct Case {
        CMemoryByteStream::WriteLimitMode mode;
        HRESULT crossing;
        ULONG crossingCount;
        std::vector<BYTE> bytes;
        HRESULT after;
    };
    const Case cases[] = {
        {CMemoryByteStream::WriteLimitFails, STG_E_MEDIUMFULL, 0, {1, 2, 3, 4}, STG_E_MEDIUMFULL},
        {CMemoryByteStream::WriteLimitShortens, S_OK, 2, {1, 2, 3, 4, 5, 6}, S_OK},
    };
    for (const Case& c : cases) {
        CMemoryByteStream* stream = nullptr;
        ASSERT_EQ(CMemoryByteStream::Create(&stream), S_OK);
        // With a limit of 6, the first 4 bytes fit and the next 4 would make 8. One mode then
        // takes none of them, the other takes 2.
        stream->LimitWrites(6, c.mode);
        const BYTE data[] = {1, 2, 3, 4, 5, 6, 7, 8};
        ULONG n = 99;
        ASSERT_EQ(stream->Write(data, 4, &n), S_OK);
        EXPECT_EQ(n, 4u);
        EXPECT_EQ(stream->Write(data + 4, 4, &n), c.crossing);
        EXPECT_EQ(n, c.crossingCount);
        EXPECT_EQ(stream->GetBytes(), c.bytes);
        // In the failing mode 2 bytes are still free, but 3 do not fit and none are taken. In the
        // shortening mode the limit is used up, so the write succeeds with a count of 0.
        EXPECT_EQ(stream->Write(data, 3, &n), c.after);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(stream->GetBytes(), c.bytes);
        EXPECT_EQ(stream->GetPosition(), c.bytes.size());
        // Overwriting counts too: the limit is on bytes written, not on the length.
        ASSERT_EQ(stream->SetCurrentPosition(0), S_OK);
        // The three bytes would lie inside the existing content, yet 4 + 3 is more than 6, so the
        // failing mode refuses them too.
        EXPECT_EQ(stream->Write(data, 3, &n), c.after);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(stream->GetBytes(), c.bytes);
        stream->Release();
    }
    // A failure code of the caller's choosing.
    m_stream->LimitWrites(0, CMemoryByteStream::WriteLimitFails, E_ACCESSDENIED);
    // With a limit of 0 a single byte is already too much, so the chosen code comes back from the
    // first write.
    ULONG n = 0;
    EXPECT_EQ(WriteBytes({1}, &n), E_ACCESSDENIED);
    EXPECT_EQ(WriteBytes({}, &n), S_OK); // an empty write never crosses
}

TEST_F(MemoryByteStreamTest, RefusedSeeksLeaveThePosition) {
    ULONG n = 0;
    // Moves the position to 3, so that a refused seek to 0 that moved it anyway would be noticed.
    ASSERT_EQ(WriteBytes({1, 2, 3}, &n), S_OK);
    m_stream->RefuseSeeks(true);
    // A refused seek must leave this output alone, too.
    QWORD position = 77;
    EXPECT_EQ(m_stream->Seek(msoBegin, 0, 0, &position), E_FAIL);
    EXPECT_EQ(position, 77u);
    EXPECT_EQ(m_stream->SetCurrentPosition(0), E_FAIL);
    EXPECT_EQ(m_stream->GetPosition(), 3u);
    // The second argument replaces the default code E_FAIL for the seeks that follow.
    m_stream->RefuseSeeks(true, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(m_stream->SetCurrentPosition(0), STG_E_INVALIDFUNCTION);
    ASSERT_EQ(WriteBytes({4}, &n), S_OK); // writes still go on at the position
    EXPECT_EQ(m_stream->GetBytes(), std::vector<BYTE>({1, 2, 3, 4}));
    m_stream->RefuseSeeks(false);
    EXPECT_EQ(m_stream->SetCurrentPosition(0), S_OK);
}

// Begin* does the work, sets the status and invokes the callback on a queue thread; End*
// returns the status and the count.
TEST_F(MemoryByteStreamTest, AsynchronousReadAndWrite) {
    CPlatformScope platform;
    // The first row writes 3 bytes and the second would make 6, so the second fails whole and the
    // stream keeps 3.
    m_stream->LimitWrites(5, CMemoryByteStream::WriteLimitFails);
    struct Case {
        bool write;
        std::vector<BYTE> data;
        HRESULT status;
        ULONG count;
    };
    const Case cases[] = {
        {true, {1, 2, 3}, S_OK, 3},
        {true, {4, 5, 6}, STG_E_MEDIUMFULL, 0}, // crosses the limit
        {false, {}, S_OK, 2},                   // reads the 2 bytes from position 1
    };
    // The rows share the fixture's stream and depend on their order: the second needs the bytes of
    // the first to cross the limit, and the third reads what the first wrote.
    for (const Case& c : cases) {
        CRecordingCallback* callback = new CRecordingCallback();
        HRESULT endResult = E_FAIL;
        ULONG endCount = 99;
        BYTE readBuffer[8] = {};
        // The operation is ended inside the callback, on the thread that runs it. The captured
        // locals belong to this pass of the loop, so the pass must not end before WaitFor has
        // returned.
        callback->OnInvoke([&](IMFAsyncResult* result) {
            endResult = c.write ? m_stream->EndWrite(result, &endCount)
                                : m_stream->EndRead(result, &endCount);
        });
        if (c.write) {
            ASSERT_EQ(m_stream->BeginWrite(c.data.data(), static_cast<ULONG>(c.data.size()),
                                           callback, nullptr),
                      S_OK);
        } else {
            // The writes left the position at 3, the end of the content, where there would be
            // nothing to read.
            ASSERT_EQ(m_stream->SetCurrentPosition(1), S_OK);
            ASSERT_EQ(m_stream->BeginRead(readBuffer, sizeof(readBuffer), callback, nullptr), S_OK);
        }
        const auto calls = callback->WaitFor(1);
        ASSERT_EQ(calls.size(), 1u);
        // A different thread shows that the callback is not called from inside Begin*.
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());
        // The status stored in the result and the one returned by End* must agree, for failures as
        // well.
        EXPECT_EQ(calls[0].status, c.status);
        EXPECT_EQ(endResult, c.status);
        EXPECT_EQ(endCount, c.count);
        if (!c.write) {
            EXPECT_EQ(std::vector<BYTE>(readBuffer, readBuffer + 2), std::vector<BYTE>({2, 3}));
        }
        callback->Release();
    }
    EXPECT_EQ(m_stream->GetBytes(), std::vector<BYTE>({1, 2, 3}));

    // End* accepts only results of its own stream's operations.
    CRecordingCallback* callback = new CRecordingCallback();
    IMFAsyncResult* foreign = nullptr;
    // A result made outside the stream. It is never invoked, so there is nothing to wait for
    // before it is released.
    ASSERT_EQ(MFCreateAsyncResult(nullptr, callback, nullptr, &foreign), S_OK);
    ULONG count = 0;
    EXPECT_EQ(m_stream->EndWrite(foreign, &count), E_INVALIDARG);
    // A null result counts as a foreign one: the code is E_INVALIDARG and not E_POINTER.
    EXPECT_EQ(m_stream->EndRead(nullptr, &count), E_INVALIDARG);
    foreign->Release();
    callback->Release();
}

} // namespace
