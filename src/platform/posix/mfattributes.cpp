// PROPVARIANT handling, the attribute store's values, and the plain attribute store and media
// type objects behind MFCreateAttributes and MFCreateMediaType.
#include "platform/posix/mfattributes.h"
#include "platform/posix/mfattributes_impl.h"
#include "platform/posix/mfattributes_mediatype.h"
#include "platform/unknownimpl.h"
#include "platform/hresults.h"

#include <atomic>

namespace {

// Length of a zero-terminated UTF-16 text.
size_t TextLength(const WCHAR* text) {
    // Counts UTF-16 units, not characters, so a surrogate pair counts as two. The terminator is
    // left out, and callers that allocate add one for it. The text must not be null, which
    // PropVariantCopy checks before calling.
    size_t length = 0;
    while (text[length] != 0) {
        ++length;
    }
    return length;
}

} // namespace

// Releases whatever the value owns, as its vt says, and then resets it to empty, so clearing the
// same value twice frees nothing twice.
STDAPI PropVariantClear(PROPVARIANT* pvar) {
    if (pvar == nullptr) {
        return S_OK;
    }
    switch (pvar->vt) {
    // The scalar types keep their data inside the structure, so there is nothing to free.
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
        break;
    case VT_CLSID:
        CoTaskMemFree(pvar->puuid);
        break;
    case VT_LPSTR:
        CoTaskMemFree(pvar->pszVal);
        break;
    case VT_LPWSTR:
        CoTaskMemFree(pvar->pwszVal);
        break;
    case VT_BLOB:
        CoTaskMemFree(pvar->blob.pBlobData);
        break;
    // Byte vectors are the one vector type handled here; another element type with VT_VECTOR ends
    // in the default case.
    case VT_VECTOR | VT_UI1:
        CoTaskMemFree(pvar->caub.pElems);
        break;
    case VT_UNKNOWN:
        if (pvar->punkVal != nullptr) {
            pvar->punkVal->Release();
        }
        break;
    default:
        // With an unknown type there is no telling what the union holds, so the value is left
        // untouched, without the reset below.
        return DISP_E_BADVARTYPE;
    }
    PropVariantInit(pvar);
    return S_OK;
}

