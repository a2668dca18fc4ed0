// BSTR, VARIANT and GUID text on Linux.
#include "platform/platform.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// A BSTR points just past a 32-bit byte count; the text is followed by a terminator.
constexpr size_t kPrefix = sizeof(uint32_t);

} // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The bound keeps the prefix, the text and the terminator together within 32 bits. With 2-byte
    // units the largest ui is 0x7FFFFFFC, which gives 0xFFFFFFF8 bytes of text and 0xFFFFFFFE in
    // all, so neither the product nor the sum below can wrap.
    if (ui > (0xFFFFFFFFu - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) {
        return nullptr;
    }
    const uint32_t bytes = ui * static_cast<uint32_t>(sizeof(OLECHAR));
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr) {
        return nullptr;
    }
    // The stored count leaves out the prefix and the terminator: three characters store 6 but
    // allocate 12 bytes.
    std::memcpy(block, &bytes, kPrefix);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // The copy goes by ui and not by a terminator, so zeros inside the text are kept. Without a
    // source the caller gets ui zeroed characters to fill in.
    if (strIn != nullptr) {
        std::memcpy(text, strIn, bytes);
    } else {
        std::memset(text, 0, bytes);
    }
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr) {
        return nullptr;
    }
    UINT length = 0;
    while (psz[length] != 0) {
        ++length;
    }
    return SysAllocStringLen(psz, length);
}

// The allocation starts at the prefix, so the pointer must step back before it is freed; passing a
// BSTR straight to CoTaskMemFree would hand it an address inside the block.
void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr) {
        CoTaskMemFree(reinterpret_cast<BYTE*>(bstrString) - kPrefix);
    }
}

// Reads the length from the prefix instead of scanning, so characters after an embedded zero are
// counted too. A plain OLECHAR pointer has no prefix and must not be passed here.
UINT SysStringLen(BSTR pbstr) {
    if (pbstr == nullptr) {
        return 0;
    }
    uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<BYTE*>(pbstr) - kPrefix, kPrefix);
    return bytes / sizeof(OLECHAR);
}

// Overwrites the value without releasing it, so a VARIANT that already owns something has to go
// through VariantClear instead.
void VariantInit(VARIANTARG* pvarg) {
    std::memset(pvarg, 0, sizeof(*pvarg));
}

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    // The switch compares the whole vt, so VT_BSTR | VT_BYREF does not match VT_BSTR: it falls to
    // the default case and the string it points to is left alone.
    switch (pvarg->vt) {
    case VT_BSTR:
        SysFreeString(pvarg->bstrVal);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
        if (pvarg->punkVal != nullptr) {
            pvarg->punkVal->Release();
        }
        break;
    default:
        // An array is destroyed only when held by value; with VT_BYREF set it belongs to someone
        // else.
        if ((pvarg->vt & (VT_ARRAY | VT_BYREF)) == VT_ARRAY) {
            const HRESULT hr = SafeArrayDestroy(pvarg->parray);
            // A locked array leaves the VARIANT untouched, so the caller still holds it and can
            // clear again after unlocking.
            if (FAILED(hr)) {
                return hr;
            }
            break;
        }
        // By-value types beyond VT_UINT, other than VT_HRESULT, are refused and left unchanged.
        // The simple types below own nothing and just need the reset that follows.
        if ((pvarg->vt & VT_BYREF) == 0 && pvarg->vt > VT_UINT && pvarg->vt != VT_HRESULT) {
            return DISP_E_BADVARTYPE;
        }
        break;
    }
    VariantInit(pvarg);
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // 32 hex digits, 4 dashes and 2 braces.
    constexpr int kLength = 38;
    if (lpsz == nullptr || cchMax < kLength + 1) {
        return 0;
    }
    char text[kLength + 1];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(rguid.Data1), rguid.Data2, rguid.Data3, rguid.Data4[0],
                  rguid.Data4[1], rguid.Data4[2], rguid.Data4[3], rguid.Data4[4], rguid.Data4[5],
                  rguid.Data4[6], rguid.Data4[7]);
    // The bound is inclusive so that the terminator is widened and copied as well.
    for (int i = 0; i <= kLength; ++i) {
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    }
    return kLength + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr) {
        return E_INVALIDARG;
    }
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
    if (*lplpsz == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The buffer holds exactly the 38 characters and terminator required, so this call cannot
    // return 0.
    StringFromGUID2(rclsid, *lplpsz, 39);
    return S_OK;
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (lpsz == nullptr || pclsid == nullptr) {
        return E_INVALIDARG;
    }
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: the hex digits and where the dashes are.
    static const char kShape[] = "{........-....-....-....-............}";
    uint8_t digits[32];
    size_t count = 0;
    // A text that is too short ends the loop safely: its terminator is neither the expected
    // punctuation nor a hex digit, so nothing beyond it is read.
    for (size_t i = 0; i < sizeof(kShape) - 1; ++i) {
        const OLECHAR c = lpsz[i];
        if (kShape[i] != '.') {
            if (c != static_cast<OLECHAR>(kShape[i])) {
                return CO_E_CLASSSTRING;
            }
            continue;
        }
        if (c >= '0' && c <= '9') {
            digits[count++] = static_cast<uint8_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digits[count++] = static_cast<uint8_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digits[count++] = static_cast<uint8_t>(c - 'A' + 10);
        } else {
            return CO_E_CLASSSTRING;
        }
    }
    // All 38 characters have matched by now, so this index is readable; anything but a terminator
    // means trailing text.
    if (lpsz[sizeof(kShape) - 1] != 0) {
        return CO_E_CLASSSTRING;
    }
    // Joins n digits from position first, most significant first: 4, 6 becomes 0x46. At most 8
    // digits fit the 32-bit result.
    auto number = [&](size_t first, size_t n) {
        uint32_t value = 0;
        for (size_t i = first; i < first + n; ++i) {
            value = (value << 4) | digits[i];
        }
        return value;
    };
    GUID guid{};
    guid.Data1 = number(0, 8);
    guid.Data2 = static_cast<uint16_t>(number(8, 4));
    guid.Data3 = static_cast<uint16_t>(number(12, 4));
    // Data4 takes digits 16 to 31 in pairs, in text order: i = 0 uses 16 and 17, i = 7 uses 30 and
    // 31. The dash between its second and third byte was never stored.
    for (size_t i = 0; i < 8; ++i) {
        guid.Data4[i] = static_cast<uint8_t>(number(16 + 2 * i, 2));
    }
    *pclsid = guid;
    return S_OK;
}

