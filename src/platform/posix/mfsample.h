// Media samples and their buffers: our declarations of the documented Media Foundation API
// (IMFMediaBuffer, IMFSample, MFCreateSample, MFCreateMemoryBuffer and the sample attribute
// keys the system reads), for builds outside Windows. Implemented in mfsample.cpp.
#pragma once

#include "platform/posix/mfattributes.h"

ZR_DECLARE_IID(IMFMediaBuffer, 0x045fa593, 0x8799, 0x42b8, 0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35,
               0x07);
ZR_DECLARE_IID(IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58,
               0xe4);

struct IMFMediaBuffer : public IUnknown {
    // Gives access to the whole block (up to its maximum length). Locks nest: every Lock
    // needs its Unlock.
    STDMETHOD(Lock)(BYTE** ppbBuffer, DWORD* pcbMaxLength, DWORD* pcbCurrentLength) PURE;
    STDMETHOD(Unlock)() PURE;
    STDMETHOD(GetCurrentLength)(DWORD* pcbCurrentLength) PURE;
    STDMETHOD(SetCurrentLength)(DWORD cbCurrentLength) PURE;
    STDMETHOD(GetMaxLength)(DWORD* pcbMaxLength) PURE;

protected:
    ~IMFMediaBuffer() = default;
};

struct IMFSample : public IMFAttributes {
    STDMETHOD(GetSampleFlags)(DWORD* pdwSampleFlags) PURE;
    STDMETHOD(SetSampleFlags)(DWORD dwSampleFlags) PURE;
    STDMETHOD(GetSampleTime)(LONGLONG* phnsSampleTime) PURE;
    STDMETHOD(SetSampleTime)(LONGLONG hnsSampleTime) PURE;
    STDMETHOD(GetSampleDuration)(LONGLONG* phnsSampleDuration) PURE;
    STDMETHOD(SetSampleDuration)(LONGLONG hnsSampleDuration) PURE;
    STDMETHOD(GetBufferCount)(DWORD* pdwBufferCount) PURE;
    STDMETHOD(GetBufferByIndex)(DWORD dwIndex, IMFMediaBuffer** ppBuffer) PURE;
    // One buffer holding all the sample's data. With several buffers their data is copied
    // into a new buffer, which then replaces them in the sample.
    STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer** ppBuffer) PURE;
    STDMETHOD(AddBuffer)(IMFMediaBuffer* pBuffer) PURE;
    STDMETHOD(RemoveBufferByIndex)(DWORD dwIndex) PURE;
    STDMETHOD(RemoveAllBuffers)() PURE;
    STDMETHOD(GetTotalLength)(DWORD* pcbTotalLength) PURE;
    STDMETHOD(CopyToBuffer)(IMFMediaBuffer* pBuffer) PURE;

protected:
    ~IMFSample() = default;
};

// A sample with no buffers, no time, no duration and no attributes.
STDAPI MFCreateSample(IMFSample** ppIMFSample);
// A buffer of cbMaxLength bytes in memory, current length 0.
STDAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);

// Sample attribute keys (published values).
ZR_DEFINE_GUID(MFSampleExtension_CleanPoint, 0x9cdf01d8, 0xa0f0, 0x43ba, 0xb0, 0x77, 0xea, 0xa0,
               0x6c, 0xbd, 0x72, 0x8a);
ZR_DEFINE_GUID(MFSampleExtension_Discontinuity, 0x9cdf01d9, 0xa0f0, 0x43ba, 0xb0, 0x77, 0xea, 0xa0,
               0x6c, 0xbd, 0x72, 0x8a);