// Makes a deep copy: memory blocks are duplicated, interfaces get one more reference. The
// destination is overwritten without being cleared, so a caller must first release anything it
// owns.
STDAPI PropVariantCopy(PROPVARIANT* pvarDest, const PROPVARIANT* pvarSrc) {
    if (pvarDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    // This bitwise copy already completes the scalars and carries over the blob and vector sizes.
    // For types that own memory, the pointer in it still belongs to the source until the switch
    // below replaces it.
    PROPVARIANT copy = *pvarSrc;
    // Copies a block the value owns; a null block stays null.
    auto duplicate = [](const void* block, size_t size, void** out) -> bool {
        *out = nullptr;
        if (block == nullptr) {
            return true;
        }
        *out = CoTaskMemAlloc(size == 0 ? 1 : size);
        // At least one byte is requested even for an empty block, so a null result here can only
        // mean that memory ran out, and an empty but non-null block stays non-null.
        if (*out == nullptr) {
            return false;
        }
        if (size != 0) {
            std::memcpy(*out, block, size);
        }
        return true;
    };
    // The work is done on the local copy and `ok` is checked once after the switch, so the
    // destination never receives a pointer shared with the source.
    bool ok = true;
    void* block = nullptr;
    switch (pvarSrc->vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_I8:
    case VT_UI8:
    case VT_R4:
    case VT_R8:
    case VT_BOOL:
        break;
    case VT_CLSID:
        ok = duplicate(pvarSrc->puuid, sizeof(CLSID), &block);
        copy.puuid = static_cast<CLSID*>(block);
        break;
    case VT_LPSTR:
        // The size includes the terminator: "abc" takes 3 + 1 = 4 bytes. Null is tested first
        // because strlen cannot take it.
        ok = duplicate(pvarSrc->pszVal,
                       pvarSrc->pszVal == nullptr ? 0 : std::strlen(pvarSrc->pszVal) + 1, &block);
        copy.pszVal = static_cast<LPSTR>(block);
        break;
    case VT_LPWSTR:
        // The size is in bytes, terminator included: a text of three units takes (3 + 1) *
        // sizeof(WCHAR), which is 8 bytes for UTF-16.
        ok = duplicate(
            pvarSrc->pwszVal,
            pvarSrc->pwszVal == nullptr ? 0 : (TextLength(pvarSrc->pwszVal) + 1) * sizeof(WCHAR),
            &block);
        copy.pwszVal = static_cast<LPWSTR>(block);
        break;
    case VT_BLOB:
        ok = duplicate(pvarSrc->blob.pBlobData, pvarSrc->blob.cbSize, &block);
        copy.blob.pBlobData = static_cast<BYTE*>(block);
        break;
    case VT_VECTOR | VT_UI1:
        ok = duplicate(pvarSrc->caub.pElems, pvarSrc->caub.cElems, &block);
        copy.caub.pElems = static_cast<UCHAR*>(block);
        break;
    case VT_UNKNOWN:
        // An interface is shared, not cloned. The copy needs its own reference because
        // PropVariantClear will release one for each of the two values.
        if (copy.punkVal != nullptr) {
            copy.punkVal->AddRef();
        }
        break;
    default:
        // The destination is made empty on failure, so the caller can still pass it to
        // PropVariantClear.
        PropVariantInit(pvarDest);
        return DISP_E_BADVARTYPE;
    }
    if (!ok) {
        PropVariantInit(pvarDest);
        return E_OUTOFMEMORY;
    }
    *pvarDest = copy;
    return S_OK;
}

namespace zrplatform {

// The reference is taken in the body, after the text and bytes have been copied. If one of those
// copies throws, no reference has been added that would then be lost.
CAttributeValue::CAttributeValue(const CAttributeValue& other)
    : type(other.type), number(other.number), real(other.real), guid(other.guid), text(other.text),
      bytes(other.bytes), unknown(other.unknown) {
    if (unknown != nullptr) {
        unknown->AddRef();
    }
}

// Copies first and then swaps, so an allocation failure while copying leaves this value as it was.
// The old contents move into the local copy, whose destructor releases the old interface after the
// new value is in place. Swapping the pointers moves the references along, so no AddRef is needed
// here.
CAttributeValue& CAttributeValue::operator=(const CAttributeValue& other) {
    if (this != &other) {
        CAttributeValue copy(other);
        std::swap(type, copy.type);
        std::swap(number, copy.number);
        std::swap(real, copy.real);
        std::swap(guid, copy.guid);
        text.swap(copy.text);
        bytes.swap(copy.bytes);
        std::swap(unknown, copy.unknown);
    }
    return *this;
}

CAttributeValue::~CAttributeValue() {
    if (unknown != nullptr) {
        unknown->Release();
    }
}

// Compares only the field that the type selects. Types must match exactly: a UINT32 of 5 does not
// equal a UINT64 of 5. Doubles follow the language's ==, so a NaN is unequal even to itself, and
// interfaces are equal only when the pointers are the same.
bool CAttributeValue::Equals(const CAttributeValue& other) const {
    if (type != other.type) {
        return false;
    }
    switch (type) {
    case MF_ATTRIBUTE_UINT32:
    case MF_ATTRIBUTE_UINT64:
        return number == other.number;
    case MF_ATTRIBUTE_DOUBLE:
        return real == other.real;
    case MF_ATTRIBUTE_GUID:
        return guid == other.guid;
    case MF_ATTRIBUTE_STRING:
        return text == other.text;
    case MF_ATTRIBUTE_BLOB:
        return bytes == other.bytes;
    case MF_ATTRIBUTE_IUNKNOWN:
        return unknown == other.unknown;
    }
    return false;
}

HRESULT CAttributeValue::ToPropVariant(PROPVARIANT* value) const {
    // The output starts empty, and each case sets vt only once its allocation has succeeded. After
    // a failure the caller can therefore clear it without freeing a stray pointer.
    PropVariantInit(value);
    switch (type) {
    case MF_ATTRIBUTE_UINT32:
        value->vt = VT_UI4;
        value->ulVal = static_cast<ULONG>(number);
        return S_OK;
    case MF_ATTRIBUTE_UINT64:
        value->vt = VT_UI8;
        value->uhVal.QuadPart = number;
        return S_OK;
    case MF_ATTRIBUTE_DOUBLE:
        value->vt = VT_R8;
        value->dblVal = real;
        return S_OK;
    case MF_ATTRIBUTE_GUID: {
        auto* copy = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        *copy = guid;
        value->vt = VT_CLSID;
        value->puuid = copy;
        return S_OK;
    }
    case MF_ATTRIBUTE_STRING: {
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The terminator that c_str() guarantees is copied along with the text.
        std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        value->vt = VT_LPWSTR;
        value->pwszVal = copy;
        return S_OK;
    }
    case MF_ATTRIBUTE_BLOB: {
        // An empty blob still gets a one-byte block, so null means only that the allocation
        // failed; cElems stays 0.
        auto* copy = static_cast<UCHAR*>(CoTaskMemAlloc(bytes.empty() ? 1 : bytes.size()));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (!bytes.empty()) {
            std::memcpy(copy, bytes.data(), bytes.size());
        }
        value->vt = VT_VECTOR | VT_UI1;
        value->caub.cElems = static_cast<ULONG>(bytes.size());
        value->caub.pElems = copy;
        return S_OK;
    }
    case MF_ATTRIBUTE_IUNKNOWN:
        value->vt = VT_UNKNOWN;
        // The PROPVARIANT holds its own reference, which PropVariantClear gives back.
        value->punkVal = unknown;
        unknown->AddRef();
        return S_OK;
    }
    return MF_E_INVALIDTYPE;
}

// Accepts exactly the variant types that ToPropVariant produces. Everything is copied or AddRef'd,
// so the caller still owns `value` and must clear it. `out` is assigned only at the end and keeps
// its old contents on failure.
HRESULT CAttributeValue::FromPropVariant(const PROPVARIANT& value, CAttributeValue* out) {
    CAttributeValue result;
    switch (value.vt) {
    case VT_UI4:
        result.type = MF_ATTRIBUTE_UINT32;
        result.number = value.ulVal;
        break;
    case VT_UI8:
        result.type = MF_ATTRIBUTE_UINT64;
        result.number = value.uhVal.QuadPart;
        break;
    case VT_R8:
        result.type = MF_ATTRIBUTE_DOUBLE;
        result.real = value.dblVal;
        break;
    case VT_CLSID:
        if (value.puuid == nullptr) {
            return E_INVALIDARG;
        }
        result.type = MF_ATTRIBUTE_GUID;
        result.guid = *value.puuid;
        break;
    case VT_LPWSTR:
        if (value.pwszVal == nullptr) {
            return E_INVALIDARG;
        }
        result.type = MF_ATTRIBUTE_STRING;
        result.text = value.pwszVal;
        break;
    case VT_VECTOR | VT_UI1:
        // An empty blob may come with a null pointer; only a null pointer with a nonzero count is
        // refused.
        if (value.caub.pElems == nullptr && value.caub.cElems != 0) {
            return E_INVALIDARG;
        }
        result.type = MF_ATTRIBUTE_BLOB;
        if (value.caub.cElems != 0) {
            result.bytes.assign(value.caub.pElems, value.caub.pElems + value.caub.cElems);
        }
        break;
    case VT_UNKNOWN:
        if (value.punkVal == nullptr) {
            return E_INVALIDARG;
        }
        result.type = MF_ATTRIBUTE_IUNKNOWN;
        result.unknown = value.punkVal;
        result.unknown->AddRef();
        break;
    default:
        return MF_E_INVALIDTYPE;
    }
    *out = result;
    return S_OK;
}

// The pointer leads into the vector, so it is good only until the next item is added or removed.
// Null means that the key is absent.
const CAttributeValue* CAttributeItems::Find(REFGUID key) const {
    for (const Item& item : m_items) {
        if (item.key == key) {
            return &item.value;
        }
    }
    return nullptr;
}

// Replaces in place or appends, so each key occurs at most once and a replaced item keeps its
// index.
void CAttributeItems::Put(REFGUID key, const CAttributeValue& value) {
    for (Item& item : m_items) {
        if (item.key == key) {
            item.value = value;
            return;
        }
    }
    m_items.push_back(Item{key, value});
}

// Does the work of Put for values without text, bytes or interface, without building and copying a
// temporary CAttributeValue. All fields are overwritten, so nothing of an earlier value of another
// type stays behind.
void CAttributeItems::PutScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, UINT64 number, double real,
                                const GUID& guid) {
    CAttributeValue* value = nullptr;
    for (Item& item : m_items) {
        if (item.key == key) {
            value = &item.value;
            break;
        }
    }
    if (value == nullptr) {
        m_items.emplace_back();
        m_items.back().key = key;
        value = &m_items.back().value;
    }
    IUnknown* previous = value->unknown;
    value->type = type;
    value->number = number;
    value->real = real;
    value->guid = guid;
    value->text.clear();
    value->bytes.clear();
    value->unknown = nullptr;
    // Let go of what it held only once the new value is in place, as Put does.
    if (previous != nullptr) {
        previous->Release();
    }
}

// Later items move down one index. Returning at once is needed because erase invalidates the
// iterator, and enough because keys are unique. An absent key is no error.
void CAttributeItems::Remove(REFGUID key) {
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->key == key) {
            m_items.erase(it);
            return;
        }
    }
}

