// How the Windows suite makes a media sink. Until the module is built as a DLL the program
// links the sink and makes it in process, with the class table's creator and the automation
// method, as the Linux suite does.
#pragma once

#include "host/comptr.h"
#include "mf/mfmkvsink.h"
#include "platform/platform.h"

inline HRESULT MakeSuiteSink(IMFByteStream* output, IUnknown** sink) {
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
