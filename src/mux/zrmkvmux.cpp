/*
 * Ties together the lifetimes of the multiplexer, its output and the bound byte stream. Binding
 * and releasing both go through SetByteStream, so the reference count and the live state change
 * together.
 */
#include "mux/zrmkvmux.h"

#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

#include <algorithm>
#include <new>

CZRMkvMux::CZRMkvMux()
    : m_byteStream(nullptr), m_liveOutput(false), m_livePosition(0), m_output(nullptr),
      m_lastTime(0), m_refCount(1) {
    m_output = new (std::nothrow) CZRMkvMuxOutputPin(this);
    if (m_output == nullptr) {
        throw CHResultError(E_OUTOFMEMORY);
    }
}

CZRMkvMux::~CZRMkvMux() {
    delete m_output;
    // The byte stream is the sink's to release at shutdown; one still bound here (a mux
    // destroyed without shutdown) must not leak its reference.
    ReleaseByteStream();
}

STDMETHODIMP_(ULONG) CZRMkvMux::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) CZRMkvMux::Release() {
    LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        delete this;
    }
    // Uses the local count, because the object may already be destroyed here.
    return static_cast<ULONG>(count);
}

void CZRMkvMux::SetByteStream(IMFByteStream* byteStream, bool live) {
    // The new reference is taken before the old one is released, so binding the same stream again
    // cannot destroy it in between.
    if (byteStream != nullptr) {
        byteStream->AddRef();
    }
    IMFByteStream* previous = m_byteStream;
    m_byteStream = byteStream;
    m_liveOutput = byteStream != nullptr && live;
    m_livePosition = 0;
    if (previous != nullptr) {
        previous->Release();
    }
}

void CZRMkvMux::ReleaseByteStream() {
    SetByteStream(nullptr);
}

void CZRMkvMux::DetachInputPin(CZRMkvMuxInputPin* input) {
    m_inputPins.erase(std::remove(m_inputPins.begin(), m_inputPins.end(), input),
                      m_inputPins.end());
    // The output may hold the input in its active list and in tags, so both must forget it.
    if (m_output != nullptr) {
        m_output->RemoveActivePin(input);
        m_output->m_metadata.ForgetInput(input);
    }
}
