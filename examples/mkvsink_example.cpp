// A Windows host of the Matroska media sink: writes three seconds of a 440 Hz tone as a
// Matroska file, through the sink registered with regsvr32.
//
//   mkvsink_example.exe OUTPUT.mkv            drives the sink directly, as a pipeline does
//   mkvsink_example.exe OUTPUT.mkv --writer   through MFCreateSinkWriterFromMediaSink
//
// The steps: CoCreateInstance of ZRMFMkvSink for IZRMFMkvSink, CreateMKVSink with a file
// byte stream, a stream sink with its media type, then either the sink writer or a
// presentation clock with the stream's sample requests answered, and finally the end of the
// file through BeginFinalize/EndFinalize (or IMFSinkWriter::Finalize) and Shutdown.
#include "api/izrmfmkvsink.h"

#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

constexpr UINT32 kRate = 48000;
constexpr UINT32 kChannels = 2;
constexpr UINT32 kSamplesPerBuffer = 480; // 10 ms
constexpr int kBuffers = 300;             // 3 s

template <class T> void SafeRelease(T** p) {
    if (*p != nullptr) {
        (*p)->Release();
        *p = nullptr;
    }
}

HRESULT MakePcmType(IMFMediaType** type) {
    HRESULT hr = MFCreateMediaType(type);
    if (SUCCEEDED(hr)) {
        IMFMediaType* t = *type;
        t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
        t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
        t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, kChannels);
        t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, kRate);
        t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, kChannels * 2);
        t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kRate * kChannels * 2);
        hr = t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    }
    return hr;
}

// The index-th 10 ms of the tone, with its time and duration.
HRESULT MakeToneSample(int index, IMFSample** sample) {
    const DWORD bytes = kSamplesPerBuffer * kChannels * 2;
    IMFMediaBuffer* buffer = nullptr;
    HRESULT hr = MFCreateMemoryBuffer(bytes, &buffer);
    BYTE* data = nullptr;
    if (SUCCEEDED(hr)) {
        hr = buffer->Lock(&data, nullptr, nullptr);
    }
    if (SUCCEEDED(hr)) {
        auto* pcm = reinterpret_cast<short*>(data);
        for (UINT32 i = 0; i < kSamplesPerBuffer; ++i) {
            const double t = static_cast<double>(index * kSamplesPerBuffer + i) / kRate;
            const auto value = static_cast<short>(8000 * std::sin(2 * 3.14159265358979 * 440 * t));
            pcm[2 * i] = value;
            pcm[2 * i + 1] = value;
        }
        buffer->Unlock();
        hr = buffer->SetCurrentLength(bytes);
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateSample(sample);
    }
    if (SUCCEEDED(hr)) {
        hr = (*sample)->AddBuffer(buffer);
    }
    const LONGLONG duration = 10000000LL * kSamplesPerBuffer / kRate;
    if (SUCCEEDED(hr)) {
        hr = (*sample)->SetSampleTime(duration * index);
    }
    if (SUCCEEDED(hr)) {
        hr = (*sample)->SetSampleDuration(duration);
    }
    SafeRelease(&buffer);
    return hr;
}

// The finalization's callback: it takes EndFinalize's result and wakes the host.
class CFinalizeCallback : public IMFAsyncCallback {
public:
    CFinalizeCallback(IMFFinalizableMediaSink* sink)
        : m_sink(sink), m_done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CFinalizeCallback() { CloseHandle(m_done); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback) {
            *ppv = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the host's stack; the count only has to be plausible.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(IMFAsyncResult* result) override {
        m_result = m_sink->EndFinalize(result);
        SetEvent(m_done);
        return S_OK;
    }
    HRESULT Wait() {
        return WaitForSingleObject(m_done, 30000) == WAIT_OBJECT_0 ? m_result : E_ABORT;
    }

private:
    IMFFinalizableMediaSink* m_sink;
    HANDLE m_done;
    HRESULT m_result = E_FAIL;
};