namespace {

// The element type is kept in front of the descriptor, where FADF_HAVEVARTYPE says it is.
struct SafeArrayBlock {
    VARTYPE vt;
    SAFEARRAY array;
};

// Returns 0 for a type that is not supported, which SafeArrayCreateVector turns into a null
// result. The supported types are plain numbers, so SafeArrayDestroy has no elements to release
// one by one.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
    case VT_UI1:
    case VT_I1:
        return 1;
    case VT_I2:
    case VT_UI2:
        return 2;
    case VT_I4:
    case VT_UI4:
    case VT_R4:
        return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
        return 8;
    default:
        return 0;
    }
}

// Valid only for a descriptor made by SafeArrayCreateVector; any other has no SafeArrayBlock
// around it.
SafeArrayBlock* BlockOf(SAFEARRAY* psa) {
    return reinterpret_cast<SafeArrayBlock*>(reinterpret_cast<BYTE*>(psa) -
                                             offsetof(SafeArrayBlock, array));
}

} // namespace

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    const ULONG size = ElementSize(vt);
    // Keeps the data size within 0x7FFFFFFF bytes: for 8-byte elements at most 268435455 of them.
    if (size == 0 || cElements > 0x7FFFFFFFu / size) {
        return nullptr;
    }
    auto* block = static_cast<SafeArrayBlock*>(CoTaskMemAlloc(sizeof(SafeArrayBlock)));
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, sizeof(*block));
    const size_t bytes = static_cast<size_t>(cElements) * size;
    // An empty vector still gets a one-byte block, so a null pointer here always means that memory
    // ran out.
    void* data = CoTaskMemAlloc(bytes == 0 ? 1 : bytes);
    if (data == nullptr) {
        CoTaskMemFree(block);
        return nullptr;
    }
    std::memset(data, 0, bytes == 0 ? 1 : bytes);
    block->vt = vt;
    block->array.cDims = 1;
    block->array.fFeatures = FADF_HAVEVARTYPE;
    block->array.cbElements = size;
    block->array.pvData = data;
    block->array.rgsabound[0].cElements = cElements;
    block->array.rgsabound[0].lLbound = lLbound;
    return &block->array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return S_OK;
    }
    if (psa->cLocks != 0) {
        return DISP_E_ARRAYISLOCKED;
    }
    // The data goes first, as its address is read from the descriptor that the next line frees.
    CoTaskMemFree(psa->pvData);
    CoTaskMemFree(BlockOf(psa));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr) {
        return E_INVALIDARG;
    }
    // Accesses nest: each success adds a lock that needs its own SafeArrayUnaccessData before
    // SafeArrayDestroy will free the array.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    if (psa == nullptr) {
        return E_INVALIDARG;
    }
    // Without this check an unmatched call would wrap the unsigned count to 0xFFFFFFFF and the
    // array would count as locked.
    if (psa->cLocks == 0) {
        return E_UNEXPECTED;
    }
    --psa->cLocks;
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cbElements;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr) {
        return E_INVALIDARG;
    }
    // The flag must be tested before BlockOf, as it is what says that a type is stored in front of
    // the descriptor.
    if ((psa->fFeatures & FADF_HAVEVARTYPE) == 0) {
        return E_INVALIDARG;
    }
    *pvt = BlockOf(psa)->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr) {
        return E_INVALIDARG;
    }
    if (nDim != 1 || psa->cDims != 1) {
        return DISP_E_BADINDEX;
    }
    *plLbound = psa->rgsabound[0].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr) {
        return E_INVALIDARG;
    }
    // The bound is inclusive and computed in 64 bits: 5 elements from 0 give 4, and an empty
    // vector from 0 gives -1, one below its lower bound.
    if (nDim != 1 || psa->cDims != 1) {
        return DISP_E_BADINDEX;
    }
    *plUbound = static_cast<LONG>(psa->rgsabound[0].lLbound +
                                  static_cast<int64_t>(psa->rgsabound[0].cElements) - 1);
    return S_OK;
}