// Appends copies of the store's items to `items` without clearing it first. On failure, the items
// read so far remain there.
HRESULT SnapshotAttributes(IMFAttributes* store, std::vector<CAttributeItems::Item>* items) {
    // The store stays locked for the whole loop, so that the count and the indexes cannot shift
    // between calls.
    store->LockStore();
    HRESULT hr = S_OK;
    try {
        UINT32 count = 0;
        hr = store->GetCount(&count);
        for (UINT32 i = 0; SUCCEEDED(hr) && i < count; ++i) {
            CAttributeItems::Item item{GUID_NULL, {}};
            PROPVARIANT value;
            PropVariantInit(&value);
            hr = store->GetItemByIndex(i, &item.key, &value);
            if (SUCCEEDED(hr)) {
                hr = CAttributeValue::FromPropVariant(value, &item.value);
            }
            // FromPropVariant made its own copy, so the variant is cleared whether or not the
            // conversion worked.
            PropVariantClear(&value);
            if (SUCCEEDED(hr)) {
                items->push_back(item);
            }
        }
    } catch (const std::bad_alloc&) {
        // Caught here so that the store is still unlocked below and the caller sees an HRESULT.
        hr = E_OUTOFMEMORY;
    }
    store->UnlockStore();
    return hr;
}

namespace {

const CAttributeValue* FindIn(const std::vector<CAttributeItems::Item>& items, REFGUID key) {
    for (const auto& item : items) {
        if (item.key == key) {
            return &item.value;
        }
    }
    return nullptr;
}

// Every item of `from` is present in `in` with an equal value.
bool AllPresent(const std::vector<CAttributeItems::Item>& from,
                const std::vector<CAttributeItems::Item>& in) {
    for (const auto& item : from) {
        const CAttributeValue* other = FindIn(in, item.key);
        if (other == nullptr || !other->Equals(item.value)) {
            return false;
        }
    }
    return true;
}

} // namespace

