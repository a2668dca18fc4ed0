/*
 * Tests the byte stream that MFCreateFile returns, working on real files below the test output
 * path. The helpers seed a file and read it back with standard streams, so the effect of a call is
 * judged by the bytes on disk and not just by what the stream reports. Table rows and presets such
 * as 99 or a junk pointer make sure that outputs are really written. The asynchronous test runs
 * inside a CPlatformScope and ends its operations from a recording callback.
 */
#include "async_helpers.h"

#include "common/outsidereader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The prefix keeps these files apart from those of other tests that use the same place.
std::string OutputPath(const std::string& name) {
    return TestOutputPath("platform_file_" + name);
}

// ASCII paths only, plus any UTF-16 tail the test appends itself.
std::u16string Wide(const std::string& s) {
    // Each char becomes one unit without any UTF-8 decoding, which is why non-ASCII text has to be
    // appended as UTF-16.
    return std::u16string(s.begin(), s.end());
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so a test for
// absence has to look at the stream state instead. The buffer iterators take every byte, including
// those that formatted input would skip as white space.
std::vector<BYTE> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file is closed when out goes out of scope, so the bytes are in place before a test opens the
// path again.
void MakeFile(const std::string& path, const std::vector<BYTE>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

HRESULT Open(const std::string& path, MF_FILE_ACCESSMODE access, MF_FILE_OPENMODE mode,
             IMFByteStream** stream) {
    // The temporary string lives until the call has returned, so the pointer is good for the whole
    // call.
    return MFCreateFile(access, mode, MF_FILEFLAGS_NONE, Wide(path).c_str(), stream);
}

// Returns the result of the write and checks on the way that a successful write was complete, so
// callers need to look only at the HRESULT. After a failure the count is not checked.
HRESULT WriteAll(IMFByteStream* stream, const std::vector<BYTE>& bytes) {
    ULONG n = 0;
    const HRESULT hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &n);
    EXPECT_TRUE(FAILED(hr) || n == bytes.size());
    return hr;
}

TEST(FileByteStream, RoundTripLikeTheMultiplexerUsesIt) {
    const std::string path = OutputPath("roundtrip.bin");
    // Ten old bytes, one more than the nine written below, so a leftover from the old content
    // would show at the end.
    MakeFile(path, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    IMFByteStream* stream = nullptr;
    ASSERT_EQ(Open(path, MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, &stream), S_OK);
    DWORD caps = 0;
    ASSERT_EQ(stream->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps, 0x807u); // readable, writable, seekable, no network: as Windows reports
    QWORD length = 99;
    ASSERT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 0u); // replaced

    ASSERT_EQ(WriteAll(stream, {1, 2, 3, 4, 5, 6}), S_OK);
    QWORD position = 0;
    ASSERT_EQ(stream->Seek(msoBegin, 2, 0, &position), S_OK);
    EXPECT_EQ(position, 2u);
    ASSERT_EQ(WriteAll(stream, {0xA, 0xB}), S_OK); // patch in place
    // The patch at 2 ended at position 4, so this moves to 8, two bytes past the six written. The
    // next write puts its byte at offset 8, and offsets 6 and 7 become zeros.
    ASSERT_EQ(stream->Seek(msoCurrent, 4, 0, &position), S_OK);
    EXPECT_EQ(position, 8u); // past the end: the gap reads as zeros
    ASSERT_EQ(WriteAll(stream, {7}), S_OK);
    // 9 - 10 would be negative. The seek is refused and the position stays at 9.
    EXPECT_EQ(stream->Seek(msoCurrent, -10, 0, &position), E_INVALIDARG);
    ASSERT_EQ(stream->GetCurrentPosition(&position), S_OK);
    EXPECT_EQ(position, 9u);
    BOOL end = FALSE;
    ASSERT_EQ(stream->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end);
    // The stream is still open and has not been flushed, so written bytes must be visible to other
    // readers of the file right away.
    EXPECT_EQ(FileBytes(path), std::vector<BYTE>({1, 2, 0xA, 0xB, 5, 6, 0, 0, 7}));

    ASSERT_EQ(stream->SetCurrentPosition(1), S_OK);
    BYTE buffer[16] = {};
    ULONG n = 0;
    // Reads offsets 1 to 4 and leaves the position at 5.
    ASSERT_EQ(stream->Read(buffer, 4, &n), S_OK);
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + n), std::vector<BYTE>({2, 0xA, 0xB, 5}));
    ASSERT_EQ(stream->SetLength(3), S_OK);
    // Position 5 now lies past the new length of 3. Such a read succeeds with a count of 0 and is
    // not an error.
    ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &n), S_OK);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(stream->GetLength(&length), S_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(stream->Flush(), S_OK);
    // Close ends the use of the file but not the object: later calls answer E_HANDLE until the
    // last reference is released.
    EXPECT_EQ(stream->Close(), S_OK);
    EXPECT_EQ(stream->Write(buffer, 1, &n), E_HANDLE);
    EXPECT_EQ(stream->GetLength(&length), E_HANDLE);
    stream->Release();
    EXPECT_EQ(FileBytes(path), std::vector<BYTE>({1, 2, 0xA}));
}

