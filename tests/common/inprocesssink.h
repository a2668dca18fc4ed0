// The media sink made in this process, for the host driver of the whole-system tests: the
// creator function of the class table, then the automation method that binds the output.
#pragma once

#include "host/comptr.h"
#include "mf/mfmkvsink.h"
#include "platform/platform.h"

inline HRESULT MakeInProcessSink(IMFByteStream* output, IUnknown** sink) {
    zrhost::ComPtr<IUnknown> object;
    HRESULT hr = CreateSinkInstance(nullptr, IID_IUnknown, object.PutVoid());
    if (SUCCEEDED(hr) && output != nullptr) {
        zrhost::ComPtr<IMFFinalizableMediaSink> media;
        hr = object.As(&media, IID_IMFFinalizableMediaSink);
        zrhost::ComPtr<IMFMediaSink> bound;
        if (SUCCEEDED(hr)) {
            hr = static_cast<CMFMkvSink*>(media.Get())->CreateMKVSink(output, bound.Put());
        }
    }
    if (SUCCEEDED(hr)) {
        *sink = object.Detach();
    }
    return hr;
}
