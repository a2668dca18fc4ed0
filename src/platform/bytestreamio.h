// What our byte streams share: asynchronous reads and writes whose work is done at once (the
// caller's callback is invoked on a work-queue thread with a result that carries the count),
// and the arithmetic of Seek.
#pragma once

#include "platform/platform.h"

// Invokes `callback` with an IMFAsyncResult whose status is `status` and which carries
// `count` for `owner` (the byte stream). The result of MFInvokeCallback, or E_OUTOFMEMORY.
HRESULT CompleteByteStreamIo(const void* owner, HRESULT status, ULONG count,
                             IMFAsyncCallback* callback, IUnknown* state);

// The End* half: the count that `result` carries and its status. E_INVALIDARG for a null
// argument or a result that is not one of `owner`'s (count 0).
HRESULT FinishByteStreamIo(const void* owner, IMFAsyncResult* result, ULONG* count);

// The position a Seek from `origin` by `offset` reaches from `current`: E_INVALIDARG for an
// unknown origin, a position before 0 or one past the 64-bit range.
HRESULT SeekedPosition(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, QWORD current,
                       QWORD* position);
