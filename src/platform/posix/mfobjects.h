// Media Foundation core objects used by the output path: asynchronous results and
// callbacks, and the byte stream. Our declarations of the documented API for builds
// outside Windows.
#pragma once

#include "platform/posix/objbase.h"

// Declares the contracts for asynchronous work and byte streams: interface ids, abstract
// interfaces, flag values and the functions that start the platform, queue work and open files. An
// asynchronous read or write starts with a Begin call that takes a callback and a state object.
// The callback's Invoke then receives an IMFAsyncResult, which the matching End call turns into a
// byte count. The interfaces hold no data, so positions, buffers and locking are up to the classes
// that implement them.
ZR_DECLARE_IID(IMFAsyncResult, 0xac6b7889, 0x0740, 0x4d51, 0x86, 0x19, 0x90, 0x59, 0x94, 0xa5, 0x5c,
               0xc6);
ZR_DECLARE_IID(IMFAsyncCallback, 0xa27003cf, 0x2354, 0x4f2a, 0x8d, 0x6a, 0xab, 0x7c, 0xff, 0x15,
               0x43, 0x7e);
ZR_DECLARE_IID(IMFByteStream, 0xad4c1b00, 0x4bf7, 0x422f, 0x91, 0x75, 0x75, 0x66, 0x93, 0xd9, 0x13,
               0x0d);

