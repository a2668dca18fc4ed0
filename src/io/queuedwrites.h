// How a byte stream tells the sink that it queues its writes, so that large frames can go to
// it in their own buffers: it answers QueryInterface for IID_ZRQueuedWrites (nothing is
// called on the answer, which is released at once). Such a stream's BeginWrite moves its
// position at once, keeps the caller's bytes in their place among the writes that follow,
// and calls back on a thread of its own once they are written, never on a work queue that
// the sink's host may be holding up. Every other byte stream gets Write alone: the callback
// of a platform's own file byte stream may come on a work-queue thread that waits for the
// sink (and Wine 8.0's crashes in it).
#pragma once

#include "platform/platform.h"

// {B4C1E6A2-7D35-4F08-9C2B-1E5A7F3D8C61}
inline const GUID IID_ZRQueuedWrites = {
    0xb4c1e6a2, 0x7d35, 0x4f08, {0x9c, 0x2b, 0x1e, 0x5a, 0x7f, 0x3d, 0x8c, 0x61}};

// Whether the byte stream says it queues its writes.
inline bool QueuesWrites(IMFByteStream* byteStream) {
    IUnknown* marker = nullptr;
    if (byteStream == nullptr ||
        FAILED(byteStream->QueryInterface(IID_ZRQueuedWrites, reinterpret_cast<void**>(&marker)))) {
        return false;
    }
    if (marker != nullptr) {
        marker->Release();
    }
    return true;
}
