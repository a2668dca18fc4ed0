#include "mf/mfmkvstream.h"

#include "codec/mediatype.h"
#include "codec/mediatyperecord.h"
#include "mf/mfmkvsink.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

#include <utility>

// Every method below follows one frame: its pointer argument first (E_INVALIDARG), then
// the media sink's lock, then MF_E_SHUTDOWN when the media sink is shut down and
// MF_E_STREAMSINK_REMOVED once the stream sink has been removed from it. Whatever the
// multiplexer throws is caught here and returned as its HRESULT.

CMFMkvStream::CMFMkvStream(DWORD streamId, CMFMkvSink* sink)
    : m_refCount(1), m_streamId(streamId), m_sink(sink), m_eventQueue(nullptr),
      m_currentType(nullptr), m_input(nullptr), m_pendingRequests(0), m_removed(false) {}

CMFMkvStream::~CMFMkvStream() {
    CLockGuard guard(&m_sink->m_lock);
    ReleaseQueueAndType();
    if (m_input != nullptr) {
        // The multiplexer must not use the input after this. (A removed stream sink's
        // input, which may still have blocks for the file, went to its media sink.)
        m_sink->DetachInputPin(m_input);
        delete m_input;
    }
}

void CMFMkvStream::ReleaseQueueAndType() {
    if (m_eventQueue != nullptr) {
        m_eventQueue->Shutdown();
        std::exchange(m_eventQueue, nullptr)->Release();
    }
    if (m_currentType != nullptr) {
        std::exchange(m_currentType, nullptr)->Release();
    }
}

HRESULT CMFMkvStream::CheckUsable() const {
    if (m_sink->m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    return m_removed ? MF_E_STREAMSINK_REMOVED : S_OK;
}

STDMETHODIMP CMFMkvStream::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMFStreamSink || riid == IID_IMFMediaEventGenerator) {
        *ppv = static_cast<IMFStreamSink*>(this);
    } else if (riid == IID_IMFMediaTypeHandler) {
        *ppv = static_cast<IMFMediaTypeHandler*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CMFMkvStream::AddRef() {
    InterlockedIncrement(&m_refCount);
    return m_sink->AddRef();
}

STDMETHODIMP_(ULONG) CMFMkvStream::Release() {
    // The stream sink goes first, while its media sink is surely alive: releasing the media
    // sink first could destroy it under a stream sink that still needs its lock.
    CMFMkvSink* sink = m_sink;
    if (InterlockedDecrement(&m_refCount) == 0) {
        delete this;
    }
    return sink->Release();
}

void CMFMkvStream::TableRelease() {
    if (InterlockedDecrement(&m_refCount) == 0) {
        delete this;
    }
}

STDMETHODIMP CMFMkvStream::GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) {
    IMFMediaEventQueue* queue = nullptr;
    {
        CLockGuard guard(&m_sink->m_lock);
        const HRESULT usable = CheckUsable();
        if (FAILED(usable)) {
            return usable;
        }
        queue = m_eventQueue;
        queue->AddRef();
    }
    // Waits without the lock, so that a waiting host holds up nothing.
    HRESULT hr = queue->GetEvent(dwFlags, ppEvent);
    queue->Release();
    return hr;
}

STDMETHODIMP CMFMkvStream::BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    return m_eventQueue->BeginGetEvent(pCallback, punkState);
}

STDMETHODIMP CMFMkvStream::EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) {
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    return m_eventQueue->EndGetEvent(pResult, ppEvent);
}