TEST(FileByteStream, OpenModes) {
    const HRESULT notFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    const HRESULT exists = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    // One open mode applied to a path with or without a file; the last two fields matter only
    // where the open succeeds.
    struct Case {
        MF_FILE_OPENMODE mode;
        bool fileExists;
        HRESULT expected;
        std::vector<BYTE> contentAfter; // when opened
        QWORD position;
    };
    const std::vector<BYTE> old = {1, 2, 3};
    const Case cases[] = {
        {MF_OPENMODE_FAIL_IF_NOT_EXIST, false, notFound, {}, 0},
        {MF_OPENMODE_FAIL_IF_NOT_EXIST, true, S_OK, old, 0},
        {MF_OPENMODE_FAIL_IF_EXIST, true, exists, {}, 0},
        {MF_OPENMODE_FAIL_IF_EXIST, false, S_OK, {}, 0},
        {MF_OPENMODE_RESET_IF_EXIST, false, notFound, {}, 0},
        {MF_OPENMODE_RESET_IF_EXIST, true, S_OK, {}, 0},
        {MF_OPENMODE_APPEND_IF_EXIST, false, S_OK, {}, 0},
        {MF_OPENMODE_APPEND_IF_EXIST, true, S_OK, old, 3},
        {MF_OPENMODE_DELETE_IF_EXIST, false, S_OK, {}, 0},
        {MF_OPENMODE_DELETE_IF_EXIST, true, S_OK, {}, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = OutputPath("mode" + std::to_string(index++));
        // A file left by an earlier run would spoil the rows that need the path to be free.
        std::remove(path.c_str());
        if (c.fileExists) {
            MakeFile(path, old);
        }
        IMFByteStream* stream = nullptr;
        const HRESULT hr = Open(path, MF_ACCESSMODE_READWRITE, c.mode, &stream);
        EXPECT_EQ(hr, c.expected) << "mode " << c.mode << " exists " << c.fileExists;
        // A failed open must hand out no stream and leave the disk as it was, whether or not there
        // was a file.
        if (FAILED(hr)) {
            EXPECT_EQ(stream, nullptr);
            if (!c.fileExists) {
                EXPECT_FALSE(std::ifstream(path).good()) << "nothing created";
            } else {
                EXPECT_EQ(FileBytes(path), old) << "left alone";
            }
            continue;
        }
        // No row expects 99, so the value has to come from the call. Append starts at 3, the end
        // of the old content, and the other modes at 0.
        QWORD position = 99;
        ASSERT_EQ(stream->GetCurrentPosition(&position), S_OK);
        EXPECT_EQ(position, c.position) << "mode " << c.mode;
        // Checked before anything is written: a mode takes effect on opening, not with the first
        // write.
        EXPECT_EQ(FileBytes(path), c.contentAfter) << "mode " << c.mode;
        stream->Release();
    }
}

TEST(FileByteStream, AccessModes) {
    const std::string path = OutputPath("access.bin");
    MakeFile(path, {1, 2, 3});
    BYTE buffer[4] = {};
    ULONG n = 0;

    IMFByteStream* reader = nullptr;
    ASSERT_EQ(Open(path, MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, &reader), S_OK);
    DWORD caps = 0;
    ASSERT_EQ(reader->GetCapabilities(&caps), S_OK);
    // The capabilities follow the requested access, so a stream opened for reading does not report
    // itself writable.
    EXPECT_EQ(caps, static_cast<DWORD>(MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE |
                                       MFBYTESTREAM_DOES_NOT_USE_NETWORK));
    EXPECT_EQ(reader->Write(buffer, 1, &n), E_ACCESSDENIED);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(reader->SetLength(0), E_ACCESSDENIED);
    // All three bytes are still there, so the refused SetLength above did not truncate the file.
    ASSERT_EQ(reader->Read(buffer, sizeof(buffer), &n), S_OK);
    EXPECT_EQ(n, 3u);
    reader->Release();

    IMFByteStream* writer = nullptr;
    // Calls MFCreateFile directly because Open passes no flags, and the sharing flag must show up
    // as MFBYTESTREAM_SHARE_WRITE in the capabilities.
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                           MF_FILEFLAGS_ALLOW_WRITE_SHARING, Wide(path).c_str(), &writer),
              S_OK);
    ASSERT_EQ(writer->GetCapabilities(&caps), S_OK);
    EXPECT_EQ(caps,
              static_cast<DWORD>(MFBYTESTREAM_IS_WRITABLE | MFBYTESTREAM_IS_SEEKABLE |
                                 MFBYTESTREAM_DOES_NOT_USE_NETWORK | MFBYTESTREAM_SHARE_WRITE));
    EXPECT_EQ(writer->Read(buffer, 1, &n), E_ACCESSDENIED);
    writer->Release();

    // Starts as a non-null junk pointer, so the null check below proves that a failed open clears
    // the output.
    IMFByteStream* none = reinterpret_cast<IMFByteStream*>(&none);
    // Replacing a file needs write access. The refusal has to come before the truncation, or the
    // old bytes would be lost.
    EXPECT_EQ(Open(path, MF_ACCESSMODE_READ, MF_OPENMODE_DELETE_IF_EXIST, &none), E_ACCESSDENIED);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(FileBytes(path), std::vector<BYTE>({1, 2, 3})); // not truncated
    EXPECT_EQ(Open(path, static_cast<MF_FILE_ACCESSMODE>(0), MF_OPENMODE_FAIL_IF_NOT_EXIST, &none),
              E_INVALIDARG);
    EXPECT_EQ(Open(path, MF_ACCESSMODE_READ, static_cast<MF_FILE_OPENMODE>(9), &none),
              E_INVALIDARG);
    EXPECT_EQ(Open(ZR_TEST_OUTPUT_DIR, MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, &none),
              E_ACCESSDENIED); // a directory
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST, MF_FILEFLAGS_NONE,
                           nullptr, &none),
              E_POINTER);
}

