// The media type object behind MFCreateMediaType. Its representation methods live with the
// format block conversion (mfformat.cpp), which they use.
#pragma once

#include "platform/posix/mfattributes_impl.h"

#include <atomic>

class CMediaType final : public CAttributesImpl<IMFMediaType> {
public:
    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMFMediaType
    STDMETHODIMP GetMajorType(GUID* pguidMajorType) override;
    STDMETHODIMP IsCompressedFormat(BOOL* pfCompressed) override;
    STDMETHODIMP IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override;
    STDMETHODIMP GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) override;
    STDMETHODIMP FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override;

private:
    std::atomic<ULONG> m_refCount{1};
};
