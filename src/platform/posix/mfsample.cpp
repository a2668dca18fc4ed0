// Samples and memory buffers as Media Foundation documents them: a sample is an attribute
// store with a time, a duration, flags and an ordered list of buffers; a memory buffer is a
// block with a maximum and a current length.
#include "platform/posix/mfsample.h"

#include "platform/posix/mfattributes_impl.h"
#include "platform/unknownimpl.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

namespace {

// A fixed block of memory behind the buffer interface, reached through Create because the
// constructor is private. Lock hands out the block pointer and counts the call; it neither waits
// nor excludes anyone, so several callers may hold the same pointer at once and must order their
// own reads and writes of the bytes.
class CMemoryBuffer final : public CUnknownImpl<IMFMediaBuffer, IID_IMFMediaBuffer> {
public:
    // The block is allocated by Create; a buffer of 0 bytes has no block.
    static HRESULT Create(DWORD maxLength, IMFMediaBuffer** buffer) {
        auto* object = new (std::nothrow) CMemoryBuffer(maxLength);
        if (object == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (maxLength != 0) {
            object->m_block = static_cast<BYTE*>(std::malloc(maxLength));
            if (object->m_block == nullptr) {
                // The object has not been handed out yet, so it is deleted directly. Its block
                // pointer is still null here, which the destructor's free accepts.
                delete object;
                return E_OUTOFMEMORY;
            }
        }
        *buffer = object;
        return S_OK;
    }

    // The block and its maximum never change, so every method is a single atomic access or
    // two: no lock is needed to keep them consistent.
    STDMETHODIMP Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) override {
        if (ppbBuffer == nullptr) {
            return E_POINTER;
        }
        // Counted so that Unlock can tell a matched call from a stray one. For a buffer of 0 bytes
        // the call still succeeds and the pointer returned is null.
        m_lockCount.fetch_add(1, std::memory_order_acquire);
        *ppbBuffer = m_block;
        if (pcbMaxLength != nullptr) {
            *pcbMaxLength = m_maxLength;
        }
        if (pcbCurrentLength != nullptr) {
            *pcbCurrentLength = m_currentLength.load(std::memory_order_acquire);
        }
        return S_OK;
    }

    // An Unlock without a matching Lock is refused rather than counted below zero.
    STDMETHODIMP Unlock() override {
        DWORD count = m_lockCount.load(std::memory_order_relaxed);
        // A failed exchange reloads count, so the zero test runs again on the fresh value. With a
        // count of 1 and two threads unlocking, one takes it to 0 and the other reloads 0 and gets
        // E_UNEXPECTED; a plain decrement would wrap to 0xFFFFFFFF.
        do {
            if (count == 0) {
                return E_UNEXPECTED;
            }
        } while (!m_lockCount.compare_exchange_weak(count, count - 1, std::memory_order_release,
                                                    std::memory_order_relaxed));
        return S_OK;
    }

    STDMETHODIMP GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (pcbCurrentLength == nullptr) {
            return E_POINTER;
        }
        *pcbCurrentLength = m_currentLength.load(std::memory_order_acquire);
        return S_OK;
    }

    STDMETHODIMP SetCurrentLength(DWORD cbCurrentLength) override {
        // Keeps the current length within 0 to the maximum, both included: with a maximum of 4096,
        // 4096 is accepted and 4097 refused, leaving the old length in place. The bytes themselves
        // are not touched.
        if (cbCurrentLength > m_maxLength) {
            return E_INVALIDARG;
        }
        m_currentLength.store(cbCurrentLength, std::memory_order_release);
        return S_OK;
    }

    STDMETHODIMP GetMaxLength(DWORD* pcbMaxLength) override {
        if (pcbMaxLength == nullptr) {
            return E_POINTER;
        }
        *pcbMaxLength = m_maxLength;
        return S_OK;
    }

private:
    explicit CMemoryBuffer(DWORD maxLength) : m_maxLength(maxLength) {}
    ~CMemoryBuffer() { std::free(m_block); }

    // Owned by the object, set by Create before the pointer is given out, and freed in the
    // destructor.
    BYTE* m_block = nullptr;
    const DWORD m_maxLength;
    std::atomic<DWORD> m_currentLength{0};
    std::atomic<DWORD> m_lockCount{0};
};

// Copies the current bytes of every buffer of `buffers`, in order, to `out`, which has room
// for all of them.
HRESULT CopyBuffers(const std::vector<IMFMediaBuffer*>& buffers, BYTE* out) {
    for (IMFMediaBuffer* buffer : buffers) {
        BYTE* data = nullptr;
        DWORD length = 0;
        // Pointer and length come from one Lock call. If it fails, the bytes of the earlier
        // buffers are already in the output, so a caller must treat a failed copy as partly
        // written.
        HRESULT hr = buffer->Lock(&data, nullptr, &length);
        if (FAILED(hr)) {
            return hr;
        }
        // An empty buffer may have a null block, which memcpy must not be given even for zero
        // bytes.
        if (length != 0) {
            std::memcpy(out, data, length);
            out += length;
        }
        buffer->Unlock();
    }
    return S_OK;
}