TEST(FileByteStream, Utf16Paths) {
    // "é" (one UTF-16 unit) and U+1F3B5 (a surrogate pair) become UTF-8 in the file name.
    const std::u16string name = Wide(OutputPath("")) + u"\u00e9\U0001F3B5.bin";
    const std::string utf8 = OutputPath("") + "\xC3\xA9\xF0\x9F\x8E\xB5.bin";
    IMFByteStream* stream = nullptr;
    ASSERT_EQ(MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           name.c_str(), &stream),
              S_OK);
    ASSERT_EQ(WriteAll(stream, {4, 2}), S_OK);
    stream->Release();
    // Opening the file by its UTF-8 name shows that the conversion produced exactly these bytes.
    EXPECT_EQ(FileBytes(utf8), std::vector<BYTE>({4, 2}));

    // A high surrogate followed by x instead of a low surrogate has no UTF-8 form, so the path is
    // refused.
    const std::u16string broken = Wide(OutputPath("")) + std::u16string(1, u'\xD800') + u"x";
    EXPECT_EQ(MFCreateFile(MF_ACCESSMODE_WRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                           broken.c_str(), &stream),
              E_INVALIDARG);
}

TEST(FileByteStream, AsynchronousWriteAndRead) {
    // Declared first and so destroyed last, after the stream and the callbacks have been released.
    CPlatformScope platform;
    const std::string path = OutputPath("async.bin");
    IMFByteStream* stream = nullptr;
    ASSERT_EQ(Open(path, MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, &stream), S_OK);

    const BYTE data[] = {5, 6, 7};
    CRecordingCallback* callback = new CRecordingCallback();
    ULONG count = 0;
    HRESULT endResult = E_FAIL;
    // The lambda writes to locals of this function from another thread. They may be read only once
    // WaitFor has returned, and they and the data buffer must stay alive until then.
    callback->OnInvoke(
        [&](IMFAsyncResult* result) { endResult = stream->EndWrite(result, &count); });
    ASSERT_EQ(stream->BeginWrite(data, sizeof(data), callback, nullptr), S_OK);
    auto calls = callback->WaitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].thread, std::this_thread::get_id());
    EXPECT_EQ(endResult, S_OK);
    EXPECT_EQ(count, 3u);
    callback->Release();
    EXPECT_EQ(FileBytes(path), std::vector<BYTE>({5, 6, 7}));

    ASSERT_EQ(stream->SetCurrentPosition(1), S_OK);
    BYTE buffer[8] = {};
    // A new callback starts with no recorded calls, so WaitFor(1) waits for the read and is not
    // satisfied by the earlier write.
    callback = new CRecordingCallback();
    callback->OnInvoke(
        [&](IMFAsyncResult* result) { endResult = stream->EndRead(result, &count); });
    ASSERT_EQ(stream->BeginRead(buffer, sizeof(buffer), callback, nullptr), S_OK);
    calls = callback->WaitFor(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(endResult, S_OK);
    // Only two bytes follow position 1, so the 8-byte buffer is partly filled and count tells how
    // much of it is valid.
    EXPECT_EQ(std::vector<BYTE>(buffer, buffer + count), std::vector<BYTE>({6, 7}));
    callback->Release();
    stream->Release();
}

} // namespace