// Compares two snapshots, so neither store has to be locked meanwhile. An item agrees when both
// its key and its value do.
bool MatchAttributes(const std::vector<CAttributeItems::Item>& ours,
                     const std::vector<CAttributeItems::Item>& theirs,
                     MF_ATTRIBUTES_MATCH_TYPE match) {
    switch (match) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        return AllPresent(ours, theirs);
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        return AllPresent(theirs, ours);
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        // With unique keys and equal counts, finding all our items in theirs leaves no room for an
        // extra one there, so one direction is enough.
        return ours.size() == theirs.size() && AllPresent(ours, theirs);
    case MF_ATTRIBUTES_MATCH_INTERSECTION:
        // Keys found on one side only are ignored, so two sets with no key in common match.
        for (const auto& item : ours) {
            const CAttributeValue* other = FindIn(theirs, item.key);
            if (other != nullptr && !other->Equals(item.value)) {
                return false;
            }
        }
        return true;
    case MF_ATTRIBUTES_MATCH_SMALLER:
        // With 2 items of ours and 5 of theirs, our 2 must be found among the 5; the other 3 do
        // not matter.
        return ours.size() <= theirs.size() ? AllPresent(ours, theirs) : AllPresent(theirs, ours);
    }
    return false;
}

} // namespace zrplatform

