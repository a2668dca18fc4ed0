#include "mf/mfmkvsink.h"

#include "mf/mfmkvstream.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

#include <new>
#include <utility>

namespace {

constexpr DWORD EmptiedSlotId = 0xFFFFFFFF;

} // namespace

// Every method below checks in the same order: pointer arguments, then the lock, then
// MF_E_SHUTDOWN, then its own state rules. Whatever the multiplexer throws is caught here
// and returned as its HRESULT; nothing is thrown across a COM boundary.

CMFMkvSink::CMFMkvSink()
    : m_refCount(1), m_clock(nullptr), m_state(SinkReady), m_clockStartOffset(0),
      m_stoppedForFinalize(false), m_finalizeCallback(this, &CMFMkvSink::FinalizeWork) {}

CMFMkvSink::~CMFMkvSink() {
    // Finds nothing left after a Shutdown. The stream sinks destroyed here still reach the
    // multiplexer part, which is alive until this body has run.
    CLockGuard guard(&m_lock);
    ReleaseAll();
}

HRESULT CreateSinkInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (pUnkOuter != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    CMFMkvSink* sink = nullptr;
    try {
        sink = new CMFMkvSink();
    } catch (...) {
        return HResultFromCurrentException();
    }
    HRESULT hr = sink->QueryInterface(riid, ppv);
    sink->Release();
    return hr;
}

STDMETHODIMP CMFMkvSink::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMFMediaSink || riid == IID_IMFFinalizableMediaSink) {
        *ppv = static_cast<IMFFinalizableMediaSink*>(this);
    } else if (riid == IID_IMFClockStateSink) {
        *ppv = static_cast<IMFClockStateSink*>(this);
    } else if (riid == IID_IDispatch || riid == IID_IZRMFMkvSink) {
        *ppv = static_cast<IZRMFMkvSink*>(this);
    } else if (riid == IID_IZRMFMkvSegment) {
        *ppv = static_cast<IZRMFMkvSegment*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CMFMkvSink::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) CMFMkvSink::Release() {
    const LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        delete this;
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP CMFMkvSink::GetCharacteristics(DWORD* pdwCharacteristics) {
    if (pdwCharacteristics == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    *pdwCharacteristics = MEDIASINK_RATELESS;
    return S_OK;
}

STDMETHODIMP CMFMkvSink::AddStreamSink(DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType,
                                       IMFStreamSink** ppStreamSink) {
    CLockGuard guard(&m_lock);
    if (FindStreamById(dwStreamSinkIdentifier) != nullptr) {
        return MF_E_STREAMSINK_EXISTS;
    }
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    // The new stream sink's one reference is the table's; without a type given here it has
    // none until the host sets one through its handler.
    CMFMkvStream* stream = new (std::nothrow) CMFMkvStream(dwStreamSinkIdentifier, this);
    if (stream == nullptr) {
        return E_OUTOFMEMORY;
    }
    HRESULT hr = MFCreateEventQueue(&stream->m_eventQueue);
    if (SUCCEEDED(hr)) {
        try {
            stream->m_input = new CZRMkvMuxInputPin();
        } catch (...) {
            hr = HResultFromCurrentException();
        }
    }
    if (SUCCEEDED(hr)) {
        // Room for the new slot first, so that adding it below cannot fail.
        try {
            m_streams.reserve(m_streams.size() + 1);
            m_streamIds.reserve(m_streams.size() + 1);
            m_retiredInputs.reserve(m_streams.size() + 1);
        } catch (...) {
            hr = HResultFromCurrentException();
        }
    }
    if (SUCCEEDED(hr) && pMediaType != nullptr) {
        // A host that gives the type here (the Sink Writer) never sets it on the handler.
        hr = stream->SetCurrentMediaType(pMediaType);
    }
    if (FAILED(hr)) {
        stream->TableRelease();
        return hr;
    }
    m_streams.push_back(stream);
    m_streamIds.push_back(dwStreamSinkIdentifier);
    m_retiredInputs.emplace_back();
    if (ppStreamSink != nullptr) {
        CMFMkvStream* added = FindStreamById(dwStreamSinkIdentifier);
        if (added == nullptr) {
            return E_UNEXPECTED;
        }
        added->AddRef();
        *ppStreamSink = added;
    }
    return S_OK;
}

STDMETHODIMP CMFMkvSink::RemoveStreamSink(DWORD dwStreamSinkIdentifier) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i] != nullptr && m_streamIds[i] == dwStreamSinkIdentifier) {
            CMFMkvStream* stream = m_streams[i];
            m_streams[i] = nullptr;
            m_streamIds[i] = EmptiedSlotId;
            RetireStream(i, stream);
            stream->TableRelease();
            return S_OK;
        }
    }
    return MF_E_INVALIDSTREAMNUMBER;
}

