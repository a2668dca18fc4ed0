// A stream sink of the Matroska media sink: the object through which the host delivers the
// samples and markers of one stream, with its event queue, its media type handler face and
// its multiplexer input. It has no state of its own; it works under its media sink's lock
// and reads its media sink's state.
#pragma once

#include "mux/zrmkvmuxinputpin.h"
#include "platform/platform.h"

class CMFMkvSink;

class CMFMkvStream : public IMFStreamSink, public IMFMediaTypeHandler {
public:
    // IUnknown. Every counted reference also holds the media sink.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMFMediaEventGenerator, forwarded to the stream's event queue.
    STDMETHODIMP GetEvent(DWORD dwFlags, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP BeginGetEvent(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    STDMETHODIMP EndGetEvent(IMFAsyncResult* pResult, IMFMediaEvent** ppEvent) override;
    STDMETHODIMP QueueEvent(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                            const PROPVARIANT* pvValue) override;

    // IMFStreamSink
    STDMETHODIMP GetMediaSink(IMFMediaSink** ppMediaSink) override;
    STDMETHODIMP GetIdentifier(DWORD* pdwIdentifier) override;
    STDMETHODIMP GetMediaTypeHandler(IMFMediaTypeHandler** ppHandler) override;
    STDMETHODIMP ProcessSample(IMFSample* pSample) override;
    STDMETHODIMP PlaceMarker(MFSTREAMSINK_MARKER_TYPE eMarkerType,
                             const PROPVARIANT* pvarMarkerValue,
                             const PROPVARIANT* pvarContextValue) override;
    STDMETHODIMP Flush() override;

    // IMFMediaTypeHandler
    STDMETHODIMP IsMediaTypeSupported(IMFMediaType* pMediaType,
                                      IMFMediaType** ppMediaType) override;
    STDMETHODIMP GetMediaTypeCount(DWORD* pdwTypeCount) override;
    STDMETHODIMP GetMediaTypeByIndex(DWORD dwIndex, IMFMediaType** ppType) override;
    STDMETHODIMP SetCurrentMediaType(IMFMediaType* pMediaType) override;
    STDMETHODIMP GetCurrentMediaType(IMFMediaType** ppMediaType) override;
    STDMETHODIMP GetMajorType(GUID* pguidMajorType) override;

    // Queues an event with a status and no value (MEError for a failure the host cannot
    // learn from its own call).
    HRESULT QueueStatusEvent(MediaEventType met, HRESULT hrStatus);
    // QueueEvent for a caller that holds the media sink's lock already (a sample's request
    // and its failure are queued once a sample, without taking the lock again).
    HRESULT QueueEventLocked(MediaEventType met, REFGUID guidExtendedType, HRESULT hrStatus,
                             const PROPVARIANT* pvValue);

private:
    friend class CMFMkvSink;

    // One reference, the media sink table's own (it does not count on the media sink).
    CMFMkvStream(DWORD streamId, CMFMkvSink* sink);
    virtual ~CMFMkvStream();
    CMFMkvStream(const CMFMkvStream&) = delete;
    CMFMkvStream& operator=(const CMFMkvStream&) = delete;

    // Drops the table's reference; destroys the stream sink when it was the last.
    void TableRelease();
    // Shuts the event queue down (waking its waiters) and releases it and the current
    // type: at the media sink's shutdown and at removal.
    void ReleaseQueueAndType();
    // The frame's state rule: MF_E_SHUTDOWN once the media sink is shut down,
    // MF_E_STREAMSINK_REMOVED once this stream sink is removed from it, else S_OK.
    HRESULT CheckUsable() const;
    // The verdict on the type (S_OK, or MF_E_INVALIDMEDIATYPE whatever the rule's own code)
    // and, in *converted, whether the initialised `record` now holds the input's record of it
    // (ConvertStreamType).
    HRESULT ConvertType(IMFMediaType* pMediaType, AM_MEDIA_TYPE* record, HRESULT* converted);

    volatile LONG m_refCount;
    DWORD m_streamId;
    CMFMkvSink* m_sink;
    IMFMediaEventQueue* m_eventQueue;
    IMFMediaType* m_currentType;
    CZRMkvMuxInputPin* m_input; // owned
    LONG m_pendingRequests;     // requests queued and not yet answered: 0 or 1
    // Removed from its media sink: no queue, no type, no input; every call is refused.
    bool m_removed;
};