// An attribute store extended with timing, flags and buffers. The mutex guards the buffer list,
// while the scalar values and the buffer count are atomics readable without it. The list owns one
// reference for each entry, taken in AddBuffer and given back when the entry leaves the list or
// the sample is destroyed.
class CSample final
    : public CUnknownImpl<CAttributesImpl<IMFSample>, IID_IMFAttributes, IID_IMFSample> {
public:
    // The flags, the time and the duration are read and set without the sample's lock (a
    // host and a sink ask for them with every sample): each value is stored before the flag
    // that says it is set, so a reader never sees a set flag without its value.
    STDMETHODIMP GetSampleFlags(DWORD* pdwSampleFlags) override {
        if (pdwSampleFlags == nullptr) {
            return E_POINTER;
        }
        *pdwSampleFlags = m_flags.load(std::memory_order_acquire);
        return S_OK;
    }
    STDMETHODIMP SetSampleFlags(DWORD dwSampleFlags) override {
        m_flags.store(dwSampleFlags, std::memory_order_release);
        return S_OK;
    }

    STDMETHODIMP GetSampleTime(LONGLONG* phnsSampleTime) override {
        if (phnsSampleTime == nullptr) {
            return E_POINTER;
        }
        // The flag is read before the value, the reverse of the order in SetSampleTime; the
        // acquire here pairs with the release there. A time of 0 is therefore distinct from no
        // time at all.
        if (!m_timeSet.load(std::memory_order_acquire)) {
            return MF_E_NO_SAMPLE_TIMESTAMP;
        }
        *phnsSampleTime = m_time.load(std::memory_order_acquire);
        return S_OK;
    }
    STDMETHODIMP SetSampleTime(LONGLONG hnsSampleTime) override {
        m_time.store(hnsSampleTime, std::memory_order_release);
        m_timeSet.store(true, std::memory_order_release);
        return S_OK;
    }

    STDMETHODIMP GetSampleDuration(LONGLONG* phnsSampleDuration) override {
        if (phnsSampleDuration == nullptr) {
            return E_POINTER;
        }
        // Tracked apart from the time, so a sample can have a time and no duration, or the
        // reverse.
        if (!m_durationSet.load(std::memory_order_acquire)) {
            return MF_E_NO_SAMPLE_DURATION;
        }
        *phnsSampleDuration = m_duration.load(std::memory_order_acquire);
        return S_OK;
    }
    STDMETHODIMP SetSampleDuration(LONGLONG hnsSampleDuration) override {
        m_duration.store(hnsSampleDuration, std::memory_order_release);
        m_durationSet.store(true, std::memory_order_release);
        return S_OK;
    }

    // The count is kept beside the list, so that asking for it takes no lock.
    STDMETHODIMP GetBufferCount(DWORD* pdwBufferCount) override {
        if (pdwBufferCount == nullptr) {
            return E_POINTER;
        }
        *pdwBufferCount = m_bufferCount.load(std::memory_order_acquire);
        return S_OK;
    }

    STDMETHODIMP GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        // Held until the caller's reference is taken; otherwise a concurrent removal could release
        // the buffer between the lookup and the AddRef.
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        if (dwIndex >= m_buffers.size()) {
            return E_INVALIDARG;
        }
        *ppBuffer = m_buffers[dwIndex];
        (*ppBuffer)->AddRef();
        return S_OK;
    }

    // Besides returning the joined buffer, this replaces the sample's list with it: buffers of 100
    // and 50 bytes become one of 150, and the count drops to 1. A single buffer is returned as it
    // is, without a copy.
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** ppBuffer) override {
        if (ppBuffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        if (m_buffers.empty()) {
            return E_UNEXPECTED;
        }
        if (m_buffers.size() == 1) {
            *ppBuffer = m_buffers[0];
            (*ppBuffer)->AddRef();
            return S_OK;
        }
        DWORD total = 0;
        HRESULT hr = TotalLengthLocked(&total);
        if (FAILED(hr)) {
            return hr;
        }
        IMFMediaBuffer* joined = nullptr;
        hr = MFCreateMemoryBuffer(total, &joined);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE* out = nullptr;
        hr = joined->Lock(&out, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            hr = CopyBuffers(m_buffers, out);
            joined->Unlock();
        }
        if (SUCCEEDED(hr)) {
            // A new memory buffer starts with a current length of 0, so without this the joined
            // data would read as empty.
            hr = joined->SetCurrentLength(total);
        }
        if (FAILED(hr)) {
            joined->Release();
            return hr;
        }
        try {
            // The one-entry list is allocated before the old buffers are released, so running out
            // of memory here leaves the sample as it was. The swap itself does not allocate.
            std::vector<IMFMediaBuffer*> replacement{joined};
            ReleaseBuffers();
            m_buffers.swap(replacement);
            // ReleaseBuffers has just stored 0, so the count must be stored again for the new
            // entry.
            CountBuffers();
        } catch (const std::bad_alloc&) {
            joined->Release();
            return E_OUTOFMEMORY;
        }
        *ppBuffer = joined;
        // The list keeps the reference from creation; this second one belongs to the caller.
        joined->AddRef();
        return S_OK;
    }

    STDMETHODIMP AddBuffer(IMFMediaBuffer* pBuffer) override {
        if (pBuffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        try {
            // Pushed before AddRef, so a failed growth leaves no reference to undo. Adding the
            // same buffer twice makes two entries, each with its own reference.
            m_buffers.push_back(pBuffer);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        pBuffer->AddRef();
        CountBuffers();
        return S_OK;
    }

    STDMETHODIMP RemoveBufferByIndex(DWORD dwIndex) override {
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        if (dwIndex >= m_buffers.size()) {
            return E_INVALIDARG;
        }
        m_buffers[dwIndex]->Release();
        // Later entries move down: removing index 1 of three buffers leaves the former third at
        // index 1.
        m_buffers.erase(m_buffers.begin() + dwIndex);
        CountBuffers();
        return S_OK;
    }

    STDMETHODIMP RemoveAllBuffers() override {
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        ReleaseBuffers();
        return S_OK;
    }

    STDMETHODIMP GetTotalLength(DWORD* pcbTotalLength) override {
        if (pcbTotalLength == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        return TotalLengthLocked(pcbTotalLength);
    }

    // MF_E_BUFFERTOOSMALL when the destination cannot hold the sample's data.
    STDMETHODIMP CopyToBuffer(IMFMediaBuffer* pBuffer) override {
        if (pBuffer == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CLightLock> lock(m_mutex);
        DWORD total = 0;
        HRESULT hr = TotalLengthLocked(&total);
        if (FAILED(hr)) {
            return hr;
        }
        BYTE* out = nullptr;
        DWORD maxLength = 0;
        hr = pBuffer->Lock(&out, &maxLength, nullptr);
        if (FAILED(hr)) {
            return hr;
        }
        // Compared with the destination's maximum, not its current length; an exact fit is
        // accepted.
        if (maxLength < total) {
            hr = MF_E_BUFFERTOOSMALL;
        } else {
            hr = CopyBuffers(m_buffers, out);
        }
        pBuffer->Unlock();
        // The length is set only after a complete copy. On failure the destination keeps its
        // former length, though some of its bytes may have been overwritten. The sample's own list
        // is unchanged either way.
        if (SUCCEEDED(hr)) {
            hr = pBuffer->SetCurrentLength(total);
        }
        return hr;
    }

    ~CSample() override { ReleaseBuffers(); }

private:
    // Expects the caller to hold the lock, so that methods already inside it can use the sum. The
    // output is written only on success.
    HRESULT TotalLengthLocked(DWORD* total) const {
        DWORD sum = 0;
        for (IMFMediaBuffer* buffer : m_buffers) {
            DWORD length = 0;
            HRESULT hr = buffer->GetCurrentLength(&length);
            if (FAILED(hr)) {
                return hr;
            }
            // Tested before adding, since the sum would wrap. With a sum of 0xFFFFFFF0, 15 more
            // bytes still fit and 16 are refused.
            if (length > 0xFFFFFFFFu - sum) {
                return E_INVALIDARG; // more than a DWORD can count
            }
            sum += length;
        }
        *total = sum;
        return S_OK;
    }

    // Called with the lock held, or from the destructor.
    void ReleaseBuffers() {
        for (IMFMediaBuffer* buffer : m_buffers) {
            buffer->Release();
        }
        m_buffers.clear();
        CountBuffers();
    }

    // With the lock held, after every change of the list.
    void CountBuffers() {
        m_bufferCount.store(static_cast<DWORD>(m_buffers.size()), std::memory_order_release);
    }

    zrplatform::CLightLock m_mutex; // the buffers
    std::atomic<DWORD> m_flags{0};
    std::atomic<LONGLONG> m_time{0};
    std::atomic<bool> m_timeSet{false};
    std::atomic<LONGLONG> m_duration{0};
    std::atomic<bool> m_durationSet{false};
    std::vector<IMFMediaBuffer*> m_buffers; // one reference each
    std::atomic<DWORD> m_bufferCount{0};    // m_buffers.size()
};

} // namespace

STDAPI MFCreateSample(IMFSample** ppIMFSample) {
    if (ppIMFSample == nullptr) {
        return E_POINTER;
    }
    *ppIMFSample = new (std::nothrow) CSample();
    return *ppIMFSample == nullptr ? E_OUTOFMEMORY : S_OK;
}

// The output is cleared first and Create writes it only on success, so a failed allocation leaves
// null there.
STDAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (ppBuffer == nullptr) {
        return E_POINTER;
    }
    *ppBuffer = nullptr;
    return CMemoryBuffer::Create(cbMaxLength, ppBuffer);
}
