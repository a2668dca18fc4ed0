// The multiplexer: the owner of the file's output and of the list of inputs that take part
// in it. It is also the automation face (IZRMFMkvSink over IDispatch). The media sink derives
// from it and supplies the owner operations (which inputs are started, whether the sink is
// active), CreateMKVSink and the IUnknown identity.
#pragma once

#include "api/zrmkvsinkdispatch.h"
#include "mux/zrmkvmuxinputpin.h"
#include "platform/platform.h"
#include "support/lock.h"

#include <cstdint>
#include <vector>

class CZRMkvMuxOutputPin;

class CZRMkvMux : public CZRMFMkvSinkDispatch {
public:
    // Creates the output. Throws CHResultError(E_OUTOFMEMORY) when it cannot.
    CZRMkvMux();
    virtual ~CZRMkvMux();
    CZRMkvMux(const CZRMkvMux&) = delete;
    CZRMkvMux& operator=(const CZRMkvMux&) = delete;

    // IUnknown. QueryInterface is the owner's. AddRef and Release count m_refCount, which
    // starts at 1; at 0 the object is destroyed. An owner with a count of its own replaces
    // both.
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // Owner operations.
    // Empties m_inputPins, then appends the started inputs in the order of the owner's
    // stream table. Called while the file header is written.
    virtual HRESULT CollectInputPins() = 0;
    // True while the owner is stopped, started or paused. Nothing here calls it.
    virtual bool IsActive() = 0;

    // Binds the output byte stream: one reference is taken on byteStream (which may be
    // null) and the previous one is released. live: the byte stream cannot seek, and every
    // file is written to it in live form (see CZRMkvMuxOutputPin).
    void SetByteStream(IMFByteStream* byteStream, bool live = false);
    // Releases the byte stream and clears m_byteStream (the sink does this at shutdown).
    // The destructor does it too for a byte stream still bound, so none is ever leaked;
    // release it only through here.
    void ReleaseByteStream();
    // Stops every use of an input that is going away (its stream sink is being destroyed):
    // it leaves m_inputPins and the output's interleaving list. Its queued blocks are its
    // own and go with it. Call with the sink's lock held.
    void DetachInputPin(CZRMkvMuxInputPin* input);

    // Guards m_lastTime.
    CLock m_timeLock;
    // Held for the whole of StartFile.
    CLock m_headerLock;
    // The started inputs, refilled by CollectInputPins when a file starts (not owned).
    std::vector<CZRMkvMuxInputPin*> m_inputPins;
    // The output, one reference held. While it is null nothing is written.
    IMFByteStream* m_byteStream;
    // The bound byte stream cannot seek: files go to it in live form.
    bool m_liveOutput;
    // Bytes the live byte stream has taken since it was bound: the write position, which
    // such a stream cannot be asked for.
    uint64_t m_livePosition;
    // Owned; created by the constructor, deleted by the destructor.
    CZRMkvMuxOutputPin* m_output;
    // Time of the last block moved into a cluster, 100-ns units; 0 at the start of a file.
    LONGLONG m_lastTime;
    volatile LONG m_refCount;
};
