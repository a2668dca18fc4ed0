// The attribute store behind every IMFAttributes-derived object of the platform layer (media
// types, samples, events, plain attribute stores). CAttributesImpl<Base> implements all of
// IMFAttributes as Media Foundation documents it; the derived class adds IUnknown and the
// methods of its own interface. Items keep their insertion order, which is the order
// GetItemByIndex reports. The store is thread-safe; LockStore holds out other threads until
// UnlockStore.
#pragma once

#include "platform/platform.h"
#include "platform/posix/lightlock.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace zrplatform {

// One attribute value, owned by the store.
struct CAttributeValue {
    // The type tells which of the fields below counts; the others keep their defaults. Code that
    // reads a field has to check the type first, as FindTyped does.
    MF_ATTRIBUTE_TYPE type = MF_ATTRIBUTE_UINT32;
    UINT64 number = 0; // UINT32 and UINT64
    double real = 0.0;
    GUID guid = GUID_NULL;
    // Held in UTF-16 code units, so size() is the length the string getters report, without the
    // terminating zero.
    std::u16string text;
    std::vector<UINT8> bytes;
    IUnknown* unknown = nullptr; // one reference held

    CAttributeValue() = default;
    // The raw pointer in unknown stands for a counted reference, and copying it member by member
    // would leave two owners of one reference. Copying, assignment and destruction are therefore
    // declared by hand and must stay in step if a field that owns something is added.
    CAttributeValue(const CAttributeValue& other);
    CAttributeValue& operator=(const CAttributeValue& other);
    ~CAttributeValue();

    // CompareItem calls this with the store's lock held.
    bool Equals(const CAttributeValue& other) const;
    // Fills an uninitialised PROPVARIANT with a copy of the value (E_OUTOFMEMORY on failure).
    HRESULT ToPropVariant(PROPVARIANT* value) const;
    // Reads a PROPVARIANT of one of the attribute types; MF_E_INVALIDTYPE for any other.
    static HRESULT FromPropVariant(const PROPVARIANT& value, CAttributeValue* out);
};

// The items of one store, with the lock; used by CAttributesImpl and by mfattributes.cpp.
class CAttributeItems {
public:
    // Key and value are kept together, so copying the vector of items, as CopyAllItems does,
    // copies a whole store in order.
    struct Item {
        GUID key;
        CAttributeValue value;
    };

    // Recursive, because a thread that has called LockStore goes on to call the getters and
    // setters, which lock again. With a plain mutex that thread would wait for itself.
    CRecursiveLightLock m_mutex;
    // The position in the vector is the index GetItemByIndex takes. A pointer returned by Find
    // points into this vector, so it is good until the next change and needs the lock for as long
    // as it is used.
    std::vector<Item> m_items;

    // The item under the key, or null.
    const CAttributeValue* Find(REFGUID key) const;
    // Replaces or appends (appending keeps insertion order). May throw std::bad_alloc.
    void Put(REFGUID key, const CAttributeValue& value);
    // The same for a value that owns nothing (a number or a GUID), set in place without the
    // copies of a whole value that Put makes: a host sets one on every sample. May throw
    // std::bad_alloc (when appending).
    void PutScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, UINT64 number, double real,
                   const GUID& guid);
    void Remove(REFGUID key);
};

// A copy of another store's items, read through its public interface under its LockStore.
HRESULT SnapshotAttributes(IMFAttributes* store, std::vector<CAttributeItems::Item>* items);
// Whether two item lists agree in the way the match type asks (see IMFAttributes::Compare).
bool MatchAttributes(const std::vector<CAttributeItems::Item>& ours,
                     const std::vector<CAttributeItems::Item>& theirs,
                     MF_ATTRIBUTES_MATCH_TYPE match);

} // namespace zrplatform

