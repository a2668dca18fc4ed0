// Attribute stores and media types: our declarations of the documented Media Foundation API
// (IMFAttributes, IMFMediaType, PROPVARIANT and the attribute keys the system and its tests
// use), for builds outside Windows. The store behind them is CAttributesImpl
// (mfattributes_impl.h); the objects and functions are in mfattributes.cpp.
#pragma once

#include "platform/posix/objbase.h"

// The exact-width types keep these names the same size on every platform, which the packed
// attribute values and the PROPVARIANT layout below depend on.
typedef uint8_t UINT8;
typedef uint8_t UCHAR;
typedef int32_t INT32;
typedef int64_t INT64;
typedef float FLOAT;
typedef double DOUBLE;
typedef SHORT VARIANT_BOOL;
typedef USHORT VARTYPE;

// True is -1, every bit of the 16-bit value set, unlike the 1 of a BOOL. Test a VARIANT_BOOL
// against VARIANT_FALSE rather than comparing it with TRUE.
#define VARIANT_TRUE static_cast<VARIANT_BOOL>(-1)
#define VARIANT_FALSE static_cast<VARIANT_BOOL>(0)

// PROPVARIANT lives here because IMFAttributes (and every interface derived from it, such as
// IMFSample and IMFMediaEvent) passes its values in one.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_PTR = 26,
    VT_SAFEARRAY = 27,
    VT_USERDEFINED = 29,
    VT_LPSTR = 30,
    VT_LPWSTR = 31,
    VT_BLOB = 65,
    VT_CLSID = 72,
    // From here on the values are flags that combine with a base type by OR. A byte vector is
    // VT_VECTOR | VT_UI1, that is 0x1000 | 0x11 = 0x1011.
    VT_VECTOR = 0x1000,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000
};

// A counted byte array, the form a blob attribute takes inside a PROPVARIANT (VT_VECTOR | VT_UI1).
// The elements are bytes, so cElems is also the size in bytes.
struct CAUB {
    ULONG cElems;
    UCHAR* pElems;
};

// Has the same shape as CAUB but belongs to VT_BLOB, which is not the type code of a blob
// attribute.
struct BLOB {
    ULONG cbSize;
    BYTE* pBlobData;
};

// A tagged value: vt says which union member is live, and reading another one reinterprets its
// bits. The three reserved words pad the 16-bit tag so that the union starts at offset 8, aligned
// for its 64-bit members and pointers.
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        CHAR cVal;
        UCHAR bVal;
        SHORT iVal;
        USHORT uiVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        LARGE_INTEGER hVal;
        ULARGE_INTEGER uhVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        // A GUID is held through a pointer, so a VT_CLSID value owns a separate block, as a string
        // or a byte vector does. Copying the struct by plain assignment shares that block, and
        // clearing both copies would then free it twice; use PropVariantCopy.
        CLSID* puuid;
        LPSTR pszVal;
        LPWSTR pwszVal;
        IUnknown* punkVal;
        CAUB caub;
        BLOB blob;
    };
};
typedef const PROPVARIANT& REFPROPVARIANT;

// Empties a PROPVARIANT without freeing anything (VT_EMPTY).
inline void PropVariantInit(PROPVARIANT* pvar) {
    // Zeroing the whole struct is enough because VT_EMPTY is 0. Use it on fresh storage: on a
    // value that still owns a string or an interface it loses the pointer, and PropVariantClear
    // can no longer free it.
    std::memset(pvar, 0, sizeof(PROPVARIANT));
}
// Frees what the value owns (strings, GUIDs and arrays with CoTaskMemFree, interfaces with
// Release) and leaves it VT_EMPTY. DISP_E_BADVARTYPE for a type this layer does not know.
STDAPI PropVariantClear(PROPVARIANT* pvar);
// Deep copy into an uninitialised destination. DISP_E_BADVARTYPE for an unknown type,
// E_OUTOFMEMORY when a copy cannot be allocated (the destination is then VT_EMPTY).
STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc);

// Callers ask for an interface by this number through QueryInterface, so it has to match the
// published one digit for digit.
ZR_DECLARE_IID(IMFAttributes, 0x2cd2d921, 0xc447, 0x44a7, 0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47,
               0xe3);
ZR_DECLARE_IID(IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5,
               0x55);

// Each attribute type is numerically the VARTYPE that carries it, so the type of an item and the
// vt of its PROPVARIANT are the same number. MF_ATTRIBUTE_BLOB, for example, is 0x1011.
enum MF_ATTRIBUTE_TYPE {
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN
};

enum MF_ATTRIBUTES_MATCH_TYPE {
    // The values run without a gap from here to MF_ATTRIBUTES_MATCH_SMALLER, and
    // CAttributesImpl::Compare checks its argument against these two ends. A value added after the
    // last one would be refused there until that check is widened.
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4
};