void CMFMkvSink::RetireStream(size_t slot, CMFMkvStream* stream) {
    // A host that still holds the stream sink is refused from now on, and whoever waits on
    // its events wakes.
    stream->m_removed = true;
    stream->ReleaseQueueAndType();
    CZRMkvMuxInputPin* input = std::exchange(stream->m_input, nullptr);
    if (!input->m_started) {
        DetachInputPin(input);
        delete input;
        return;
    }
    // Its track ends as at an end-of-segment marker: what it delivered is still written in
    // time order, and the other streams no longer wait for it. The sink keeps the input
    // until the file is over.
    m_retiredInputs[slot].reset(input);
    input->EndOfSegment();
    HRESULT hr = S_OK;
    try {
        hr = RequestSamples();
    } catch (...) {
        hr = HResultFromCurrentException();
    }
    if (FAILED(hr)) {
        // The streams that waited may have no request left that a sample would answer.
        QueueOnEveryStream(MEError, hr);
    }
}

void CMFMkvSink::DropRetiredInputs() {
    for (std::unique_ptr<CZRMkvMuxInputPin>& input : m_retiredInputs) {
        if (input) {
            DetachInputPin(input.get());
            input.reset();
        }
    }
}

STDMETHODIMP CMFMkvSink::GetStreamSinkCount(DWORD* pcStreamSinkCount) {
    if (pcStreamSinkCount == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    *pcStreamSinkCount = static_cast<DWORD>(m_streams.size());
    return S_OK;
}

STDMETHODIMP CMFMkvSink::GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) {
    if (ppStreamSink == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (dwIndex >= m_streams.size()) {
        return MF_E_INVALIDINDEX;
    }
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    if (m_streams[dwIndex] == nullptr) {
        return MF_E_INVALIDINDEX; // an emptied slot holds no stream sink
    }
    m_streams[dwIndex]->AddRef();
    *ppStreamSink = m_streams[dwIndex];
    return S_OK;
}

STDMETHODIMP CMFMkvSink::GetStreamSinkById(DWORD dwStreamSinkIdentifier,
                                           IMFStreamSink** ppStreamSink) {
    if (ppStreamSink == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    CMFMkvStream* stream = FindStreamById(dwStreamSinkIdentifier);
    if (stream == nullptr) {
        return MF_E_INVALIDSTREAMNUMBER;
    }
    stream->AddRef();
    *ppStreamSink = stream;
    return S_OK;
}

STDMETHODIMP CMFMkvSink::SetPresentationClock(IMFPresentationClock* pPresentationClock) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    HRESULT hr = S_OK;
    if (m_clock != nullptr) {
        hr = m_clock->RemoveClockStateSink(static_cast<IMFClockStateSink*>(this));
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (pPresentationClock != nullptr) {
        hr = pPresentationClock->AddClockStateSink(static_cast<IMFClockStateSink*>(this));
        if (FAILED(hr)) {
            return hr;
        }
        pPresentationClock->AddRef();
    }
    if (m_clock != nullptr) {
        m_clock->Release();
    }
    m_clock = pPresentationClock;
    return S_OK;
}

STDMETHODIMP CMFMkvSink::GetPresentationClock(IMFPresentationClock** ppPresentationClock) {
    if (ppPresentationClock == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    if (m_clock == nullptr) {
        return MF_E_NO_CLOCK;
    }
    m_clock->AddRef();
    *ppPresentationClock = m_clock;
    return S_OK;
}

STDMETHODIMP CMFMkvSink::Shutdown() {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    ReleaseAll();
    return S_OK;
}

STDMETHODIMP CMFMkvSink::BeginFinalize(IMFAsyncCallback* pCallback, IUnknown* punkState) {
    if (pCallback == nullptr) {
        return E_INVALIDARG;
    }
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    // The caller's result travels as the work item's state.
    IMFAsyncResult* callerResult = nullptr;
    HRESULT hr = MFCreateAsyncResult(nullptr, pCallback, punkState, &callerResult);
    if (FAILED(hr)) {
        return hr;
    }
    hr = MFPutWorkItem(MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION, &m_finalizeCallback, callerResult);
    callerResult->Release();
    return hr;
}

STDMETHODIMP CMFMkvSink::EndFinalize(IMFAsyncResult* pResult) {
    if (pResult == nullptr) {
        return E_INVALIDARG;
    }
    return pResult->GetStatus();
}

HRESULT CMFMkvSink::FinalizeWork(IMFAsyncResult* pResult) {
    CLockGuard guard(&m_lock);
    IUnknown* state = nullptr;
    if (pResult == nullptr || FAILED(pResult->GetState(&state)) || state == nullptr) {
        return S_OK; // nobody to call back
    }
    IMFAsyncResult* callerResult = nullptr;
    HRESULT hr = state->QueryInterface(IID_IMFAsyncResult, reinterpret_cast<void**>(&callerResult));
    state->Release();
    if (FAILED(hr)) {
        return S_OK;
    }
    HRESULT status = S_OK;
    if (m_state == SinkShutDown) {
        // Shut down before the work item ran: the stopped file was given up, not finished.
        status = MF_E_SHUTDOWN;
    } else {
        try {
            status = FinishFile();
        } catch (...) {
            status = HResultFromCurrentException();
        }
    }
    callerResult->SetStatus(status);
    // Only queues the caller's callback: its Invoke never runs inside this lock.
    MFInvokeCallback(callerResult);
    callerResult->Release();
    return S_OK;
}

HRESULT CMFMkvSink::FinishFile() {
    // The clock tells its sinks of a stop on a thread of its own, after Stop has returned:
    // a host that stops the clock and finalizes at once may get here first. The file is
    // ended as the stop would end it, and finished; the stop, when it comes, changes nothing.
    if (m_state == SinkStarted || m_state == SinkPaused) {
        // The streams' Stopped events are for the host; the file comes first.
        Stop();
        m_stoppedForFinalize = true;
    }
    if (m_state == SinkStopped) {
        return CloseStoppedFile(false);
    }
    // Nothing begun since the last file ended: the output says how that one ended, or
    // that there is no file to finish.
    return m_output->EndFile(false);
}

HRESULT CMFMkvSink::Stop() {
    const HRESULT hr = QueueOnEveryStream(MEStreamSinkStopped, S_OK);
    m_state = SinkStopped;
    return hr;
}

STDMETHODIMP CMFMkvSink::OnClockStart(MFTIME, LONGLONG llClockStartOffset) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    m_stoppedForFinalize = false;
    try {
        // A start after a stop gives up the stopped file and begins a new one.
        HRESULT hr = CloseStoppedFile(true);
        if (FAILED(hr)) {
            return hr;
        }
        if (llClockStartOffset != PRESENTATION_CURRENT_POSITION) {
            m_clockStartOffset = llClockStartOffset;
        } else if (m_state == SinkReady) {
            m_clockStartOffset = 0;
        }
        hr = StartStreams(MEStreamSinkStarted);
        if (FAILED(hr)) {
            return hr;
        }
        m_state = SinkStarted;
        // The requests follow the start. Their failure (samples delivered while paused
        // that the output cannot take) is not the start's, but no request follows it, so
        // no sample would bring it to the host: every stream reports it.
        hr = RequestSamples();
        if (FAILED(hr)) {
            QueueOnEveryStream(MEError, hr);
        }
        return S_OK;
    } catch (...) {
        return HResultFromCurrentException();
    }
}

STDMETHODIMP CMFMkvSink::OnClockRestart(MFTIME hnsSystemTime) {
    return OnClockStart(hnsSystemTime, PRESENTATION_CURRENT_POSITION);
}

STDMETHODIMP CMFMkvSink::OnClockPause(MFTIME) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    m_stoppedForFinalize = false;
    try {
        HRESULT hr = CloseStoppedFile(true);
        if (FAILED(hr)) {
            return hr;
        }
        if (m_state == SinkReady) {
            m_clockStartOffset = 0;
        }
        hr = StartStreams(MEStreamSinkPaused);
        if (FAILED(hr)) {
            return hr;
        }
        m_state = SinkPaused;
        return S_OK;
    } catch (...) {
        return HResultFromCurrentException();
    }
}

STDMETHODIMP CMFMkvSink::OnClockStop(MFTIME) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    if (std::exchange(m_stoppedForFinalize, false)) {
        return S_OK; // the finalization that came first has stopped the sink already
    }
    // The multiplexer is told nothing: the file stays open until it is finished or given up.
    return Stop();
}