// A clock state sink that signals the clock's stop.
class CStopWaiter : public IMFClockStateSink {
public:
    CStopWaiter() : m_stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CStopWaiter() { CloseHandle(m_stopped); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IMFClockStateSink) {
            *ppv = static_cast<IMFClockStateSink*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Lives on the host's stack, like the finalization callback.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP OnClockStart(MFTIME, LONGLONG) override { return S_OK; }
    STDMETHODIMP OnClockStop(MFTIME) override {
        SetEvent(m_stopped);
        return S_OK;
    }
    STDMETHODIMP OnClockPause(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockRestart(MFTIME) override { return S_OK; }
    STDMETHODIMP OnClockSetRate(MFTIME, float) override { return S_OK; }
    HRESULT Wait() {
        return WaitForSingleObject(m_stopped, 30000) == WAIT_OBJECT_0 ? S_OK : E_ABORT;
    }

private:
    HANDLE m_stopped;
};

// Writes the end of the file of a stopped sink: BeginFinalize, then EndFinalize in the
// callback.
HRESULT FinalizeSink(IMFMediaSink* sink) {
    IMFFinalizableMediaSink* finalizable = nullptr;
    HRESULT hr = sink->QueryInterface(IID_PPV_ARGS(&finalizable));
    if (SUCCEEDED(hr)) {
        CFinalizeCallback callback(finalizable);
        hr = finalizable->BeginFinalize(&callback, nullptr);
        if (SUCCEEDED(hr)) {
            hr = callback.Wait();
        }
    }
    SafeRelease(&finalizable);
    return hr;
}

// Drives the sink as a Media Foundation pipeline does: a presentation clock, the stream's
// sample requests answered one by one, an end-of-segment marker, stop, finalize.
HRESULT RunDirectly(IMFMediaSink* sink, IMFStreamSink* stream) {
    IMFPresentationClock* clock = nullptr;
    IMFPresentationTimeSource* timeSource = nullptr;
    HRESULT hr = MFCreatePresentationClock(&clock);
    if (SUCCEEDED(hr)) {
        hr = MFCreateSystemTimeSource(&timeSource);
    }
    if (SUCCEEDED(hr)) {
        hr = clock->SetTimeSource(timeSource);
    }
    if (SUCCEEDED(hr)) {
        hr = sink->SetPresentationClock(clock);
    }
    if (SUCCEEDED(hr)) {
        hr = clock->Start(0);
    }
    int next = 0;
    bool ended = false;
    while (SUCCEEDED(hr) && !ended) {
        IMFMediaEvent* event = nullptr;
        hr = stream->GetEvent(0, &event); // blocks until the sink has something to say
        MediaEventType type = MEUnknown;
        if (SUCCEEDED(hr)) {
            hr = event->GetType(&type);
        }
        if (SUCCEEDED(hr) && type == MEStreamSinkRequestSample) {
            if (next < kBuffers) {
                IMFSample* sample = nullptr;
                hr = MakeToneSample(next++, &sample);
                if (SUCCEEDED(hr)) {
                    hr = stream->ProcessSample(sample);
                }
                SafeRelease(&sample);
            } else {
                hr = stream->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
            }
        } else if (SUCCEEDED(hr) && type == MEStreamSinkMarker) {
            ended = true;
        } else if (SUCCEEDED(hr) && type == MEError) {
            HRESULT status = S_OK;
            event->GetStatus(&status);
            hr = status;
        }
        SafeRelease(&event);
    }
    if (SUCCEEDED(hr)) {
        hr = clock->Stop();
    }
    if (SUCCEEDED(hr)) {
        // The clock tells the sink on its own thread; the stream says when it has heard.
        IMFMediaEvent* event = nullptr;
        MediaEventType type = MEUnknown;
        while (SUCCEEDED(hr) && type != MEStreamSinkStopped) {
            hr = stream->GetEvent(0, &event);
            if (SUCCEEDED(hr)) {
                event->GetType(&type);
            }
            SafeRelease(&event);
        }
    }
    if (SUCCEEDED(hr)) {
        hr = FinalizeSink(sink);
    }
    SafeRelease(&timeSource);
    SafeRelease(&clock);
    return hr;
}

// The same file through the Sink Writer, which paces the samples itself.
HRESULT RunThroughSinkWriter(IMFMediaSink* sink) {
    IMFSinkWriter* writer = nullptr;
    HRESULT hr = MFCreateSinkWriterFromMediaSink(sink, nullptr, &writer);
    if (SUCCEEDED(hr)) {
        hr = writer->BeginWriting();
    }
    for (int i = 0; SUCCEEDED(hr) && i < kBuffers; ++i) {
        IMFSample* sample = nullptr;
        hr = MakeToneSample(i, &sample);
        if (SUCCEEDED(hr)) {
            hr = writer->WriteSample(0, sample);
        }
        SafeRelease(&sample);
    }
    if (SUCCEEDED(hr)) {
        hr = writer->Finalize();
        if (hr == E_NOTIMPL) {
            // Wine's Sink Writer cannot finalize: stop the sink's clock and finalize the
            // sink itself once the clock has told it. The clock tells its state sinks in
            // the order they were added, so a sink of our own added after the media sink
            // hears of the stop after it.
            IMFPresentationClock* clock = nullptr;
            CStopWaiter waiter;
            hr = sink->GetPresentationClock(&clock);
            if (SUCCEEDED(hr)) {
                hr = clock->AddClockStateSink(&waiter);
            }
            if (SUCCEEDED(hr)) {
                hr = clock->Stop();
            }
            if (SUCCEEDED(hr)) {
                hr = waiter.Wait();
            }
            if (SUCCEEDED(hr)) {
                hr = FinalizeSink(sink);
            }
            if (clock != nullptr) {
                clock->RemoveClockStateSink(&waiter);
            }
            SafeRelease(&clock);
        }
    }
    SafeRelease(&writer);
    return hr;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fwprintf(stderr, L"usage: %ls OUTPUT.mkv [--writer]\n", argv[0]);
        return 2;
    }
    const bool writer = argc > 2 && std::wcscmp(argv[2], L"--writer") == 0;
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(hr)) {
        hr = MFStartup(MF_VERSION);
    }
    IZRMFMkvSink* automation = nullptr;
    IMFByteStream* file = nullptr;
    IMFMediaSink* sink = nullptr;
    IMFStreamSink* stream = nullptr;
    IMFMediaTypeHandler* handler = nullptr;
    IMFMediaType* type = nullptr;
    if (SUCCEEDED(hr)) {
        // The class as regsvr32 registered it.
        hr = CoCreateInstance(CLSID_ZRMFMkvSink, nullptr, CLSCTX_INPROC_SERVER, IID_IZRMFMkvSink,
                              reinterpret_cast<void**>(&automation));
    }
    if (SUCCEEDED(hr)) {
        hr = MFCreateFile(MF_ACCESSMODE_READWRITE, MF_OPENMODE_DELETE_IF_EXIST, MF_FILEFLAGS_NONE,
                          argv[1], &file);
    }
    if (SUCCEEDED(hr)) {
        hr = automation->CreateMKVSink(file, &sink);
    }
    if (SUCCEEDED(hr)) {
        hr = sink->AddStreamSink(1, nullptr, &stream);
    }
    if (SUCCEEDED(hr)) {
        hr = MakePcmType(&type);
    }
    if (SUCCEEDED(hr)) {
        hr = stream->GetMediaTypeHandler(&handler);
    }
    if (SUCCEEDED(hr)) {
        hr = handler->SetCurrentMediaType(type);
    }
    if (SUCCEEDED(hr)) {
        hr = writer ? RunThroughSinkWriter(sink) : RunDirectly(sink, stream);
    }
    if (sink != nullptr) {
        sink->Shutdown();
    }
    if (file != nullptr) {
        file->Close();
    }
    SafeRelease(&type);
    SafeRelease(&handler);
    SafeRelease(&stream);
    SafeRelease(&sink);
    SafeRelease(&file);
    SafeRelease(&automation);
    MFShutdown();
    CoUninitialize();
    if (FAILED(hr)) {
        std::fwprintf(stderr, L"failed: 0x%08lX\n", static_cast<unsigned long>(hr));
        return 1;
    }
    std::fwprintf(stdout, L"wrote %ls\n", argv[1]);
    return 0;
}