// Base must be an interface derived from IMFAttributes. The methods follow one pattern: check the
// output pointers, take the lock, find the item and copy the result out before the lock goes.
// Where memory may run out, std::bad_alloc becomes E_OUTOFMEMORY, since callers of a COM interface
// expect an HRESULT and not an exception.
template <class Base> class CAttributesImpl : public Base {
public:
    // IMFAttributes
    STDMETHODIMP GetItem(REFGUID guidKey, PROPVARIANT* pValue) override {
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        // The pointer leads into the store's own vector, so the lock stays held until
        // ToPropVariant has finished its copy.
        const zrplatform::CAttributeValue* item = m_attributes.Find(guidKey);
        if (item == nullptr) {
            return MF_E_ATTRIBUTENOTFOUND;
        }
        // A null pValue only asks whether the key exists.
        return pValue == nullptr ? S_OK : item->ToPropVariant(pValue);
    }

    // Callers use this to pick the right typed getter, since those getters do not convert between
    // types.
    STDMETHODIMP GetItemType(REFGUID guidKey, MF_ATTRIBUTE_TYPE* pType) override {
        if (pType == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = m_attributes.Find(guidKey);
        if (item == nullptr) {
            return MF_E_ATTRIBUTENOTFOUND;
        }
        *pType = item->type;
        return S_OK;
    }

    STDMETHODIMP CompareItem(REFGUID guidKey, REFPROPVARIANT Value, BOOL* pbResult) override {
        // Only the output pointer can be null here; the value arrives by reference.
        if (pbResult == nullptr) {
            return E_POINTER;
        }
        *pbResult = FALSE;
        try {
            // The conversion may allocate, for a string or a blob, and is done before the lock is
            // taken so that other threads do not wait for it.
            zrplatform::CAttributeValue theirs;
            if (FAILED(zrplatform::CAttributeValue::FromPropVariant(Value, &theirs))) {
                return S_OK; // a value no attribute can hold equals none
            }
            std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
            // A missing key is not an error here: the result is FALSE and the call still returns
            // S_OK.
            const zrplatform::CAttributeValue* item = m_attributes.Find(guidKey);
            *pbResult = item != nullptr && item->Equals(theirs) ? TRUE : FALSE;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP Compare(IMFAttributes* pTheirs, MF_ATTRIBUTES_MATCH_TYPE MatchType,
                         BOOL* pbResult) override {
        if (pTheirs == nullptr || pbResult == nullptr) {
            return E_POINTER;
        }
        *pbResult = FALSE;
        // An enum parameter can carry a number outside its list. A 5, for instance, is refused
        // here and does not reach Matches.
        if (MatchType < MF_ATTRIBUTES_MATCH_OUR_ITEMS || MatchType > MF_ATTRIBUTES_MATCH_SMALLER) {
            return E_INVALIDARG;
        }
        try {
            // A snapshot of theirs first: comparing a store with itself, or two stores from
            // two threads, never needs both locks at once.
            std::vector<zrplatform::CAttributeItems::Item> theirs;
            // Theirs is read through its interface, so it need not be a CAttributesImpl. A change
            // made to it after this point does not affect the result.
            HRESULT hr = SnapshotOf(pTheirs, &theirs);
            if (FAILED(hr)) {
                return hr;
            }
            // This lock covers our own list alone; theirs is already a private copy.
            std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
            *pbResult = Matches(m_attributes.m_items, theirs, MatchType) ? TRUE : FALSE;
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP GetUINT32(REFGUID guidKey, UINT32* punValue) override {
        if (punValue == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        // Stays null unless FindTyped succeeds, so it may be dereferenced only after the check
        // below. The other typed getters use the same form.
        const zrplatform::CAttributeValue* item = nullptr;
        // The type has to match exactly: a key set with SetUINT64 gives MF_E_INVALIDTYPE here even
        // if its value would fit in 32 bits.
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_UINT32, &item);
        if (SUCCEEDED(hr)) {
            *punValue = static_cast<UINT32>(item->number);
        }
        return hr;
    }

    STDMETHODIMP GetUINT64(REFGUID guidKey, UINT64* punValue) override {
        if (punValue == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        // A UINT32 item is not widened either. Both kinds share the number field, and the type
        // alone tells them apart.
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_UINT64, &item);
        if (SUCCEEDED(hr)) {
            *punValue = item->number;
        }
        return hr;
    }

    STDMETHODIMP GetDouble(REFGUID guidKey, double* pfValue) override {
        if (pfValue == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        // Integers are not converted: a key set with SetUINT32 fails here with MF_E_INVALIDTYPE.
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_DOUBLE, &item);
        if (SUCCEEDED(hr)) {
            *pfValue = item->real;
        }
        return hr;
    }

    STDMETHODIMP GetGUID(REFGUID guidKey, GUID* pguidValue) override {
        if (pguidValue == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        // On failure the caller's GUID keeps its old content, so test the result before using it.
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_GUID, &item);
        if (SUCCEEDED(hr)) {
            *pguidValue = item->guid;
        }
        return hr;
    }

    // The length is in UTF-16 code units without the terminator, so a buffer for GetString needs
    // one more. A character outside the basic plane counts as two.
    STDMETHODIMP GetStringLength(REFGUID guidKey, UINT32* pcchLength) override {
        if (pcchLength == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_STRING, &item);
        if (SUCCEEDED(hr)) {
            *pcchLength = static_cast<UINT32>(item->text.size());
        }
        return hr;
    }

    // cchBufSize counts the terminating zero; the length reported does not.
    STDMETHODIMP GetString(REFGUID guidKey, LPWSTR pwszValue, UINT32 cchBufSize,
                           UINT32* pcchLength) override {
        // The buffer is required even when only the length is wanted; GetStringLength is the call
        // for that.
        if (pwszValue == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_STRING, &item);
        if (FAILED(hr)) {
            return hr;
        }
        const size_t length = item->text.size();
        // Equality also fails, since the terminator needs a place: "abc" has length 3, so a buffer
        // of 3 is refused and 4 is accepted. The required length is not reported on this path.
        if (cchBufSize <= length) {
            return E_NOT_SUFFICIENT_BUFFER;
        }
        // The extra element is the terminator, which c_str() guarantees. For "abc" this copies 4
        // units, 8 bytes.
        std::memcpy(pwszValue, item->text.c_str(), (length + 1) * sizeof(WCHAR));
        if (pcchLength != nullptr) {
            *pcchLength = static_cast<UINT32>(length);
        }
        return S_OK;
    }

    STDMETHODIMP GetAllocatedString(REFGUID guidKey, LPWSTR* ppwszValue,
                                    UINT32* pcchLength) override {
        // Both outputs are required here, unlike in GetString. They are cleared before the lookup,
        // so a failed call leaves null and 0 and the caller has nothing to free.
        if (ppwszValue == nullptr || pcchLength == nullptr) {
            return E_POINTER;
        }
        *ppwszValue = nullptr;
        *pcchLength = 0;
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_STRING, &item);
        if (FAILED(hr)) {
            return hr;
        }
        const size_t length = item->text.size();
        // The block passes to the caller, who frees it with CoTaskMemFree; it stays valid after
        // the item is changed or deleted.
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((length + 1) * sizeof(WCHAR)));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::memcpy(copy, item->text.c_str(), (length + 1) * sizeof(WCHAR));
        *ppwszValue = copy;
        *pcchLength = static_cast<UINT32>(length);
        return S_OK;
    }

    // Gives the size to allocate for GetBlob. Another thread may replace the blob between the two
    // calls unless the caller holds LockStore; GetAllocatedBlob does both steps under one lock.
    STDMETHODIMP GetBlobSize(REFGUID guidKey, UINT32* pcbBlobSize) override {
        if (pcbBlobSize == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_BLOB, &item);
        if (SUCCEEDED(hr)) {
            *pcbBlobSize = static_cast<UINT32>(item->bytes.size());
        }
        return hr;
    }

    STDMETHODIMP GetBlob(REFGUID guidKey, UINT8* pBuf, UINT32 cbBufSize,
                         UINT32* pcbBlobSize) override {
        // A null buffer is refused even if the stored blob is empty.
        if (pBuf == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_BLOB, &item);
        if (FAILED(hr)) {
            return hr;
        }
        // A blob has no terminator, so an exact fit is enough: 16 bytes go into a buffer of 16.
        // Nothing is written when the buffer is too small.
        if (cbBufSize < item->bytes.size()) {
            return E_NOT_SUFFICIENT_BUFFER;
        }
        // An empty vector may return null from data(), and memcpy must not be given a null pointer
        // even for zero bytes.
        if (!item->bytes.empty()) {
            std::memcpy(pBuf, item->bytes.data(), item->bytes.size());
        }
        if (pcbBlobSize != nullptr) {
            *pcbBlobSize = static_cast<UINT32>(item->bytes.size());
        }
        return S_OK;
    }

    STDMETHODIMP GetAllocatedBlob(REFGUID guidKey, UINT8** ppBuf, UINT32* pcbSize) override {
        // As in GetAllocatedString, both outputs are required and are reset before anything can
        // fail.
        if (ppBuf == nullptr || pcbSize == nullptr) {
            return E_POINTER;
        }
        *ppBuf = nullptr;
        *pcbSize = 0;
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        const zrplatform::CAttributeValue* item = nullptr;
        HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_BLOB, &item);
        if (FAILED(hr)) {
            return hr;
        }
        // An empty blob still gets a block of its own, so that the caller always frees one.
        const size_t size = item->bytes.size();
        auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(size == 0 ? 1 : size));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The size reported for an empty blob is 0, although one byte was allocated for it.
        if (size != 0) {
            std::memcpy(copy, item->bytes.data(), size);
        }
        *ppBuf = copy;
        *pcbSize = static_cast<UINT32>(size);
        return S_OK;
    }

    STDMETHODIMP GetUnknown(REFGUID guidKey, REFIID riid, LPVOID* ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        // Declared outside the inner block because it is used after the lock has been released.
        IUnknown* unknown = nullptr;
        {
            std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
            const zrplatform::CAttributeValue* item = nullptr;
            HRESULT hr = FindTyped(guidKey, MF_ATTRIBUTE_IUNKNOWN, &item);
            if (FAILED(hr)) {
                return hr;
            }
            unknown = item->unknown;
            // Our own reference is taken while the lock still protects the item. Without it
            // another thread could replace or delete the item, and the object could be gone before
            // QueryInterface runs.
            unknown->AddRef();
        }
        // QueryInterface outside the lock: the object may call back into this store.
        HRESULT hr = unknown->QueryInterface(riid, ppv);
        // Gives back the temporary reference. After a successful QueryInterface the caller holds
        // one of its own through ppv, and after a failed one the store's reference is as it was.
        unknown->Release();
        return hr;
    }

    STDMETHODIMP SetItem(REFGUID guidKey, REFPROPVARIANT Value) override {
        try {
            zrplatform::CAttributeValue value;
            // The value is converted into a local first, so an unsupported type returns its error
            // before the store is locked or changed.
            HRESULT hr = zrplatform::CAttributeValue::FromPropVariant(Value, &value);
            if (FAILED(hr)) {
                return hr;
            }
            return Put(guidKey, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    // Returns S_OK whether or not the key was there, so callers need not test for it first. Later
    // items may change their index after a deletion.
    STDMETHODIMP DeleteItem(REFGUID guidKey) override {
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        m_attributes.Remove(guidKey);
        return S_OK;
    }

    STDMETHODIMP DeleteAllItems() override {
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        // The vector keeps its capacity, so a store that is emptied and refilled to the same count
        // does not have to grow again.
        m_attributes.m_items.clear();
        return S_OK;
    }

    STDMETHODIMP SetUINT32(REFGUID guidKey, UINT32 unValue) override {
        // The fields that do not belong to the type are passed as zero or GUID_NULL. PutScalar
        // avoids building a full CAttributeValue, with its string and vector, for each number set.
        return PutScalar(guidKey, MF_ATTRIBUTE_UINT32, unValue, 0.0, GUID_NULL);
    }

    STDMETHODIMP SetUINT64(REFGUID guidKey, UINT64 unValue) override {
        // Replaces whatever the key held, its type included: after this call GetUINT32 on the same
        // key returns MF_E_INVALIDTYPE.
        return PutScalar(guidKey, MF_ATTRIBUTE_UINT64, unValue, 0.0, GUID_NULL);
    }

    STDMETHODIMP SetDouble(REFGUID guidKey, double fValue) override {
        return PutScalar(guidKey, MF_ATTRIBUTE_DOUBLE, 0, fValue, GUID_NULL);
    }

    STDMETHODIMP SetGUID(REFGUID guidKey, REFGUID guidValue) override {
        return PutScalar(guidKey, MF_ATTRIBUTE_GUID, 0, 0.0, guidValue);
    }

    STDMETHODIMP SetString(REFGUID guidKey, LPCWSTR wszValue) override {
        // Null is an error, while an empty string is a valid value of length 0.
        if (wszValue == nullptr) {
            return E_POINTER;
        }
        try {
            zrplatform::CAttributeValue value;
            value.type = MF_ATTRIBUTE_STRING;
            // Copies up to the terminating zero, so the caller may free or reuse its buffer after
            // the call.
            value.text = wszValue;
            return Put(guidKey, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP SetBlob(REFGUID guidKey, const UINT8* pBuf, UINT32 cbBufSize) override {
        // A null pointer is allowed together with size 0 and stores an empty blob, which is
        // different from an absent key: GetBlobSize then succeeds with 0.
        if (pBuf == nullptr && cbBufSize != 0) {
            return E_POINTER;
        }
        try {
            zrplatform::CAttributeValue value;
            value.type = MF_ATTRIBUTE_BLOB;
            // For size 0 the bytes stay empty as constructed, and no arithmetic is done on a
            // pointer that may be null.
            if (cbBufSize != 0) {
                value.bytes.assign(pBuf, pBuf + cbBufSize);
            }
            return Put(guidKey, value);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    STDMETHODIMP SetUnknown(REFGUID guidKey, IUnknown* pUnknown) override {
        if (pUnknown == nullptr) {
            return E_POINTER;
        }
        zrplatform::CAttributeValue value;
        value.type = MF_ATTRIBUTE_IUNKNOWN;
        value.unknown = pUnknown;
        // The local value must own a reference like any other, because its destructor gives one
        // up. Starting from a count of 1, this makes 2, the store's copy makes 3, and leaving the
        // function brings it to 2: the caller's and the store's.
        pUnknown->AddRef();
        return Put(guidKey, value);
    }

    STDMETHODIMP LockStore() override {
        // The lock outlives the call, so no lock_guard is used. It nests: a thread that calls
        // LockStore twice must call UnlockStore twice before other threads get in.
        m_attributes.m_mutex.lock();
        return S_OK;
    }

    STDMETHODIMP UnlockStore() override {
        // Must be called by the thread that called LockStore, once for each of its calls.
        m_attributes.m_mutex.unlock();
        return S_OK;
    }

    STDMETHODIMP GetCount(UINT32* pcItems) override {
        if (pcItems == nullptr) {
            return E_POINTER;
        }
        // The count can be out of date as soon as this lock is released; a caller that goes on to
        // index the items should hold LockStore around both.
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        *pcItems = static_cast<UINT32>(m_attributes.m_items.size());
        return S_OK;
    }

    STDMETHODIMP GetItemByIndex(UINT32 unIndex, GUID* pguidKey, PROPVARIANT* pValue) override {
        if (pguidKey == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
        // Valid indexes are 0 to count - 1: with three items, 3 gives MF_E_INVALIDINDEX, as does
        // index 0 of an empty store.
        if (unIndex >= m_attributes.m_items.size()) {
            return MF_E_INVALIDINDEX;
        }
        const auto& item = m_attributes.m_items[unIndex];
        // A null pValue asks for the key alone and avoids the copy of the value.
        if (pValue != nullptr) {
            // The value is copied before the key is written, so a failure leaves the caller's key
            // unchanged.
            HRESULT hr = item.value.ToPropVariant(pValue);
            if (FAILED(hr)) {
                return hr;
            }
        }
        *pguidKey = item.key;
        return S_OK;
    }

    // The destination is emptied first, then receives a copy of every item.
    STDMETHODIMP CopyAllItems(IMFAttributes* pDest) override {
        if (pDest == nullptr) {
            return E_POINTER;
        }
        // A store already equals itself. Going on would empty and refill it, and other threads
        // could see it half filled in between.
        if (pDest == static_cast<IMFAttributes*>(this)) {
            return S_OK;
        }
        try {
            std::vector<zrplatform::CAttributeItems::Item> items;
            {
                // Our lock is held just for this copy and released before pDest is called. If it
                // were kept, two threads copying A to B and B to A could each hold one store and
                // wait for the other.
                std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
                items = m_attributes.m_items;
            }
            // The result also steers the loop: if the destination cannot be emptied, the first
            // pass breaks out. For an empty source it is the result of the whole call.
            HRESULT hr = pDest->DeleteAllItems();
            for (const auto& item : items) {
                // The copy stops at the first failure. The destination is then left with the items
                // set so far, and its former content is not restored.
                if (FAILED(hr)) {
                    break;
                }
                // Left uninitialised on purpose, since ToPropVariant fills it.
                PROPVARIANT value;
                hr = item.value.ToPropVariant(&value);
                if (SUCCEEDED(hr)) {
                    hr = pDest->SetItem(item.key, value);
                    // Frees our temporary copy whether or not SetItem succeeded. Its own result is
                    // ignored so that hr still carries the one from SetItem.
                    PropVariantClear(&value);
                }
            }
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

protected:
    CAttributesImpl() = default;
    // Virtual, so that deleting through this class also runs the derived destructor.
    virtual ~CAttributesImpl() = default;
    // Copying the object would also copy the identity and lock of a live COM object; CopyAllItems
    // is the way to duplicate the content.
    CAttributesImpl(const CAttributesImpl&) = delete;
    CAttributesImpl& operator=(const CAttributesImpl&) = delete;

    // Protected so that derived classes can reach the items directly. They have to take m_mutex
    // themselves when they do, as the methods above do.
    zrplatform::CAttributeItems m_attributes;

private:
    // The item under the key with the wanted type: MF_E_ATTRIBUTENOTFOUND when absent,
    // MF_E_INVALIDTYPE when it holds another type. Call with the store's lock held.
    HRESULT FindTyped(REFGUID key, MF_ATTRIBUTE_TYPE type,
                      const zrplatform::CAttributeValue** item) const {
        // The pointer handed back stays inside the store, so the caller must copy what it needs
        // before letting go of the lock.
        const zrplatform::CAttributeValue* found = m_attributes.Find(key);
        if (found == nullptr) {
            return MF_E_ATTRIBUTENOTFOUND;
        }
        // Absent and wrongly typed are reported apart, so a caller can tell a missing key from one
        // read with the wrong getter.
        if (found->type != type) {
            return MF_E_INVALIDTYPE;
        }
        *item = found;
        return S_OK;
    }

    HRESULT Put(REFGUID key, const zrplatform::CAttributeValue& value) {
        try {
            // Declared inside the try block, so the lock is released before the handler runs, also
            // when growing the vector or copying the value throws.
            std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
            m_attributes.Put(key, value);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT PutScalar(REFGUID key, MF_ATTRIBUTE_TYPE type, UINT64 number, double real,
                      const GUID& guid) {
        try {
            std::lock_guard<zrplatform::CRecursiveLightLock> lock(m_attributes.m_mutex);
            // Appending a new key may still allocate, which is why this needs the same handler as
            // Put.
            m_attributes.PutScalar(key, type, number, real, guid);
            return S_OK;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    static HRESULT SnapshotOf(IMFAttributes* store,
                              std::vector<zrplatform::CAttributeItems::Item>* items) {
        return zrplatform::SnapshotAttributes(store, items);
    }

    static bool Matches(const std::vector<zrplatform::CAttributeItems::Item>& ours,
                        const std::vector<zrplatform::CAttributeItems::Item>& theirs,
                        MF_ATTRIBUTES_MATCH_TYPE match) {
        // The argument order carries meaning: with ours and theirs swapped, the OUR_ITEMS and
        // THEIR_ITEMS match types would change places.
        return zrplatform::MatchAttributes(ours, theirs, match);
    }
};
