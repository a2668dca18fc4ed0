#include "delivery.h"

#include "hresult.h"

#include "host/comptr.h"

namespace mkvmux {

namespace {

// Results that say the sink (or the stream sink) cannot take any sample, not that this one
// was wrong.
bool EndsTheSession(HRESULT hr) {
    return hr == MF_E_SHUTDOWN || hr == MF_E_STREAMSINK_REMOVED || hr == MF_E_INVALIDREQUEST ||
           hr == E_OUTOFMEMORY || hr == E_UNEXPECTED;
}

} // namespace

void CDelivery::AddStream(DWORD id, IMFStreamSink* sink, CStreamSource* source) {
    Stream stream;
    stream.id = id;
    stream.sink = sink;
    stream.source = source;
    m_streams.push_back(stream);
}

HRESULT CDelivery::Answer(Stream* stream) {
    if (stream->ended) {
        return S_OK;
    }
    zrhost::ComPtr<IMFSample> sample;
    HRESULT hr = stream->source->NextSample(sample.Put());
    if (hr == S_FALSE) {
        stream->ended = true;
        return stream->sink->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, nullptr);
    }
    if (FAILED(hr)) {
        return hr;
    }
    hr = stream->sink->ProcessSample(sample.Get());
    stream->refusal = SUCCEEDED(hr) ? S_OK : hr;
    if (SUCCEEDED(hr)) {
        ++m_accepted;
        return S_OK;
    }
    if (EndsTheSession(hr)) {
        return hr;
    }
    // A write that failed is no fault of the sample.
    const HRESULT output = m_outputResult ? m_outputResult() : S_OK;
    if (FAILED(output)) {
        return output;
    }
    stream->owed = true;
    LONGLONG time = 0;
    sample->GetSampleTime(&time);
    m_run->NoteLeftOut(stream->source->Input(), stream->source->StreamIndex(), time,
                       "refused by the sink: " + DescribeHResult(hr));
    return S_OK;
}

HRESULT CDelivery::Pump(bool answer) {
    for (bool any = true; any;) {
        any = false;
        for (Stream& stream : m_streams) {
            zrhost::ComPtr<IMFMediaEvent> event;
            while (SUCCEEDED(stream.sink->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.Put()))) {
                any = true;
                MediaEventType type = MEUnknown;
                HRESULT status = S_OK;
                event->GetType(&type);
                event->GetStatus(&status);
                if (m_observer) {
                    m_observer(stream.id, type, status);
                }
                if (type == MEError) {
                    if (FAILED(stream.refusal) && status == stream.refusal) {
                        stream.refusal = S_OK; // the refusal the call itself returned
                        continue;
                    }
                    return FAILED(status) ? status : E_FAIL;
                }
                if (type != MEStreamSinkRequestSample) {
                    continue;
                }
                stream.owed = false; // asked again: this request answers for the refused one
                if (!answer) {
                    continue;
                }
                if (!stream.ended && !stream.source->Ready()) {
                    ++stream.outstanding;
                    continue;
                }
                const HRESULT hr = Answer(&stream);
                if (FAILED(hr)) {
                    return hr;
                }
            }
            // Requests that waited for their source.
            while (answer && stream.outstanding > 0 && stream.source->Ready()) {
                --stream.outstanding;
                any = true;
                const HRESULT hr = Answer(&stream);
                if (FAILED(hr)) {
                    return hr;
                }
            }
        }
    }
    return S_OK;
}

HRESULT CDelivery::RunToEnd() {
    for (;;) {
        HRESULT hr = Pump(true);
        if (FAILED(hr)) {
            return hr;
        }
        bool allEnded = true;
        for (const Stream& stream : m_streams) {
            allEnded = allEnded && stream.ended;
        }
        if (allEnded) {
            return S_OK;
        }
        // Nothing moves: a sink that took a refused sample as the answer to its request asks
        // that stream again only once another stream moves, so its request is still open.
        bool answered = false;
        for (Stream& stream : m_streams) {
            if (stream.owed && !stream.ended && stream.source->Ready()) {
                stream.owed = false;
                hr = Answer(&stream);
                if (FAILED(hr)) {
                    return hr;
                }
                answered = true;
            }
        }
        if (!answered) {
            return S_FALSE;
        }
    }
}

HRESULT CDelivery::Drain() {
    return Pump(false);
}

} // namespace mkvmux
