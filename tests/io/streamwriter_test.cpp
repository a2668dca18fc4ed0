// The IStream adapter over the output byte stream: what it passes on, what it answers, and
// the first failure it remembers.
#include "common/hex.h"
#include "common/recordingbytestream.h"

#include "io/streamwriter.h"
#include "mkv/mkvmasters.h"
#include "platform/memorybytestream.h"

#include <gtest/gtest.h>

namespace {

LARGE_INTEGER Offset(LONGLONG value) {
    LARGE_INTEGER li;
    li.QuadPart = value;
    return li;
}

TEST(StreamWriter, HoldsOneReferenceForItsLifetime) {
    CRecordingByteStream byteStream;
    {
        StreamWriter writer(&byteStream);
        EXPECT_EQ(byteStream.RefCount(), 2u);
        EXPECT_EQ(writer.AddRef(), 2u);
        EXPECT_EQ(writer.Release(), 1u);
    }
    EXPECT_EQ(byteStream.RefCount(), 1u);

    // A heap writer released to zero deletes itself and lets go of the byte stream.
    StreamWriter* heapWriter = new StreamWriter(&byteStream);
    EXPECT_EQ(byteStream.RefCount(), 2u);
    EXPECT_EQ(heapWriter->Release(), 0u);
    EXPECT_EQ(byteStream.RefCount(), 1u);
}

TEST(StreamWriter, QueryInterfaceAnswersNoInterface) {
    CRecordingByteStream byteStream;
    StreamWriter writer(&byteStream);
    const IID* iids[] = {&IID_IUnknown, &IID_IStream, &IID_ISequentialStream, &IID_IMFByteStream};
    for (const IID* iid : iids) {
        void* out = &writer;
        EXPECT_EQ(writer.QueryInterface(*iid, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr); // never left dangling for a caller that follows COM rules
    }
    EXPECT_EQ(writer.QueryInterface(IID_IStream, nullptr), E_POINTER);
    EXPECT_EQ(byteStream.RefCount(), 2u);
}

// Small pieces are gathered and reach the byte stream in one call when flushed; the outcome
// of that call is what Flush reports and what the writer remembers.
TEST(StreamWriter, GathersPiecesIntoOneWrite) {
    struct Case {
        const char* name;
        HRESULT byteStreamResult;
        ULONG limit;
        HRESULT flushed;
        size_t kept;
    } cases[] = {
        {"complete", S_OK, 0xFFFFFFFF, S_OK, 7},
        {"short", S_OK, 3, STG_E_MEDIUMFULL, 3},
        {"failed", E_ACCESSDENIED, 0xFFFFFFFF, E_ACCESSDENIED, 0},
    };
    const BYTE bytes[] = {0x1A, 0x45, 0xDF, 0xA3};
    for (const Case& c : cases) {
        CRecordingByteStream byteStream;
        byteStream.m_writeResult = c.byteStreamResult;
        byteStream.m_writeLimit = c.limit;
        StreamWriter writer(&byteStream);
        ULONG written = 12345;
        EXPECT_EQ(writer.Write(bytes, 4, &written), S_OK) << c.name;
        EXPECT_EQ(written, 4u) << c.name;
        EXPECT_EQ(writer.Write(bytes, 3, nullptr), S_OK) << c.name;
        EXPECT_EQ(writer.Write(bytes, 0, &written), S_OK) << c.name; // nothing to gather
        EXPECT_EQ(written, 0u) << c.name;
        EXPECT_EQ(byteStream.m_writeCalls, 0) << c.name;

        EXPECT_EQ(writer.Flush(), c.flushed) << c.name;
        EXPECT_EQ(byteStream.m_writeCalls, 1) << c.name;
        EXPECT_EQ(writer.FirstFailure(), c.flushed) << c.name;
        EXPECT_EQ(ToHex(byteStream.Data()),
                  ToHex(Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x1A, 0x45, 0xDF}.data(), c.kept))
            << c.name;
        // Nothing is written after a failure; a flush with nothing gathered calls nothing.
        EXPECT_EQ(writer.Write(bytes, 4, &written), FAILED(c.flushed) ? S_FALSE : S_OK) << c.name;
        EXPECT_EQ(writer.Flush(), c.flushed) << c.name;
        EXPECT_EQ(byteStream.m_writeCalls, FAILED(c.flushed) ? 1 : 2) << c.name;
    }
}

// A piece of DIRECT_WRITE_SIZE or more goes straight to the byte stream, after what was
// gathered before it, and reports its own outcome; pieces that overflow the buffer push the
// gathered bytes out first. Order is kept throughout.
TEST(StreamWriter, LargePiecesGoStraightThroughInOrder) {
    const Bytes large(StreamWriter::DIRECT_WRITE_SIZE, 0x5A);
    {
        CRecordingByteStream byteStream;
        StreamWriter writer(&byteStream);
        const BYTE head[] = {1, 2};
        writer.Write(head, 2, nullptr);
        ULONG written = 0;
        EXPECT_EQ(writer.Write(large.data(), static_cast<ULONG>(large.size()), &written), S_OK);
        EXPECT_EQ(written, large.size());
        EXPECT_EQ(byteStream.m_writeCalls, 2);
        writer.Write(head, 2, nullptr);
        EXPECT_EQ(writer.Flush(), S_OK);
        EXPECT_EQ(byteStream.m_writeCalls, 3);
        Bytes expected = Concat(Concat(Bytes{1, 2}, large), Bytes{1, 2});
        EXPECT_TRUE(expected == byteStream.Data());
    }
    {
        // The byte stream takes part of the large piece: S_FALSE with its count.
        CRecordingByteStream byteStream;
        byteStream.m_writeLimit = 1000;
        StreamWriter writer(&byteStream);
        ULONG written = 0;
        EXPECT_EQ(writer.Write(large.data(), static_cast<ULONG>(large.size()), &written), S_FALSE);
        EXPECT_EQ(written, 1000u);
        EXPECT_EQ(writer.FirstFailure(), STG_E_MEDIUMFULL);
        EXPECT_EQ(writer.Write(large.data(), static_cast<ULONG>(large.size()), &written), S_FALSE);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(byteStream.m_writeCalls, 1);
    }
    {
        // Just under the direct size, many times over: one call per full buffer.
        CRecordingByteStream byteStream;
        StreamWriter writer(&byteStream);
        const ULONG piece = StreamWriter::DIRECT_WRITE_SIZE - 1;
        const int pieces = static_cast<int>(StreamWriter::BUFFER_SIZE / piece) + 1;
        for (int i = 0; i < pieces; ++i) {
            ASSERT_EQ(writer.Write(large.data(), piece, nullptr), S_OK);
        }
        EXPECT_EQ(byteStream.m_writeCalls, 1);
        EXPECT_EQ(writer.Flush(), S_OK);
        EXPECT_EQ(byteStream.m_writeCalls, 2);
        EXPECT_EQ(byteStream.Data().size(), static_cast<size_t>(pieces) * piece);
    }
}

// A large piece whose gathered bytes fail to go out before it is never written after them:
// the file would hold it where the lost bytes belong.
TEST(StreamWriter, AFailedFlushStopsTheLargePieceBehindIt) {
    const Bytes gathered(1500, 0x11);
    const Bytes large(StreamWriter::DIRECT_WRITE_SIZE, 0x5A);
    struct Case {
        const char* name;
        HRESULT byteStreamResult;
        ULONG limit;
        HRESULT failure;
        size_t kept;
    } cases[] = {
        {"short", S_OK, 1000, STG_E_MEDIUMFULL, 1000},
        {"failed", E_ACCESSDENIED, 0xFFFFFFFF, E_ACCESSDENIED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingByteStream byteStream;
        byteStream.m_writeResult = c.byteStreamResult;
        byteStream.m_writeLimit = c.limit;
        StreamWriter writer(&byteStream);
        ASSERT_EQ(writer.Write(gathered.data(), static_cast<ULONG>(gathered.size()), nullptr),
                  S_OK);
        ULONG written = 77;
        EXPECT_EQ(writer.Write(large.data(), static_cast<ULONG>(large.size()), &written), S_FALSE);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(writer.FirstFailure(), c.failure);
        EXPECT_EQ(byteStream.m_writeCalls, 1);
        EXPECT_EQ(byteStream.Data().size(), c.kept);
    }
}

// Over a byte stream that cannot seek the position is the writer's own count, carried from
// one writer to the next, and nothing but asking it reaches past the writer.
TEST(StreamWriter, SequentialWriterCountsThePositionAndNeverSeeks) {
    CRecordingByteStream byteStream;
    byteStream.m_seekResult = E_NOTIMPL;
    byteStream.m_setLengthResult = E_NOTIMPL;
    const Bytes large(StreamWriter::DIRECT_WRITE_SIZE, 0x5A);
    uint64_t position = 0;
    ULARGE_INTEGER at;
    {
        StreamWriter writer(&byteStream, &position);
        const BYTE head[] = {1, 2, 3};
        writer.Write(head, 3, nullptr);
        EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, &at), S_OK);
        EXPECT_EQ(at.QuadPart, 3u); // gathered bytes count
        EXPECT_EQ(position, 0u);    // but have not reached the byte stream yet
        writer.Write(large.data(), static_cast<ULONG>(large.size()), nullptr);
        EXPECT_EQ(position, 3u + large.size());
    }
    StreamWriter writer(&byteStream, &position);
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 3u + large.size());
    EXPECT_EQ(byteStream.m_seekCalls, 0);

    // Going anywhere else, or changing the size, is refused here and fails the writer.
    struct Case {
        LONGLONG offset;
        DWORD origin;
    } cases[] = {{0, STREAM_SEEK_SET}, {5, STREAM_SEEK_CUR}, {-1, STREAM_SEEK_CUR}};
    for (const Case& c : cases) {
        at.QuadPart = 99;
        EXPECT_EQ(writer.Seek(Offset(c.offset), c.origin, &at), STG_E_INVALIDFUNCTION);
    }
    ULARGE_INTEGER size;
    size.QuadPart = 7;
    EXPECT_EQ(writer.SetSize(size), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(byteStream.m_seekCalls, 0);
    EXPECT_EQ(byteStream.m_lastLength, 0u);
    EXPECT_EQ(writer.FirstFailure(), STG_E_INVALIDFUNCTION);
    const BYTE more[] = {4};
    EXPECT_EQ(writer.Write(more, 1, nullptr), S_FALSE);
    EXPECT_EQ(writer.Flush(), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(byteStream.Data().size(), 3u + large.size());

    // A short write counts what the byte stream took.
    CRecordingByteStream shortStream;
    shortStream.m_writeLimit = 1000;
    uint64_t shortPosition = 10;
    {
        StreamWriter shortWriter(&shortStream, &shortPosition);
        shortWriter.Write(large.data(), static_cast<ULONG>(large.size()), nullptr);
    }
    EXPECT_EQ(shortPosition, 1010u);
}

TEST(StreamWriter, SeekMapsOriginsAndPassesResult) {
    struct Case {
        DWORD origin;
        MFBYTESTREAM_SEEK_ORIGIN expected;
    } cases[] = {
        {STREAM_SEEK_SET, msoBegin},
        {STREAM_SEEK_CUR, msoCurrent},
        {STREAM_SEEK_END, msoBegin}, // no end-relative origin: treated as absolute
        {7, msoBegin},
    };
    for (const Case& c : cases) {
        CRecordingByteStream byteStream;
        StreamWriter writer(&byteStream);
        const BYTE bytes[10] = {};
        writer.Write(bytes, sizeof(bytes), nullptr);
        ULARGE_INTEGER position;
        position.QuadPart = 999;
        EXPECT_EQ(writer.Seek(Offset(4), c.origin, &position), S_OK);
        EXPECT_EQ(byteStream.m_lastOrigin, c.expected) << c.origin;
        EXPECT_EQ(byteStream.m_lastOffset, 4);
        EXPECT_EQ(byteStream.m_lastSeekFlags, 0u);
        EXPECT_EQ(position.QuadPart, c.expected == msoCurrent ? 14u : 4u);
        EXPECT_EQ(writer.FirstFailure(), S_OK);
    }

    // The multiplexer's "where am I": offset 0 from the current position, gathered bytes
    // included, without writing them out.
    CRecordingByteStream byteStream;
    StreamWriter writer(&byteStream);
    const BYTE bytes[5] = {1, 2, 3, 4, 5};
    writer.Write(bytes, sizeof(bytes), nullptr);
    ULARGE_INTEGER position;
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 5u);
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, nullptr), S_OK);
    EXPECT_EQ(byteStream.m_writeCalls, 0);

    // Any other seek writes them out first, at the position they were gathered for.
    EXPECT_EQ(writer.Seek(Offset(2), STREAM_SEEK_SET, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 2u);
    EXPECT_EQ(byteStream.m_writeCalls, 1);
    writer.Write(bytes, 1, nullptr);
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 3u);
    EXPECT_EQ(writer.Seek(Offset(1), STREAM_SEEK_CUR, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 4u);
    EXPECT_EQ("01 02 01 04 05", ToHex(byteStream.Data()));

    // A gathered write that fails when a seek writes it out: the seek reports the failure
    // and does not move.
    byteStream.m_writeResult = E_ACCESSDENIED;
    writer.Write(bytes, 1, nullptr);
    const int seeks = byteStream.m_seekCalls;
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_SET, &position), E_ACCESSDENIED);
    EXPECT_EQ(position.QuadPart, 0u);
    EXPECT_EQ(byteStream.m_seekCalls, seeks);
    EXPECT_EQ(writer.FirstFailure(), E_ACCESSDENIED);
}

