// The media sink made in this process, for the host driver of the whole-system tests: the
// creator function of the class table, then the automation method that binds the output.
#pragma once

#include "host/callback.h"
#include "host/comptr.h"
#include "host/hostsession.h"
#include "mf/mfmkvsink.h"
#include "platform/platform.h"

#include <string>
#include <utility>
#include <vector>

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

// One stream of a session: its type and its samples.
struct InProcessStream {
    zrhost::ComPtr<IMFMediaType> type;
    std::vector<zrhost::SampleDesc> samples;
};

// The streams (ids 0, 1, ...) through the in-process sink, as a pipeline runs them, into a
// file at path: the session's result, or the first failure on the way.
inline HRESULT RunInProcessSession(std::vector<InProcessStream> streams, const std::string& path) {
    zrhost::CPlatformScope platform;
    if (FAILED(platform.Result())) {
        return platform.Result();
    }
    const std::u16string widePath(path.begin(), path.end());
    zrhost::ComPtr<IMFByteStream> output;
    HRESULT hr =
        MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                     reinterpret_cast<LPCWSTR>(widePath.c_str()), output.Put());
    if (FAILED(hr)) {
        return hr;
    }
    {
        zrhost::CHostSession session(MakeInProcessSink);
        hr = session.CreateSink(output.Get());
        for (size_t i = 0; i < streams.size() && SUCCEEDED(hr); ++i) {
            hr = session.AddStream(
                static_cast<DWORD>(i), streams[i].type.Get(),
                std::make_unique<zrhost::CListSource>(std::move(streams[i].samples)));
        }
        if (SUCCEEDED(hr)) {
            hr = session.RunSession();
        }
    }
    output->Close();
    return hr;
}
