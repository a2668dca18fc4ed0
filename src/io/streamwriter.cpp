#include "io/streamwriter.h"

#include <cstring>

StreamWriter::StreamWriter(IMFByteStream* byteStream)
    : m_refCount(1), m_byteStream(byteStream), m_firstFailure(S_OK) {
    if (m_byteStream) {
        m_byteStream->AddRef();
    }
}

StreamWriter::~StreamWriter() {
    if (m_byteStream) {
        m_byteStream->Release();
        m_byteStream = nullptr;
    }
}

void StreamWriter::NoteFailure(HRESULT hr) {
    if (SUCCEEDED(m_firstFailure)) {
        m_firstFailure = hr;
    }
}

STDMETHODIMP StreamWriter::QueryInterface(REFIID, void** ppvObject) {
    // Nobody is handed this writer through COM; still honour the contract for the out pointer.
    if (!ppvObject) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) StreamWriter::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_refCount));
}

STDMETHODIMP_(ULONG) StreamWriter::Release() {
    LONG count = InterlockedDecrement(&m_refCount);
    if (count == 0) {
        delete this; // the destructor releases the byte stream
    }
    return static_cast<ULONG>(count);
}

STDMETHODIMP StreamWriter::Read(void*, ULONG, ULONG* pcbRead) {
    if (pcbRead) {
        *pcbRead = 0;
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
    if (!m_byteStream) {
        if (pcbWritten) {
            *pcbWritten = 0;
        }
        NoteFailure(E_UNEXPECTED);
        return S_FALSE;
    }
    ULONG written = 0;
    HRESULT hr = m_byteStream->Write(static_cast<const BYTE*>(pv), cb, &written);
    if (FAILED(hr)) {
        NoteFailure(hr);
    } else if (written < cb) {
        NoteFailure(STG_E_MEDIUMFULL);
    }
    if (pcbWritten) {
        *pcbWritten = written;
    }
    return written < cb || FAILED(hr) ? S_FALSE : S_OK;
}

STDMETHODIMP StreamWriter::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin,
                                ULARGE_INTEGER* plibNewPosition) {
    HRESULT hr = E_UNEXPECTED;
    QWORD position = 0;
    if (m_byteStream) {
        // The byte stream has no end-relative origin; anything but "current" is absolute.
        MFBYTESTREAM_SEEK_ORIGIN origin = dwOrigin == STREAM_SEEK_CUR ? msoCurrent : msoBegin;
        hr = m_byteStream->Seek(origin, dlibMove.QuadPart, 0, &position);
    }
    if (FAILED(hr)) {
        NoteFailure(hr);
    }
    if (plibNewPosition) {
        plibNewPosition->QuadPart = position;
    }
    return hr;
}

STDMETHODIMP StreamWriter::SetSize(ULARGE_INTEGER libNewSize) {
    HRESULT hr = m_byteStream ? m_byteStream->SetLength(libNewSize.QuadPart) : E_UNEXPECTED;
    if (FAILED(hr)) {
        NoteFailure(hr);
    }
    return hr;
}

STDMETHODIMP StreamWriter::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER* pcbRead,
                                  ULARGE_INTEGER* pcbWritten) {
    if (pcbRead) {
        pcbRead->QuadPart = 0;
    }
    if (pcbWritten) {
        pcbWritten->QuadPart = 0;
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Commit(DWORD) {
    return S_OK;
}

STDMETHODIMP StreamWriter::Revert() {
    return S_OK;
}

STDMETHODIMP StreamWriter::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return S_OK;
}

STDMETHODIMP StreamWriter::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) {
    return S_OK;
}

STDMETHODIMP StreamWriter::Stat(STATSTG* pstatstg, DWORD) {
    if (pstatstg) {
        std::memset(pstatstg, 0, sizeof(*pstatstg));
    }
    return S_OK;
}

STDMETHODIMP StreamWriter::Clone(IStream** ppstm) {
    if (ppstm) {
        *ppstm = nullptr;
    }
    return S_OK;
}