STDMETHODIMP CMFMkvSink::OnClockSetRate(MFTIME, float) {
    return S_OK; // rateless: a rate changes nothing
}

STDMETHODIMP CMFMkvSink::CreateMKVSink(IMFByteStream* pOutputByteStream, IMFMediaSink** ppSink) {
    if (pOutputByteStream == nullptr) {
        return E_INVALIDARG;
    }
    DWORD capabilities = 0;
    HRESULT hr = pOutputByteStream->GetCapabilities(&capabilities);
    if (FAILED(hr)) {
        return hr;
    }
    if ((capabilities & MFBYTESTREAM_IS_WRITABLE) == 0) {
        return E_FAIL;
    }
    // A pipe, a socket or an upload gets the live form of the file, which never seeks.
    const bool live = (capabilities & MFBYTESTREAM_IS_SEEKABLE) == 0;
    {
        CLockGuard guard(&m_lock);
        SetByteStream(pOutputByteStream, live);
    }
    return QueryInterface(IID_IMFMediaSink, reinterpret_cast<void**>(ppSink));
}

HRESULT CMFMkvSink::CollectInputPins() {
    CLockGuard guard(&m_lock);
    m_inputPins.clear();
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i] != nullptr && m_streams[i]->m_input->m_started) {
            m_inputPins.push_back(m_streams[i]->m_input);
        }
    }
    return S_OK;
}