// The declaration order sets the order of the virtual table, and derived interfaces add their
// methods after these. Inserting, removing or reordering a method shifts the slots of IMFMediaType
// and breaks callers built against the old order.
struct IMFAttributes : public IUnknown {
    STDMETHOD(GetItem)(REFGUID guidKey, PROPVARIANT* pValue) PURE;
    STDMETHOD(GetItemType)(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) PURE;
    STDMETHOD(CompareItem)(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) PURE;
    STDMETHOD(Compare)
    (IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType, BOOL* pbResult) PURE;
    STDMETHOD(GetUINT32)(REFGUID guidKey, UINT32* punValue) PURE;
    STDMETHOD(GetUINT64)(REFGUID guidKey, UINT64* punValue) PURE;
    STDMETHOD(GetDouble)(REFGUID guidKey, double* pfValue) PURE;
    STDMETHOD(GetGUID)(REFGUID guidKey, GUID* pguidValue) PURE;
    STDMETHOD(GetStringLength)(REFGUID guidKey, UINT32* pcchLength) PURE;
    STDMETHOD(GetString)
    (REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize, UINT32* pcchLength) PURE;
    STDMETHOD(GetAllocatedString)(REFGUID guidKey, LPWSTR* ppwszValue, UINT32* pcchLength) PURE;
    STDMETHOD(GetBlobSize)(REFGUID guidKey, UINT32* pcbBlobSize) PURE;
    STDMETHOD(GetBlob)(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize, UINT32* pcbBlobSize) PURE;
    STDMETHOD(GetAllocatedBlob)(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) PURE;
    STDMETHOD(GetUnknown)(REFGUID guidKey, REFIID riid, LPVOID* ppv) PURE;
    STDMETHOD(SetItem)(REFGUID guidKey, REFPROPVARIANT Value) PURE;
    STDMETHOD(DeleteItem)(REFGUID guidKey) PURE;
    STDMETHOD(DeleteAllItems)() PURE;
    STDMETHOD(SetUINT32)(REFGUID guidKey, UINT32 unValue) PURE;
    STDMETHOD(SetUINT64)(REFGUID guidKey, UINT64 unValue) PURE;
    STDMETHOD(SetDouble)(REFGUID guidKey, double fValue) PURE;
    STDMETHOD(SetGUID)(REFGUID guidKey, REFGUID guidValue) PURE;
    STDMETHOD(SetString)(REFGUID guidKey, LPCWSTR wszValue) PURE;
    STDMETHOD(SetBlob)(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) PURE;
    STDMETHOD(SetUnknown)(REFGUID guidKey, IUnknown* pUnknown) PURE;
    // Calls to LockStore and UnlockStore come in pairs. Hold the lock around GetCount and a
    // GetItemByIndex loop, or another thread can change the items between two calls.
    STDMETHOD(LockStore)() PURE;
    STDMETHOD(UnlockStore)() PURE;
    STDMETHOD(GetCount)(UINT32* pcItems) PURE;
    STDMETHOD(GetItemByIndex)(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) PURE;
    STDMETHOD(CopyAllItems)(IMFAttributes* pDest) PURE;

protected:
    // Protected and not virtual: code holding an interface pointer cannot delete the object and
    // has to end its use with Release.
    ~IMFAttributes() = default;
};

// IsEqual flags: which parts of two media types agree.
#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001
// The flags are separate bits, so one DWORD can report several at once: equal major and format
// types give 0x1 | 0x2 = 0x3.
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008

// A media type is itself an attribute store: its format lives in the MF_MT_ attributes below, and
// the methods here come on top of that.
struct IMFMediaType : public IMFAttributes {
    STDMETHOD(GetMajorType)(GUID* pguidMajorType) PURE;
    STDMETHOD(IsCompressedFormat)(BOOL* pfCompressed) PURE;
    STDMETHOD(IsEqual)(IMFMediaType* pIMediaType, DWORD* pdwFlags) PURE;
    STDMETHOD(GetRepresentation)(GUID guidRepresentation, LPVOID* ppvRepresentation) PURE;
    STDMETHOD(FreeRepresentation)(GUID guidRepresentation, LPVOID pvRepresentation) PURE;

protected:
    ~IMFMediaType() = default;
};

STDAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
STDAPI MFCreateMediaType(IMFMediaType** ppMFType);

