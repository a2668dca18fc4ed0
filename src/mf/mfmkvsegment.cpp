// IZRMFMkvSegment on the media sink: each method checks its arguments, takes the sink lock,
// refuses after shutdown, and hands the rest to the multiplexer's output, which decides
// whether the file can still hold what it is given.
#include "mf/mfmkvsink.h"
#include "mf/mfmkvstream.h"
#include "mux/zrmkvmuxoutputpin.h"
#include "support/error.h"

namespace {

// A BSTR's characters; a null BSTR is the empty string.
struct Text {
    // Borrows the characters without copying them, so the BSTR must outlive this object.
    // SysStringLen gives 0 for null, while data then stays null. The length comes from the BSTR
    // itself, so embedded null characters count.
    explicit Text(BSTR text) : data(text), length(SysStringLen(text)) {}
    const WCHAR* data;
    size_t length;
};

// The bytes of a one-dimensional array of bytes: E_INVALIDARG for anything else.
HRESULT ArrayBytes(SAFEARRAY* array, LONG* count) {
    if (array == nullptr || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
        return E_INVALIDARG;
    }
    VARTYPE type = VT_EMPTY;
    // An array that cannot tell its element type passes on its element size of 1 alone; one that
    // can must hold signed or unsigned bytes.
    if (SUCCEEDED(SafeArrayGetVartype(array, &type)) && type != VT_UI1 && type != VT_I1) {
        return E_INVALIDARG;
    }
    LONG lower = 0;
    LONG upper = -1;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (SUCCEEDED(hr)) {
        hr = SafeArrayGetUBound(array, 1, &upper);
    }
    if (FAILED(hr)) {
        return E_INVALIDARG;
    }
    // Both bounds are inclusive: 0 to 9 gives 10 elements, 0 to -1 gives none. The subtraction is
    // done in 64 bits because bounds of -2147483648 and 2147483647 give 4294967296, which a LONG
    // cannot hold; the count is then capped at 2147483647.
    const int64_t elements = static_cast<int64_t>(upper) - lower + 1;
    if (elements <= 0) {
        return E_INVALIDARG; // an empty attachment is no file
    }
    *count = static_cast<LONG>(elements > 0x7FFFFFFF ? 0x7FFFFFFF : elements);
    return S_OK;
}

} // namespace

// Runs the call with the lock held from the state check to its return, so a shutdown cannot come
// in between. The call's own HRESULT is passed on unchanged.
template <typename Call> HRESULT CMFMkvSink::OnOpenSink(Call&& call) {
    CLockGuard guard(&m_lock);
    if (m_state == SinkShutDown) {
        return MF_E_SHUTDOWN;
    }
    try {
        return call();
    } catch (...) {
        return HResultFromCurrentException();
    }
}

STDMETHODIMP CMFMkvSink::SetTitle(BSTR title) {
    const Text text(title);
    return OnOpenSink([&] { return m_output->SetTitle(text.data, text.length); });
}

STDMETHODIMP CMFMkvSink::AddChapter(LONGLONG start, LONGLONG end, BSTR name, BSTR language) {
    const Text nameText(name);
    const Text languageText(language);
    return OnOpenSink([&] {
        return m_output->AddChapter(start, end, false, nameText.data, nameText.length,
                                    languageText.data, languageText.length);
    });
}

STDMETHODIMP CMFMkvSink::AddChapterNow(BSTR name, BSTR language) {
    const Text nameText(name);
    const Text languageText(language);
    // No times come from the caller: 0 and ZRMKV_NO_CHAPTER_END take their places, and the flag is
    // true where AddChapter passes false.
    return OnOpenSink([&] {
        return m_output->AddChapter(0, ZRMKV_NO_CHAPTER_END, true, nameText.data, nameText.length,
                                    languageText.data, languageText.length);
    });
}

STDMETHODIMP CMFMkvSink::AddAttachment(BSTR fileName, BSTR mediaType, BSTR description,
                                       SAFEARRAY* data) {
    LONG count = 0;
    // Checked before the lock is taken, so a bad array gives E_INVALIDARG even after shutdown.
    HRESULT hr = ArrayBytes(data, &count);
    if (FAILED(hr)) {
        return hr;
    }
    const Text nameText(fileName);
    const Text typeText(mediaType);
    const Text descriptionText(description);
    return OnOpenSink([&]() -> HRESULT {
        void* bytes = nullptr;
        // Locks the array so that the pointer stays valid; each success needs exactly one
        // SafeArrayUnaccessData.
        HRESULT result = SafeArrayAccessData(data, &bytes);
        if (FAILED(result)) {
            return result;
        }
        try {
            result = m_output->AddAttachment(
                nameText.data, nameText.length, typeText.data, typeText.length,
                descriptionText.data, descriptionText.length, static_cast<const BYTE*>(bytes),
                static_cast<size_t>(count));
        } catch (...) {
            // Without this the caller's array would stay locked and could not be destroyed. The
            // rethrown exception becomes an HRESULT in OnOpenSink.
            SafeArrayUnaccessData(data);
            throw;
        }
        SafeArrayUnaccessData(data);
        return result;
    });
}

STDMETHODIMP CMFMkvSink::AddTag(BSTR name, BSTR value, BSTR language) {
    const Text nameText(name);
    const Text valueText(value);
    const Text languageText(language);
    return OnOpenSink([&] {
        // The null stands where AddTrackTag passes a stream's input: this tag names no track.
        return m_output->AddTag(nullptr, nameText.data, nameText.length, valueText.data,
                                valueText.length, languageText.data, languageText.length);
    });
}

STDMETHODIMP CMFMkvSink::AddTrackTag(ULONG streamId, BSTR name, BSTR value, BSTR language) {
    const Text nameText(name);
    const Text valueText(value);
    const Text languageText(language);
    return OnOpenSink([&]() -> HRESULT {
        // Looked up under the lock because RemoveStreamSink empties slots and may delete an input
        // that has not started. The identifier of a removed stream sink is refused, unless a live
        // one has it too.
        CMFMkvStream* stream = FindStreamById(streamId);
        if (stream == nullptr || stream->m_input == nullptr) {
            return MF_E_INVALIDSTREAMNUMBER;
        }
        return m_output->AddTag(stream->m_input, nameText.data, nameText.length, valueText.data,
                                valueText.length, languageText.data, languageText.length);
    });
}