bool CMFMkvSink::IsActive() {
    CLockGuard guard(&m_lock);
    return m_state == SinkStopped || m_state == SinkStarted || m_state == SinkPaused;
}

CMFMkvStream* CMFMkvSink::FindStreamById(DWORD id) {
    // Only live slots match, so an emptied slot never hides a stream sink of the same
    // identifier (0xFFFFFFFF included).
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i] != nullptr && m_streamIds[i] == id) {
            return m_streams[i];
        }
    }
    return nullptr;
}

HRESULT CMFMkvSink::StartStreams(MediaEventType met) {
    if (m_state == SinkReady) {
        DropRetiredInputs(); // they belong to no file any more
        for (size_t i = 0; i < m_streams.size(); ++i) {
            CMFMkvStream* stream = m_streams[i];
            if (stream == nullptr) {
                continue;
            }
            if (stream->m_currentType == nullptr) {
                // The streams before it were started and are told so; a later start with
                // every type set starts the rest.
                const HRESULT hr = QueueOnEveryStream(met, S_OK, i);
                return FAILED(hr) ? hr : MF_E_INVALIDREQUEST;
            }
            stream->m_pendingRequests = 0;
            // The track number is the table position plus one.
            const HRESULT hr = stream->m_input->Start(static_cast<UINT32>(i + 1));
            if (FAILED(hr)) {
                return hr;
            }
        }
        // A file that cannot be started is reported on every stream, and no stream is told
        // that it runs: the clock does not pass the failure on, and no sample would be
        // asked for.
        HRESULT hr = S_OK;
        try {
            hr = m_output->StartFile();
        } catch (...) {
            hr = HResultFromCurrentException();
        }
        if (FAILED(hr)) {
            ReportOnEveryStream(MEError, hr);
            return hr;
        }
        // A stream that cannot be told that the file runs would never be asked for a
        // sample: the start fails as a whole, the file is given up and every stream hears
        // why (one may have been told of the start already).
        hr = QueueOnEveryStream(met, S_OK);
        if (FAILED(hr)) {
            m_output->EndFile(true);
            m_output->m_endFailure = hr; // a finalization asked for later says why
            for (CMFMkvStream* stream : m_streams) {
                if (stream != nullptr) {
                    stream->m_input->Reset();
                }
            }
            ReportOnEveryStream(MEError, hr);
        }
        return hr;
    }
    return QueueOnEveryStream(met, S_OK);
}