// Two 32-bit values packed into one UINT64 attribute, the high one first (frame size as width
// and height, frame rate and pixel aspect ratio as numerator and denominator).
inline UINT64 Pack2UINT32AsUINT64(UINT32 unHigh, UINT32 unLow) {
    // Widening before the shift matters, since shifting a 32-bit value by 32 is undefined. A 1920
    // by 1080 frame gives 0x780 in the high half and 0x438 in the low half, so 0x0000078000000438.
    return (static_cast<UINT64>(unHigh) << 32) | unLow;
}
// The exact inverse of Pack2UINT32AsUINT64; the second cast drops the high half. Both pointers are
// written without a check and must not be null.
inline void Unpack2UINT32AsUINT64(UINT64 unPacked, UINT32* punHigh, UINT32* punLow) {
    *punHigh = static_cast<UINT32>(unPacked >> 32);
    *punLow = static_cast<UINT32>(unPacked);
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey,
                                             UINT32 unHigh32, UINT32 unLow32) {
    return pAttributes->SetUINT64(guidKey, Pack2UINT32AsUINT64(unHigh32, unLow32));
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* pAttributes, REFGUID guidKey,
                                             UINT32* punHigh32, UINT32* punLow32) {
    // Reading into a local first leaves both of the caller's outputs untouched when the key is
    // absent or holds another type.
    UINT64 unPacked = 0;
    HRESULT hr = pAttributes->GetUINT64(guidKey, &unPacked);
    if (FAILED(hr)) {
        return hr;
    }
    Unpack2UINT32AsUINT64(unPacked, punHigh32, punLow32);
    return hr;
}
// Width goes into the high half and height into the low one. Swapping the arguments still succeeds
// and stores a different size.
inline HRESULT MFSetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unWidth,
                                  UINT32 unHeight) {
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unWidth, unHeight);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* pAttributes, REFGUID guidKey, UINT32* punWidth,
                                  UINT32* punHeight) {
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punWidth, punHeight);
}
// The pair is stored as given, without reduction: 60/2 and 30/1 are the same rate but different
// 64-bit numbers. A rate of 30000/1001 becomes 0x00007530000003E9.
inline HRESULT MFSetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unNumerator,
                                   UINT32 unDenominator) {
    return MFSetAttribute2UINT32asUINT64(pAttributes, guidKey, unNumerator, unDenominator);
}
// The denominator comes back as stored, zero included, so check it before dividing.
inline HRESULT MFGetAttributeRatio(IMFAttributes* pAttributes, REFGUID guidKey,
                                   UINT32* punNumerator, UINT32* punDenominator) {
    return MFGetAttribute2UINT32asUINT64(pAttributes, guidKey, punNumerator, punDenominator);
}
// The UINT32 under the key, or the default when it is absent or of another type.
inline UINT32 MFGetAttributeUINT32(IMFAttributes* pAttributes, REFGUID guidKey, UINT32 unDefault) {
    UINT32 unValue = 0;
    // A caller that has to tell a missing key from one that happens to hold the default must call
    // GetUINT32 itself.
    return SUCCEEDED(pAttributes->GetUINT32(guidKey, &unValue)) ? unValue : unDefault;
}

// Media type attribute keys (published values).
ZR_DEFINE_GUID(MF_MT_MAJOR_TYPE, 0x48eba18e, 0xf8c9, 0x4687, 0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9,
               0x6a, 0x8f);
ZR_DEFINE_GUID(MF_MT_SUBTYPE, 0xf7e34c9a, 0x42e8, 0x4714, 0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35,
               0xe5);
ZR_DEFINE_GUID(MF_MT_AM_FORMAT_TYPE, 0x73d1072d, 0x1870, 0x4174, 0xa0, 0x63, 0x29, 0xff, 0x4f, 0xf6,
               0xc1, 0x1e);
ZR_DEFINE_GUID(MF_MT_ALL_SAMPLES_INDEPENDENT, 0xc9173739, 0x5e56, 0x461c, 0xb7, 0x13, 0x46, 0xfb,
               0x99, 0x5c, 0xb9, 0x5f);
ZR_DEFINE_GUID(MF_MT_FIXED_SIZE_SAMPLES, 0xb8ebefaf, 0xb718, 0x4e04, 0xb0, 0xa9, 0x11, 0x67, 0x75,
               0xe3, 0x32, 0x1b);
ZR_DEFINE_GUID(MF_MT_COMPRESSED, 0x3afd0cee, 0x18f2, 0x4ba5, 0xa1, 0x10, 0x8b, 0xea, 0x50, 0x2e,
               0x1f, 0x92);
ZR_DEFINE_GUID(MF_MT_SAMPLE_SIZE, 0xdad3ab78, 0x1990, 0x408b, 0xbc, 0xe2, 0xeb, 0xa6, 0x73, 0xda,
               0xcc, 0x10);