TEST(StreamWriter, RemembersTheFirstFailureOnly) {
    CRecordingByteStream byteStream;
    StreamWriter writer(&byteStream);
    const BYTE bytes[4] = {1, 2, 3, 4};
    EXPECT_FALSE(writer.HasFailed());

    byteStream.m_seekResult = E_UNEXPECTED;
    ULARGE_INTEGER position;
    position.QuadPart = 77;
    EXPECT_EQ(writer.Seek(Offset(100), STREAM_SEEK_SET, &position), E_UNEXPECTED);
    EXPECT_EQ(position.QuadPart, 0u); // the stream supplied none
    EXPECT_EQ(writer.FirstFailure(), E_UNEXPECTED);

    // After a failure nothing more is written, and nothing clears it.
    byteStream.m_seekResult = S_OK;
    ULONG written = 7;
    EXPECT_EQ(writer.Write(bytes, 4, &written), S_FALSE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(writer.Flush(), E_UNEXPECTED);
    EXPECT_EQ(byteStream.m_writeCalls, 0);
    EXPECT_EQ(writer.FirstFailure(), E_UNEXPECTED);
    EXPECT_TRUE(writer.HasFailed());
}

TEST(StreamWriter, SetSizeWritesOutThenSetsLength) {
    CRecordingByteStream byteStream;
    StreamWriter writer(&byteStream);
    const BYTE bytes[3] = {7, 8, 9};
    writer.Write(bytes, 3, nullptr);
    ULARGE_INTEGER size;
    size.QuadPart = 2;
    EXPECT_EQ(writer.SetSize(size), S_OK);
    EXPECT_EQ("07 08", ToHex(byteStream.Data()));
    size.QuadPart = 1234;
    EXPECT_EQ(writer.SetSize(size), S_OK);
    EXPECT_EQ(byteStream.m_lastLength, 1234u);
    EXPECT_EQ(byteStream.Data().size(), 1234u);
    byteStream.m_setLengthResult = E_ACCESSDENIED;
    EXPECT_EQ(writer.SetSize(size), E_ACCESSDENIED);
    EXPECT_EQ(writer.FirstFailure(), E_ACCESSDENIED);
}

// Read and Commit write out what is gathered; the writer's end does too.
TEST(StreamWriter, ReadCommitAndTheEndWriteOut) {
    CRecordingByteStream byteStream;
    const BYTE bytes[2] = {1, 2};
    {
        StreamWriter writer(&byteStream);
        writer.Write(bytes, 2, nullptr);
        BYTE buffer[4];
        ULONG read = 9;
        EXPECT_EQ(writer.Read(buffer, sizeof(buffer), &read), S_OK);
        EXPECT_EQ(read, 0u);
        EXPECT_EQ(byteStream.m_writeCalls, 1);
        writer.Write(bytes, 2, nullptr);
        EXPECT_EQ(writer.Commit(0), S_OK);
        EXPECT_EQ(byteStream.m_writeCalls, 2);
        writer.Write(bytes, 1, nullptr);
    }
    EXPECT_EQ(byteStream.m_writeCalls, 3);
    EXPECT_EQ("01 02 01 02 01", ToHex(byteStream.Data()));

    CRecordingByteStream failing;
    failing.m_writeResult = STG_E_MEDIUMFULL;
    StreamWriter writer(&failing);
    writer.Write(bytes, 2, nullptr);
    EXPECT_EQ(writer.Commit(0), STG_E_MEDIUMFULL);
}

TEST(StreamWriter, UnusedOperationsDoNothingAndLeaveNothingStale) {
    CRecordingByteStream byteStream;
    StreamWriter writer(&byteStream);
    ULARGE_INTEGER zero;
    zero.QuadPart = 0;
    BYTE buffer[4];
    ULONG read = 99;
    EXPECT_EQ(writer.Read(buffer, sizeof(buffer), &read), S_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(writer.Read(buffer, sizeof(buffer), nullptr), S_OK);

    ULARGE_INTEGER copiedIn, copiedOut;
    copiedIn.QuadPart = copiedOut.QuadPart = 5;
    EXPECT_EQ(writer.CopyTo(nullptr, zero, &copiedIn, &copiedOut), S_OK);
    EXPECT_EQ(copiedIn.QuadPart, 0u);
    EXPECT_EQ(copiedOut.QuadPart, 0u);
    IStream* clone = &writer;
    EXPECT_EQ(writer.Clone(&clone), S_OK);
    EXPECT_EQ(clone, nullptr);
    STATSTG stat;
    stat.type = 3;
    EXPECT_EQ(writer.Stat(&stat, 0), S_OK);
    EXPECT_EQ(stat.type, 0u);

    EXPECT_EQ(writer.Revert(), S_OK);
    EXPECT_EQ(writer.LockRegion(zero, zero, 0), S_OK);
    EXPECT_EQ(writer.UnlockRegion(zero, zero, 0), S_OK);
    EXPECT_TRUE(byteStream.Data().empty());
    EXPECT_EQ(byteStream.m_seekCalls, 0);
    EXPECT_FALSE(writer.HasFailed());
}

// Elements reach the byte stream through the writer unchanged, and a byte stream that
// fills up part way is noticed even though the elements themselves report nothing.
TEST(StreamWriter, CarriesElementsAndNoticesAFullOutput) {
    CRecordingByteStream byteStream;
    {
        StreamWriter writer(&byteStream);
        CMkvInfo info;
        info.Write(&writer);
        CMkvTags tags;
        tags.Write(&writer);
        EXPECT_FALSE(writer.HasFailed());
    }
    EXPECT_EQ(ToHex(byteStream.Data()), "15 49 A9 66 87 2A D7 B1 83 0F 42 40 12 54 C3 67 80");

    EXPECT_EQ(byteStream.m_writeCalls, 1);

    CRecordingByteStream full;
    full.m_writeLimit = 2;
    StreamWriter writer(&full);
    CMkvCue cues;
    EXPECT_EQ(cues.Write(&writer), S_OK);
    EXPECT_EQ(writer.Flush(), STG_E_MEDIUMFULL);
    EXPECT_EQ(writer.FirstFailure(), STG_E_MEDIUMFULL);
}

// Over the in-memory byte stream the multiplexer's tests use: a disk that fills up part way
// through a cluster, whether it refuses the crossing write or shortens it, and a stream
// that refuses seeks, are all remembered; what fitted is kept, nothing after it.
TEST(StreamWriter, NoticesEachWayAnOutputCanFail) {
    struct Case {
        const char* name;
        bool refuseSeeks;
        CMemoryByteStream::WriteLimitMode mode;
        HRESULT expected;
        size_t kept;
    } cases[] = {
        // The cluster goes out in one write: refused whole, or cut at the limit.
        {"write fails", false, CMemoryByteStream::WriteLimitFails, STG_E_MEDIUMFULL, 0},
        {"write shortens", false, CMemoryByteStream::WriteLimitShortens, STG_E_MEDIUMFULL, 9},
        {"seek refused", true, CMemoryByteStream::WriteLimitFails, E_FAIL, 17},
    };
    for (const Case& c : cases) {
        CMemoryByteStream* byteStream = nullptr;
        ASSERT_EQ(CMemoryByteStream::Create(&byteStream), S_OK);
        if (c.refuseSeeks) {
            byteStream->RefuseSeeks(true, E_FAIL);
        } else {
            byteStream->LimitWrites(9, c.mode);
        }
        {
            StreamWriter writer(byteStream);
            CMkvCluster cluster;
            cluster.m_timecode.Set(0);
            auto group = std::make_unique<CMkvBlockGroup>();
            group->m_simpleBlock = true;
            group->m_block.m_trackNumber.m_value = 1;
            auto frame = std::make_unique<CMkvBinary>(0);
            frame->Set("\xAA\xBB\xCC", 3);
            group->m_block.m_frames.Append(std::move(frame));
            cluster.m_children.Append(std::move(group));
            EXPECT_EQ(cluster.Write(&writer), S_OK) << c.name;
            writer.Flush();
            ULARGE_INTEGER position;
            writer.Seek(Offset(0), STREAM_SEEK_CUR, &position);
            EXPECT_EQ(writer.FirstFailure(), c.expected) << c.name;
        }
        EXPECT_EQ(byteStream->GetBytes().size(), c.kept) << c.name;
        EXPECT_EQ(byteStream->Release(), 0u) << c.name;
    }
}

TEST(StreamWriter, WithoutByteStreamEverythingFails) {
    StreamWriter writer(nullptr);
    const BYTE bytes[2] = {1, 2};
    ULONG written = 9;
    EXPECT_EQ(writer.Write(bytes, 2, &written), S_FALSE);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(writer.Seek(Offset(0), STREAM_SEEK_CUR, nullptr), E_UNEXPECTED);
    EXPECT_EQ(writer.FirstFailure(), E_UNEXPECTED);
}

} // namespace