namespace {

// A plain attribute store (MFCreateAttributes).
class CAttributes final : public CUnknownImpl<CAttributesImpl<IMFAttributes>, IID_IMFAttributes> {
public:
private:
};

} // namespace

STDAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize) {
    if (ppMFAttributes == nullptr) {
        return E_POINTER;
    }
    *ppMFAttributes = nullptr;
    // The nothrow form turns a failed allocation into an HRESULT instead of an exception leaving
    // the API call.
    auto* attributes = new (std::nothrow) CAttributes();
    if (attributes == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppMFAttributes = attributes;
    return S_OK;
}

STDMETHODIMP CMediaType::GetMajorType(GUID* pguidMajorType) {
    if (pguidMajorType == nullptr) {
        return E_POINTER;
    }
    return GetGUID(MF_MT_MAJOR_TYPE, pguidMajorType);
}

// A type is compressed unless it says that all its samples are independent.
STDMETHODIMP CMediaType::IsCompressedFormat(BOOL* pfCompressed) {
    if (pfCompressed == nullptr) {
        return E_POINTER;
    }
    // A missing attribute and a stored 0 both give TRUE.
    UINT32 independent = 0;
    *pfCompressed =
        SUCCEEDED(GetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, &independent)) && independent != 0
            ? FALSE
            : TRUE;
    return S_OK;
}