void CMFMkvSink::ReportOnEveryStream(MediaEventType met, HRESULT status) {
    for (CMFMkvStream* stream : m_streams) {
        if (stream != nullptr) {
            stream->QueueEvent(met, GUID_NULL, status, nullptr);
        }
    }
}

HRESULT CMFMkvSink::RequestSamples() {
    if (m_state != SinkStarted) {
        return S_OK;
    }
    // What is queued is written before more is asked for.
    HRESULT hr = m_output->WritePending(false);
    if (FAILED(hr)) {
        return hr;
    }
    for (size_t i = 0; i < m_streams.size(); ++i) {
        CMFMkvStream* stream = m_streams[i];
        // A stream sink added while a file is written has no track in it until the next
        // file: asking it for samples that it would refuse helps nobody.
        if (stream == nullptr || !stream->m_input->m_started || stream->m_input->IsQueueFull() ||
            stream->m_input->m_endOfSegment || stream->m_pendingRequests > 0) {
            continue;
        }
        ++stream->m_pendingRequests;
        hr = stream->QueueEventLocked(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
        if (FAILED(hr)) {
            --stream->m_pendingRequests;
            return hr;
        }
    }
    return S_OK;
}

HRESULT CMFMkvSink::CloseStoppedFile(bool abandon) {
    if (m_state != SinkStopped) {
        return S_OK;
    }
    HRESULT hr = m_output->EndFile(abandon);
    if (FAILED(hr)) {
        return hr;
    }
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i] == nullptr) {
            continue;
        }
        hr = m_streams[i]->m_input->Reset();
        if (FAILED(hr)) {
            return hr;
        }
    }
    m_state = SinkReady;
    return S_OK;
}

HRESULT CMFMkvSink::QueueOnEveryStream(MediaEventType met, HRESULT status, size_t end) {
    for (size_t i = 0; i < m_streams.size() && i < end; ++i) {
        if (m_streams[i] == nullptr) {
            continue;
        }
        const HRESULT hr = m_streams[i]->QueueEvent(met, GUID_NULL, status, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

void CMFMkvSink::ReleaseAll() {
    // Ending the file may fail; that is not reported and stops nothing else.
    try {
        CloseStoppedFile(true);
    } catch (...) {
    }
    DropRetiredInputs();
    for (CMFMkvStream* stream : m_streams) {
        if (stream != nullptr) {
            stream->ReleaseQueueAndType();
        }
    }
    for (CMFMkvStream*& stream : m_streams) {
        if (stream != nullptr) {
            std::exchange(stream, nullptr)->TableRelease();
        }
    }
    m_streams.clear();
    m_streamIds.clear();
    m_retiredInputs.clear();
    if (m_clock != nullptr) {
        std::exchange(m_clock, nullptr)->Release();
    }
    ReleaseByteStream();
    m_state = SinkShutDown;
}
