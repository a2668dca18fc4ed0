// The asynchronous reads and writes of our byte streams: the work is done at once, and the
// caller's callback is invoked on a work-queue thread with a result that carries the count.
#pragma once

#include "platform/platform.h"

// Invokes `callback` with an IMFAsyncResult whose status is `status` and which carries
// `count` for `owner` (the byte stream). The result of MFInvokeCallback, or E_OUTOFMEMORY.
HRESULT CompleteByteStreamIo(const void* owner, HRESULT status, ULONG count,
                             IMFAsyncCallback* callback, IUnknown* state);

// The End* half: the count that `result` carries and its status. E_INVALIDARG for a null
// argument or a result that is not one of `owner`'s (count 0).
HRESULT FinishByteStreamIo(const void* owner, IMFAsyncResult* result, ULONG* count);