// S_OK when all four aspects agree, S_FALSE otherwise; the flags say which agree.
STDMETHODIMP CMediaType::IsEqual(IMFMediaType* pIMediaType, DWORD* pdwFlags) {
    if (pIMediaType == nullptr || pdwFlags == nullptr) {
        return E_POINTER;
    }
    *pdwFlags = 0;
    GUID ourMajor = GUID_NULL;
    GUID theirMajor = GUID_NULL;
    // Types without a major type cannot be compared; the flags have already been set to 0 for this
    // and later failures.
    if (FAILED(GetMajorType(&ourMajor)) || FAILED(pIMediaType->GetMajorType(&theirMajor))) {
        return MF_E_INVALIDTYPE;
    }
    DWORD flags = 0;
    if (ourMajor == theirMajor) {
        flags |= MF_MEDIATYPE_EQUAL_MAJOR_TYPES;
    }
    GUID ourSubtype = GUID_NULL;
    GUID theirSubtype = GUID_NULL;
    HRESULT ours = GetGUID(MF_MT_SUBTYPE, &ourSubtype);
    HRESULT theirs = pIMediaType->GetGUID(MF_MT_SUBTYPE, &theirSubtype);
    // Both GUIDs start as GUID_NULL, so two types that both lack a subtype count as agreeing,
    // while a subtype on one side only does not.
    if (SUCCEEDED(ours) == SUCCEEDED(theirs) && ourSubtype == theirSubtype) {
        flags |= MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    }
    // Format data: the smaller set of attributes, user data aside, is found in the other.
    IMFAttributes* ourData = nullptr;
    // Both pointers start null so that the single cleanup below works wherever the chain of calls
    // stops.
    IMFAttributes* theirData = nullptr;
    HRESULT hr = MFCreateAttributes(&ourData, 0);
    if (SUCCEEDED(hr)) {
        hr = MFCreateAttributes(&theirData, 0);
    }
    if (SUCCEEDED(hr)) {
        hr = CopyAllItems(ourData);
    }
    if (SUCCEEDED(hr)) {
        hr = pIMediaType->CopyAllItems(theirData);
    }
    if (SUCCEEDED(hr)) {
        // The deletion is done on working copies, because the media types themselves must not
        // change.
        ourData->DeleteItem(MF_MT_USER_DATA);
        theirData->DeleteItem(MF_MT_USER_DATA);
        BOOL match = FALSE;
        // A type with 2 attributes agrees with one of 6 if both are found there with equal values.
        // The major type is still among the compared items, so a difference in it also costs this
        // flag.
        hr = ourData->Compare(theirData, MF_ATTRIBUTES_MATCH_SMALLER, &match);
        if (SUCCEEDED(hr) && match) {
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_DATA;
        }
    }
    if (ourData != nullptr) {
        ourData->Release();
    }
    if (theirData != nullptr) {
        theirData->Release();
    }
    if (FAILED(hr)) {
        return hr;
    }
    // User data: identical, or absent from both.
    PROPVARIANT ourUser;
    PROPVARIANT theirUser;
    PropVariantInit(&ourUser);
    PropVariantInit(&theirUser);
    ours = GetItem(MF_MT_USER_DATA, &ourUser);
    theirs = pIMediaType->GetItem(MF_MT_USER_DATA, &theirUser);
    // User data on one side only reaches neither branch and leaves the flag unset.
    if (FAILED(ours) && FAILED(theirs)) {
        flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    } else if (SUCCEEDED(ours) && SUCCEEDED(theirs)) {
        BOOL same = FALSE;
        if (SUCCEEDED(CompareItem(MF_MT_USER_DATA, theirUser, &same)) && same) {
            flags |= MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
        }
    }
    PropVariantClear(&ourUser);
    PropVariantClear(&theirUser);
    *pdwFlags = flags;
    const DWORD all = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES |
                      MF_MEDIATYPE_EQUAL_FORMAT_DATA | MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA;
    // S_FALSE is a success code too, so callers must compare with S_OK and not use SUCCEEDED to
    // learn whether the types are equal.
    return flags == all ? S_OK : S_FALSE;
}

// The DirectShow representations are not offered: nothing in the system asks for them (the
// sink builds its DirectShow records with its own conversion), and Wine 8.0 does not offer
// them either, so a caller that relies on them would fail there too.
STDMETHODIMP CMediaType::GetRepresentation(GUID guidRepresentation, LPVOID* ppvRepresentation) {
    if (ppvRepresentation == nullptr) {
        return E_POINTER;
    }
    *ppvRepresentation = nullptr;
    return E_NOTIMPL;
}

STDMETHODIMP CMediaType::FreeRepresentation(GUID guidRepresentation, LPVOID pvRepresentation) {
    // GetRepresentation never hands anything out, so there is nothing to free.
    return E_NOTIMPL;
}

STDAPI MFCreateMediaType(IMFMediaType** ppMFType) {
    if (ppMFType == nullptr) {
        return E_POINTER;
    }
    *ppMFType = nullptr;
    auto* type = new (std::nothrow) CMediaType();
    if (type == nullptr) {
        return E_OUTOFMEMORY;
    }
    *ppMFType = type;
    return S_OK;
}
