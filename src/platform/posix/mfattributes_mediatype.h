// The media type object behind MFCreateMediaType.
#pragma once

#include "platform/posix/mfattributes_impl.h"
#include "platform/unknownimpl.h"

// Layers the five media type methods over the attribute store of CAttributesImpl, so one object
// serves as both; CUnknownImpl is given the interface ids of the attribute and the media type
// side.
class CMediaType final
    : public CUnknownImpl<CAttributesImpl<IMFMediaType>, IID_IMFAttributes, IID_IMFMediaType> {
public:
    // IMFMediaType
    STDMETHODIMP GetMajorType(GUID* pguidMajorType) override;
    STDMETHODIMP IsCompressedFormat(BOOL* pfCompressed) override;
    STDMETHODIMP IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) override;
    STDMETHODIMP GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) override;
    STDMETHODIMP FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) override;
};