// The order of the methods sets their vtable slots, so moving or inserting one breaks callers
// compiled against the old order.
struct IMFAsyncResult : public IUnknown {
    STDMETHOD(GetState)(IUnknown** ppunkState) PURE;
    STDMETHOD(GetStatus)() PURE;
    STDMETHOD(SetStatus)(HRESULT hrStatus) PURE;
    STDMETHOD(GetObject)(IUnknown** ppObject) PURE;
    // Returns a borrowed pointer: the caller must not Release it, unlike the one from GetState.
    STDMETHOD_(IUnknown*, GetStateNoAddRef)() PURE;

protected:
    // Protected and non-virtual, so delete through an interface pointer does not compile; an
    // object's life ends through Release.
    ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : public IUnknown {
    STDMETHOD(GetParameters)(DWORD* pdwFlags, DWORD* pdwQueue) PURE;
    STDMETHOD(Invoke)(IMFAsyncResult* pAsyncResult) PURE;

protected:
    ~IMFAsyncCallback() = default;
};

enum MFBYTESTREAM_SEEK_ORIGIN { msoBegin = 0, msoCurrent = 1 };

// Capability bits combine in one DWORD: a readable and seekable stream reports 0x1 | 0x4 = 0x5.
#define MFBYTESTREAM_IS_READABLE 0x00000001
#define MFBYTESTREAM_IS_WRITABLE 0x00000002
#define MFBYTESTREAM_IS_SEEKABLE 0x00000004
#define MFBYTESTREAM_IS_REMOTE 0x00000008
#define MFBYTESTREAM_IS_DIRECTORY 0x00000080
#define MFBYTESTREAM_HAS_SLOW_SEEK 0x00000100
#define MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED 0x00000200
#define MFBYTESTREAM_SHARE_WRITE 0x00000400
#define MFBYTESTREAM_DOES_NOT_USE_NETWORK 0x00000800
// Has the same value as MFBYTESTREAM_IS_READABLE but belongs in Seek's dwSeekFlags, not in a
// capability mask.
#define MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO 0x00000001

struct IMFByteStream : public IUnknown {
    STDMETHOD(GetCapabilities)(DWORD* pdwCapabilities) PURE;
    STDMETHOD(GetLength)(QWORD* pqwLength) PURE;
    STDMETHOD(SetLength)(QWORD qwLength) PURE;
    STDMETHOD(GetCurrentPosition)(QWORD* pqwPosition) PURE;
    STDMETHOD(SetCurrentPosition)(QWORD qwPosition) PURE;
    STDMETHOD(IsEndOfStream)(BOOL* pfEndOfStream) PURE;
    STDMETHOD(Read)(BYTE* pb, ULONG cb, ULONG* pcbRead) PURE;
    // The call may return before the bytes arrive, so pb must stay valid until the operation has
    // completed.
    STDMETHOD(BeginRead)(BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback, IUnknown* punkState) PURE;
    STDMETHOD(EndRead)(IMFAsyncResult* pResult, ULONG* pcbRead) PURE;
    STDMETHOD(Write)(const BYTE* pb, ULONG cb, ULONG* pcbWritten) PURE;
    STDMETHOD(BeginWrite)
    (const BYTE* pb, ULONG cb, IMFAsyncCallback* pCallback, IUnknown* punkState) PURE;
    STDMETHOD(EndWrite)(IMFAsyncResult* pResult, ULONG* pcbWritten) PURE;
    // The offset is signed and counts from the origin: at position 100, msoCurrent with -16 leads
    // to 84.
    STDMETHOD(Seek)
    (MFBYTESTREAM_SEEK_ORIGIN SeekOrigin, LONGLONG llSeekOffset, DWORD dwSeekFlags,
     QWORD* pqwCurrentPosition) PURE;
    STDMETHOD(Flush)() PURE;
    STDMETHOD(Close)() PURE;

protected:
    ~IMFByteStream() = default;
};

enum MF_FILE_ACCESSMODE {
    MF_ACCESSMODE_READ = 1,
    MF_ACCESSMODE_WRITE = 2,
    MF_ACCESSMODE_READWRITE = 3
};
// These are alternatives, not bits: 3 means append, not 1 combined with 2.
enum MF_FILE_OPENMODE {
    MF_OPENMODE_FAIL_IF_NOT_EXIST = 0,
    MF_OPENMODE_FAIL_IF_EXIST = 1,
    MF_OPENMODE_RESET_IF_EXIST = 2,
    MF_OPENMODE_APPEND_IF_EXIST = 3,
    MF_OPENMODE_DELETE_IF_EXIST = 4
};
// The values 1 and 2 are separate bits, but in C++ their | is an int and needs a cast back to
// MF_FILE_FLAGS.
enum MF_FILE_FLAGS {
    MF_FILEFLAGS_NONE = 0,
    MF_FILEFLAGS_NOBUFFERING = 1,
    MF_FILEFLAGS_ALLOW_WRITE_SHARING = 2
};

// Asynchronous results and work queues.
#define MFASYNC_CALLBACK_QUEUE_UNDEFINED 0x00000000
#define MFASYNC_CALLBACK_QUEUE_STANDARD 0x00000001
#define MFASYNC_CALLBACK_QUEUE_RT 0x00000002
#define MFASYNC_CALLBACK_QUEUE_IO 0x00000003
#define MFASYNC_CALLBACK_QUEUE_TIMER 0x00000004
#define MFASYNC_CALLBACK_QUEUE_MULTITHREADED 0x00000005
#define MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION 0x00000007
#define MF_VERSION 0x00020070
#define MFSTARTUP_FULL 0
#define MFSTARTUP_LITE 1

STDAPI MFStartup(ULONG Version, DWORD dwFlags);
STDAPI MFShutdown();
STDAPI MFCreateAsyncResult(IUnknown* punkObject, IMFAsyncCallback* pCallback, IUnknown* punkState,
                           IMFAsyncResult** ppAsyncResult);
STDAPI MFInvokeCallback(IMFAsyncResult* pAsyncResult);
STDAPI MFPutWorkItem(DWORD dwQueue, IMFAsyncCallback* pCallback, IUnknown* pState);

// A byte stream over a file on disk.
STDAPI MFCreateFile(MF_FILE_ACCESSMODE AccessMode, MF_FILE_OPENMODE OpenMode, MF_FILE_FLAGS fFlags,
                    LPCWSTR pwszFileURL, IMFByteStream** ppIByteStream);
