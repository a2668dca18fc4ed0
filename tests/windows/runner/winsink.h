// How the Windows suite makes a media sink: as a host does, through the registry. The class
// is created with CoCreateInstance (the registered DLL of the build under test), then its
// automation method binds the output byte stream.
#pragma once

#include "api/izrmfmkvsink.h"
#include "host/comptr.h"
#include "platform/platform.h"

inline HRESULT MakeRegisteredSink(IMFByteStream* output, IUnknown** sink) {
    zrhost::ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(CLSID_ZRMFMkvSink, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                  object.PutVoid());
    if (SUCCEEDED(hr) && output != nullptr) {
        zrhost::ComPtr<IZRMFMkvSink> automation;
        hr = object.As(&automation, IID_IZRMFMkvSink);
        zrhost::ComPtr<IMFMediaSink> bound;
        if (SUCCEEDED(hr)) {
            hr = automation->CreateMKVSink(output, bound.Put());
        }
    }
    if (SUCCEEDED(hr)) {
        *sink = object.Detach();
    }
    return hr;
}