ZR_DEFINE_GUID(MF_MT_USER_DATA, 0xb6bc765f, 0x4c3b, 0x40a4, 0xbd, 0x51, 0x25, 0x35, 0xb6, 0x6f,
               0xe0, 0x9d);
// The frame size, frame rate and pixel aspect ratio are each one packed UINT64. Read them with
// MFGetAttributeSize or MFGetAttributeRatio; GetUINT32 on such an item fails with
// MF_E_INVALIDTYPE.
ZR_DEFINE_GUID(MF_MT_FRAME_SIZE, 0x1652c33d, 0xd6b2, 0x4012, 0xb8, 0x34, 0x72, 0x03, 0x08, 0x49,
               0xa3, 0x7d);
ZR_DEFINE_GUID(MF_MT_FRAME_RATE, 0xc459a2e8, 0x3d2c, 0x4e44, 0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c,
               0x7b, 0xb0);
ZR_DEFINE_GUID(MF_MT_PIXEL_ASPECT_RATIO, 0xc6376a1e, 0x8d0a, 0x4027, 0xbe, 0x45, 0x6d, 0x9a, 0x0a,
               0xd3, 0x9b, 0xb6);
// A UINT32 that holds one of the MFVideoInterlaceMode values below.
ZR_DEFINE_GUID(MF_MT_INTERLACE_MODE, 0xe2724bb8, 0xe676, 0x4806, 0xb4, 0xb2, 0xa8, 0xd6, 0xef, 0xb4,
               0x4c, 0xcd);
ZR_DEFINE_GUID(MF_MT_AVG_BITRATE, 0x20332624, 0xfb0d, 0x4d9e, 0xbd, 0x0d, 0xcb, 0xf6, 0x78, 0x6c,
               0x10, 0x2e);
ZR_DEFINE_GUID(MF_MT_AVG_BIT_ERROR_RATE, 0x799cabd6, 0x3508, 0x4db4, 0xa3, 0xc7, 0x56, 0x9c, 0xd5,
               0x33, 0xde, 0xb1);
ZR_DEFINE_GUID(MF_MT_MPEG_START_TIME_CODE, 0x91f67885, 0x4333, 0x4280, 0x97, 0xcd, 0xbd, 0x5a, 0x6c,
               0x03, 0xa0, 0x6e);
ZR_DEFINE_GUID(MF_MT_MPEG_SEQUENCE_HEADER, 0x3c036de7, 0x3ad0, 0x4c9e, 0x92, 0x16, 0xee, 0x6d, 0x6a,
               0xc2, 0x1c, 0xb3);
ZR_DEFINE_GUID(MF_MT_MPEG2_PROFILE, 0xad76a80b, 0x2d5c, 0x4e0b, 0xb3, 0x75, 0x64, 0xe5, 0x20, 0x13,
               0x70, 0x36);
ZR_DEFINE_GUID(MF_MT_MPEG2_LEVEL, 0x96f66574, 0x11c5, 0x4015, 0x86, 0x66, 0xbf, 0xf5, 0x16, 0x43,
               0x6d, 0xa7);
ZR_DEFINE_GUID(MF_MT_MPEG2_FLAGS, 0x31e3991d, 0xf701, 0x4b2f, 0xb4, 0x26, 0x8a, 0xe3, 0xbd, 0xa9,
               0xe0, 0x4b);

// MF_MT_INTERLACE_MODE values.
enum MFVideoInterlaceMode {
    // The numbers are what the attribute stores, so they are written out, and there is no 1
    // between this value and the next.
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7
};

// Major types.
ZR_DEFINE_GUID(MFMediaType_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
               0x9b, 0x71);
// The major types are built like the FOURCC subtypes below: 0x73647561 read from its lowest byte
// is 61 75 64 73, "auds", followed by the same fixed tail.
ZR_DEFINE_GUID(MFMediaType_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38,
               0x9b, 0x71);

// Video subtypes: FOURCC subtypes, the FOURCC in the first field, first character lowest.
#define ZR_DEFINE_MF_FOURCC_SUBTYPE(name, fourcc)                                                  \
    ZR_DEFINE_GUID(name, fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71)
// Read from the lowest byte, 0x34363248 is 48 32 36 34, the characters "H264". The codes that
// follow work the same way, so a new one must be written with its characters reversed.
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFVideoFormat_H264, 0x34363248);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFVideoFormat_HEVC, 0x43564548);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFVideoFormat_VP80, 0x30385056);
ZR_DEFINE_MF_FOURCC_SUBTYPE(MFVideoFormat_VP90, 0x30395056);
// MPEG-2 video is not a FOURCC subtype: it is the DirectShow MPEG-2 video subtype.
ZR_DEFINE_GUID(MFVideoFormat_MPEG2, 0xe06d8026, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c,
               0xbb, 0xea);
