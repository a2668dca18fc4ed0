// The Matroska media sink: one object that is the Media Foundation media sink (with
// finalization), the presentation clock's state sink and the multiplexer. It keeps the
// table of stream sinks, the clock, the sink state and the one lock under which the sink,
// its stream sinks and every entry into the multiplexer run.
#pragma once

#include "mf/asynccallback.h"
#include "api/zrmkvsinkdispatch.h"
#include "mf/baseobject.h"
#include "mux/zrmkvmux.h"
#include "platform/platform.h"
#include "support/lock.h"

#include <cstdint>
#include <memory>
#include <vector>

class CMFMkvStream;

// The state of a media sink; its stream sinks and type handlers read it.
enum SinkState { SinkShutDown, SinkStopped, SinkReady, SinkStarted, SinkPaused };

class CMFMkvSink : private MediaFoundationSamples::BaseObject,
                   public IMFFinalizableMediaSink,
                   public IMFClockStateSink,
                   public CZRMkvMux,
                   public CZRMFMkvSegmentDispatch {
public:
    // IUnknown, one identity for all faces (the IMFFinalizableMediaSink face).
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMFMediaSink
    STDMETHODIMP GetCharacteristics(DWORD* pdwCharacteristics) override;
    STDMETHODIMP AddStreamSink(DWORD dwStreamSinkIdentifier, IMFMediaType* pMediaType,
                               IMFStreamSink** ppStreamSink) override;
    STDMETHODIMP RemoveStreamSink(DWORD dwStreamSinkIdentifier) override;
    STDMETHODIMP GetStreamSinkCount(DWORD* pcStreamSinkCount) override;
    STDMETHODIMP GetStreamSinkByIndex(DWORD dwIndex, IMFStreamSink** ppStreamSink) override;
    STDMETHODIMP GetStreamSinkById(DWORD dwStreamSinkIdentifier,
                                   IMFStreamSink** ppStreamSink) override;
    STDMETHODIMP SetPresentationClock(IMFPresentationClock* pPresentationClock) override;
    STDMETHODIMP GetPresentationClock(IMFPresentationClock** ppPresentationClock) override;
    STDMETHODIMP Shutdown() override;

    // IMFFinalizableMediaSink: the end of a stopped file is written on the long-function
    // work queue; the caller's callback learns the result through EndFinalize.
    STDMETHODIMP BeginFinalize(IMFAsyncCallback* pCallback, IUnknown* punkState) override;
    STDMETHODIMP EndFinalize(IMFAsyncResult* pResult) override;

    // IMFClockStateSink
    STDMETHODIMP OnClockStart(MFTIME hnsSystemTime, LONGLONG llClockStartOffset) override;
    STDMETHODIMP OnClockStop(MFTIME hnsSystemTime) override;
    STDMETHODIMP OnClockPause(MFTIME hnsSystemTime) override;
    STDMETHODIMP OnClockRestart(MFTIME hnsSystemTime) override;
    STDMETHODIMP OnClockSetRate(MFTIME hnsSystemTime, float flRate) override;

    // The automation method: binds the output byte stream, which must be writable
    // (E_INVALIDARG for null, E_FAIL otherwise, the capability query's failure), and returns
    // this object's IMFMediaSink. One that cannot seek gets its files in live form.
    STDMETHODIMP CreateMKVSink(IMFByteStream* pOutputByteStream, IMFMediaSink** ppSink) override;

    // IZRMFMkvSegment (mfmkvsegment.cpp): the title, chapters, attachments and tags of
    // the file, checked and handed to the multiplexer's output under the sink lock.
    STDMETHODIMP SetTitle(BSTR title) override;
    STDMETHODIMP AddChapter(LONGLONG start, LONGLONG end, BSTR name, BSTR language) override;
    STDMETHODIMP AddChapterNow(BSTR name, BSTR language) override;
    STDMETHODIMP AddAttachment(BSTR fileName, BSTR mediaType, BSTR description,
                               SAFEARRAY* data) override;
    STDMETHODIMP AddTag(BSTR name, BSTR value, BSTR language) override;
    STDMETHODIMP AddTrackTag(ULONG streamId, BSTR name, BSTR value, BSTR language) override;

    // What the multiplexer asks of its owner.
    HRESULT CollectInputPins() override;
    bool IsActive() override;

private:
    // What the segment methods share: under the sink's lock, refused after shutdown, a
    // thrown failure returned as its HRESULT.
    template <typename Call> HRESULT OnOpenSink(Call&& call);
    friend class CMFMkvStream;
    friend HRESULT CreateSinkInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);

    // Throws what the multiplexer part throws when it cannot be made.
    CMFMkvSink();
    ~CMFMkvSink() override;

    // The stream sink of the first live slot with this identifier, or null.
    CMFMkvStream* FindStreamById(DWORD id);
    // The walks below pass over emptied slots. All run with m_lock held.
    // When the sink is ready: starts every stream's input and then the file. Then queues
    // the event on every stream. A file that cannot be started, or whose start cannot be
    // told to every stream, is given up, and MEError is queued on every stream instead.
    HRESULT StartStreams(MediaEventType met);
    // Queues an event on every stream sink in table order, up to the slot `end`; the first
    // failure stops it.
    HRESULT QueueOnEveryStream(MediaEventType met, HRESULT status, size_t end = SIZE_MAX);
    // Queues an event on every stream sink, going on past a failure: for a failure the host
    // must hear of on every stream.
    void ReportOnEveryStream(MediaEventType met, HRESULT status);
    // What a clock stop does: every stream is told, and the sink is stopped.
    HRESULT Stop();
    // Lets the multiplexer write, then asks for a sample on every stream that is due. The
    // caller holds m_lock.
    HRESULT RequestSamples();
    // Ends the file of a stopped sink (abandon: without its end) and resets the inputs.
    HRESULT CloseStoppedFile(bool abandon);
    // Shutdown and destruction: gives up a stopped file, releases queues, types, the
    // table, the clock and the byte stream.
    void ReleaseAll();
    // RemoveStreamSink: refuses the stream sink from now on and ends its track; an input
    // that takes part in the file stays in m_retiredInputs[slot].
    void RetireStream(size_t slot, CMFMkvStream* stream);
    // Lets the inputs of removed stream sinks go, when no file uses them any more.
    void DropRetiredInputs();
    // What the finalization work item does under the lock: ends a started or paused file
    // as a stop would and finishes it, finishes a stopped one, and fails when there is none.
    HRESULT FinishFile();
    // The finalization work item, on a thread of the long-function work queue.
    HRESULT FinalizeWork(IMFAsyncResult* pResult);

    volatile LONG m_refCount;
    CLock m_lock;
    // The stream table: one slot per stream sink added in the sink's life, in order; a
    // removed stream sink leaves its slot empty (null, identifier EmptiedSlotId).
    std::vector<CMFMkvStream*> m_streams;
    std::vector<DWORD> m_streamIds;
    // The inputs of removed stream sinks whose tracks are part of the current file, by
    // their old slot: the output writes what they hold until the file ends.
    std::vector<std::unique_ptr<CZRMkvMuxInputPin>> m_retiredInputs;
    IMFPresentationClock* m_clock;
    SinkState m_state;
    LONGLONG m_clockStartOffset;
    // A finalization found the clock running and stopped the sink itself: the clock's own
    // stop, which follows, has been carried out already.
    bool m_stoppedForFinalize;
    MediaFoundationSamples::AsyncCallback<CMFMkvSink> m_finalizeCallback;
};

// The creator function of the module's class table: a new media sink, asked for riid.
// E_POINTER for a null ppv, CLASS_E_NOAGGREGATION for an outer unknown.
HRESULT CreateSinkInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv);
