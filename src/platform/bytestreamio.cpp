/*
 * Carries the byte count of an I/O operation that has already finished through Media Foundation's
 * asynchronous pattern, and works out seek targets. CompleteByteStreamIo wraps the count and its
 * owner in a private COM object, puts that object in an async result and has the callback invoked
 * with it. The callback's side later hands the same result to FinishByteStreamIo, which recognises
 * the object by its private interface id, checks the owner and returns the stored status.
 * SeekedPosition is independent of that pair and keeps no state.
 */
#include "platform/bytestreamio.h"

#include "platform/unknownimpl.h"

#include <climits>
#include <new>

namespace {

// {6D1C8E2A-3B4F-4E57-9A61-0C2D7B8E4F13}: the interface of the object an asynchronous
// read or write of ours carries in its IMFAsyncResult, so that End* can find its count.
const GUID kIoCompletionId = {
    0x6d1c8e2a, 0x3b4f, 0x4e57, {0x9a, 0x61, 0x0c, 0x2d, 0x7b, 0x8e, 0x4f, 0x13}};

// The outcome of one asynchronous read or write.
class CIoCompletion final : public CUnknownImpl<IUnknown, kIoCompletionId> {
public:
    CIoCompletion(const void* owner, ULONG count) : m_owner(owner), m_count(count) {}

    // Used only as an identity to compare with; the pointer is never dereferenced here, and no
    // reference is held on the stream.
    const void* Owner() const { return m_owner; }
    ULONG Count() const { return m_count; }

private:
    virtual ~CIoCompletion() = default;

    const void* m_owner;
    ULONG m_count;
};

} // namespace

// The I/O status travels inside the result, so a failed read or write still gives success here
// once the callback is queued. A failure returned from here means that the notification itself
// could not be made or queued.
HRESULT CompleteByteStreamIo(const void* owner, HRESULT status, ULONG count,
                             IMFAsyncCallback* callback, IUnknown* state) {
    CIoCompletion* completion = new (std::nothrow) CIoCompletion(owner, count);
    if (completion == nullptr) {
        return E_OUTOFMEMORY;
    }
    IMFAsyncResult* result = nullptr;
    HRESULT hr = MFCreateAsyncResult(completion, callback, state, &result);
    // Released before the check so that both outcomes are covered: on success the result holds its
    // own reference, and on failure nothing else needs the object.
    completion->Release();
    if (FAILED(hr)) {
        return hr;
    }
    result->SetStatus(status);
    hr = MFInvokeCallback(result);
    result->Release();
    return hr;
}

HRESULT FinishByteStreamIo(const void* owner, IMFAsyncResult* result, ULONG* count) {
    if (result == nullptr || count == nullptr) {
        return E_INVALIDARG;
    }
    IUnknown* object = nullptr;
    if (FAILED(result->GetObject(&object)) || object == nullptr) {
        return E_INVALIDARG;
    }
    IUnknown* probe = nullptr;
    // Only CIoCompletion is declared with this id, so a successful query is what justifies the
    // downcast below. A result built around some other object fails here.
    const HRESULT hr = object->QueryInterface(kIoCompletionId, reinterpret_cast<void**>(&probe));
    object->Release();
    if (FAILED(hr)) {
        return E_INVALIDARG;
    }
    CIoCompletion* completion = static_cast<CIoCompletion*>(probe);
    // Two streams of this kind produce the same completion type, so the type alone does not tell
    // them apart. A result started on one stream and finished on another is refused, with a count
    // of 0.
    const bool ours = completion->Owner() == owner;
    *count = ours ? completion->Count() : 0;
    probe->Release();
    if (!ours) {
        return E_INVALIDARG;
    }
    // Reports how the read or write itself ended, which may be a failure even though the count has
    // been filled in.
    return result->GetStatus();
}

HRESULT SeekedPosition(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, QWORD current,
                       QWORD* position) {
    LONGLONG base = 0;
    switch (origin) {
    case msoBegin:
        base = 0;
        break;
    case msoCurrent:
        base = static_cast<LONGLONG>(current);
        break;
    default:
        return E_INVALIDARG;
    }
    // The first test must come before the addition, because signed overflow is undefined. With
    // offset 5, a base of LLONG_MAX - 5 is accepted and LLONG_MAX - 4 is refused. The second test
    // catches positions before the start: base 10 with offset -11 gives -1, while offset -10 gives
    // 0 and is accepted. The output is left untouched on refusal.
    if ((offset > 0 && base > LLONG_MAX - offset) || base + offset < 0) {
        return E_INVALIDARG;
    }
    *position = static_cast<QWORD>(base + offset);
    return S_OK;
}
