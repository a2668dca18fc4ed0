// The automation interface of the media sink: a dual interface whose one method binds the
// output byte stream and hands back the object's IMFMediaSink.
#pragma once

#include "com/zrmkvsinkguids.h"
#include "platform/platform.h"

struct IZRMFMkvSink : public IDispatch {
    // DISPID 1. E_INVALIDARG for a null byte stream, E_FAIL for one that is not both
    // writable and seekable; E_POINTER for a null ppSink (the stream is bound by then).
    STDMETHOD(CreateMKVSink)(IMFByteStream* pOutputByteStream, IMFMediaSink** ppSink) PURE;

protected:
    ~IZRMFMkvSink() = default;
};
