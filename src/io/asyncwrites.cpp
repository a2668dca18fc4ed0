#include "io/asyncwrites.h"

#include <new>
#include <utility>

namespace {

// {3E0B7C52-91D4-4A8F-B6E2-5C7A1D09F3B4}: the state of one write of ours, so that the
// callback knows its own writes from anything else.
const GUID kLentWriteId = {
    0x3e0b7c52, 0x91d4, 0x4a8f, {0xb6, 0xe2, 0x5c, 0x7a, 0x1d, 0x09, 0xf3, 0xb4}};

// One write under way: the byte stream that ends it, the bytes' length and their buffer.
class CLentWrite final : public CUnknownImpl<IUnknown, kLentWriteId> {
public:
    CLentWrite(IMFByteStream* byteStream, IMFMediaBuffer* lockedBuffer, ULONG length)
        : m_byteStream(byteStream), m_buffer(lockedBuffer), m_length(length) {
        m_byteStream->AddRef();
    }

    IMFByteStream* ByteStream() const { return m_byteStream; }
    ULONG Length() const { return m_length; }
    // The write did not begin: the buffer stays with the caller.
    void GiveBack() { m_buffer = nullptr; }
    // The bytes are no longer needed: the buffer's lock and reference go.
    void LetGo() {
        if (IMFMediaBuffer* buffer = std::exchange(m_buffer, nullptr)) {
            buffer->Unlock();
            buffer->Release();
        }
    }

private:
    ~CLentWrite() override {
        LetGo();
        m_byteStream->Release();
    }

    IMFByteStream* m_byteStream;
    IMFMediaBuffer* m_buffer;
    ULONG m_length;
};

} // namespace

HRESULT CAsyncWrites::Begin(IMFByteStream* byteStream, const BYTE* data, ULONG cb,
                            IMFMediaBuffer* lockedBuffer) {
    CLentWrite* write = new (std::nothrow) CLentWrite(byteStream, lockedBuffer, cb);
    if (write == nullptr) {
        return E_OUTOFMEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    // The byte stream holds the state until its callback; a write that cannot begin gets no
    // callback, and its state goes here.
    const HRESULT hr = byteStream->BeginWrite(data, cb, this, write);
    if (FAILED(hr)) {
        write->GiveBack();
    }
    write->Release();
    if (FAILED(hr)) {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_pending;
        m_completed.notify_all();
    }
    return hr;
}

HRESULT CAsyncWrites::Wait() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_completed.wait(lock, [this] { return m_pending == 0; });
    return m_failure.load();
}

void CAsyncWrites::ClearFailure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failure.store(S_OK);
}

STDMETHODIMP CAsyncWrites::GetParameters(DWORD*, DWORD*) {
    return E_NOTIMPL;
}

STDMETHODIMP CAsyncWrites::Invoke(IMFAsyncResult* pAsyncResult) {
    if (pAsyncResult == nullptr) {
        return E_POINTER;
    }
    IUnknown* state = nullptr;
    if (FAILED(pAsyncResult->GetState(&state)) || state == nullptr) {
        return E_UNEXPECTED;
    }
    IUnknown* probe = nullptr;
    const HRESULT ours = state->QueryInterface(kLentWriteId, reinterpret_cast<void**>(&probe));
    state->Release();
    if (FAILED(ours)) {
        return E_UNEXPECTED; // not a write of ours: nothing to end
    }
    CLentWrite* write = static_cast<CLentWrite*>(probe);
    ULONG written = 0;
    HRESULT hr = write->ByteStream()->EndWrite(pAsyncResult, &written);
    if (SUCCEEDED(hr) && written < write->Length()) {
        hr = STG_E_MEDIUMFULL;
    }
    write->LetGo();
    probe->Release();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (FAILED(hr) && SUCCEEDED(m_failure.load())) {
        m_failure.store(hr, std::memory_order_release);
    }
    --m_pending;
    m_completed.notify_all();
    return S_OK;
}