STDMETHODIMP CMFMkvStream::QueueEvent(MediaEventType met, REFGUID guidExtendedType,
                                      HRESULT hrStatus, const PROPVARIANT* pvValue) {
    CLockGuard guard(&m_sink->m_lock);
    return QueueEventLocked(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CMFMkvStream::QueueEventLocked(MediaEventType met, REFGUID guidExtendedType,
                                       HRESULT hrStatus, const PROPVARIANT* pvValue) {
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    return m_eventQueue->QueueEventParamVar(met, guidExtendedType, hrStatus, pvValue);
}

HRESULT CMFMkvStream::QueueStatusEvent(MediaEventType met, HRESULT hrStatus) {
    return QueueEvent(met, GUID_NULL, hrStatus, nullptr);
}

STDMETHODIMP CMFMkvStream::GetMediaSink(IMFMediaSink** ppMediaSink) {
    if (ppMediaSink == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    *ppMediaSink = static_cast<IMFFinalizableMediaSink*>(m_sink);
    (*ppMediaSink)->AddRef();
    return S_OK;
}

STDMETHODIMP CMFMkvStream::GetIdentifier(DWORD* pdwIdentifier) {
    if (pdwIdentifier == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    *pdwIdentifier = m_streamId;
    return S_OK;
}

STDMETHODIMP CMFMkvStream::GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) {
    if (ppHandler == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    return QueryInterface(IID_IMFMediaTypeHandler, reinterpret_cast<void**>(ppHandler));
}

STDMETHODIMP CMFMkvStream::ProcessSample(IMFSample* pSample) {
    if (pSample == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    const SinkState state = m_sink->m_state;
    if (state != SinkStarted && state != SinkPaused) {
        return MF_E_INVALIDREQUEST;
    }
    HRESULT refusal = S_OK;
    HRESULT hr = S_OK;
    try {
        if (m_pendingRequests > 0) {
            --m_pendingRequests; // the sample answers the outstanding request
        }
        // A sample the input cannot take is refused by this call's result alone: the host
        // learns it here, and the stream still asks for its next sample, so that one bad
        // sample never stalls or ends the session.
        refusal = m_input->Receive(pSample, m_sink->m_clockStartOffset);
        hr = m_sink->RequestSamples();
        m_input->OwnQueuedFrames();
    } catch (...) {
        hr = HResultFromCurrentException();
    }
    if (FAILED(hr)) {
        // What the host cannot learn from its own call (a failing output, say) is an event.
        QueueEventLocked(MEError, GUID_NULL, hr, nullptr);
        return hr;
    }
    return refusal;
}

STDMETHODIMP CMFMkvStream::PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType,
                                       const PROPVARIANT* pvarMarkerValue,
                                       const PROPVARIANT* pvarContextValue) {
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    const SinkState state = m_sink->m_state;
    if (state != SinkStarted && state != SinkPaused) {
        return MF_E_INVALIDREQUEST;
    }
    // A tick (the Sink Writer's SendStreamTick) carries the time before which the stream has
    // nothing: the others need not wait for it until then.
    const bool tick = eMarkerType == MFSTREAMSINK_MARKER_TICK && pvarMarkerValue != nullptr &&
                      pvarMarkerValue->vt == VT_I8;
    if (eMarkerType == MFSTREAMSINK_MARKER_ENDOFSEGMENT || tick) {
        HRESULT hr = S_OK;
        try {
            hr = tick ? m_input->Tick(pvarMarkerValue->hVal.QuadPart) : m_input->EndOfSegment();
            if (SUCCEEDED(hr)) {
                // The other streams may have been waiting for this one.
                hr = m_sink->RequestSamples();
                if (FAILED(hr)) {
                    QueueStatusEvent(MEError, hr);
                }
            }
        } catch (...) {
            hr = HResultFromCurrentException();
            QueueStatusEvent(MEError, hr);
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    // Acknowledged at once, whatever is still waiting to be written.
    return QueueEvent(MEStreamSinkMarker, GUID_NULL, S_OK, pvarContextValue);
}

STDMETHODIMP CMFMkvStream::Flush() {
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    // Nothing to discard: delivered samples belong to the file, markers were acknowledged.
    return S_OK;
}

STDMETHODIMP CMFMkvStream::IsMediaTypeSupported(IMFMediaType* pMediaType,
                                                IMFMediaType** ppMediaType) {
    if (pMediaType == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    if (ppMediaType != nullptr) {
        *ppMediaType = nullptr; // there is never a closest type
    }
    AM_MEDIA_TYPE record;
    MediaTypeInit(&record);
    HRESULT converted = S_OK;
    const HRESULT hr = ConvertType(pMediaType, &record, &converted);
    MediaTypeFree(&record);
    return hr;
}

HRESULT CMFMkvStream::ConvertType(IMFMediaType* pMediaType, AM_MEDIA_TYPE* record,
                                  HRESULT* converted) {
    HRESULT hr = S_OK;
    try {
        hr = ConvertStreamType(pMediaType, record, converted);
    } catch (...) {
        hr = HResultFromCurrentException();
    }
    return FAILED(hr) ? MF_E_INVALIDMEDIATYPE : S_OK;
}

STDMETHODIMP CMFMkvStream::GetMediaTypeCount(DWORD* pdwTypeCount) {
    if (pdwTypeCount == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    *pdwTypeCount = 0; // the host brings a complete type
    return S_OK;
}

STDMETHODIMP CMFMkvStream::GetMediaTypeByIndex(DWORD, IMFMediaType** ppType) {
    if (ppType == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    return MF_E_NO_MORE_TYPES;
}

STDMETHODIMP CMFMkvStream::SetCurrentMediaType(IMFMediaType* pMediaType) {
    if (pMediaType == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    HRESULT hr = m_input->CheckTypeChange();
    if (FAILED(hr)) {
        return hr; // from the stream's first sample on the type is fixed
    }
    // The file's header was written with this stream's type: once its Tracks element lists
    // the track, the type is fixed; before that it may change only to what the file's
    // DocType allows.
    const CZRMkvMuxOutputPin* output = m_sink->m_output;
    const bool inFile = output->HasTrackOf(m_input);
    if (inFile && output->m_tracksWritten) {
        return MF_E_INVALIDREQUEST;
    }
    // One conversion gives the verdict and the input's record: a refused type is
    // MF_E_INVALIDMEDIATYPE, as IsMediaTypeSupported says; an accepted one that does not
    // convert fails with the conversion's failure.
    AM_MEDIA_TYPE record;
    MediaTypeInit(&record);
    HRESULT converted = S_OK;
    hr = ConvertType(pMediaType, &record, &converted);
    if (SUCCEEDED(hr)) {
        hr = converted;
    }
    if (SUCCEEDED(hr)) {
        try {
            hr = m_input->ChangeMediaType(&record, inFile && output->m_webm, pMediaType);
        } catch (...) {
            hr = HResultFromCurrentException();
        }
    }
    MediaTypeFree(&record);
    if (FAILED(hr)) {
        return hr; // a refused type changes nothing
    }
    pMediaType->AddRef();
    if (m_currentType != nullptr) {
        m_currentType->Release();
    }
    m_currentType = pMediaType;
    return S_OK;
}

STDMETHODIMP CMFMkvStream::GetCurrentMediaType(IMFMediaType** ppMediaType) {
    if (ppMediaType == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    if (m_currentType == nullptr) {
        return MF_E_NOT_INITIALIZED;
    }
    m_currentType->AddRef();
    *ppMediaType = m_currentType;
    return S_OK;
}

STDMETHODIMP CMFMkvStream::GetMajorType(GUID* pguidMajorType) {
    if (pguidMajorType == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_sink->m_lock);
    const HRESULT usable = CheckUsable();
    if (FAILED(usable)) {
        return usable;
    }
    if (m_currentType == nullptr) {
        return MF_E_NOT_INITIALIZED;
    }
    return m_currentType->GetMajorType(pguidMajorType);
}
