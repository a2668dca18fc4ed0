// IDispatch of the automation interface, answered from the registered type library. The
// interface's type information and a cache of its member names are loaded once per process,
// by the first caller that needs them, and kept for the life of the process.
#pragma once

#include "api/izrmfmkvsegment.h"
#include "api/izrmfmkvsink.h"
#include "platform/platform.h"
#include "support/lock.h"

#include <cstring>
#include <new>

class CTypeInfoCache {
public:
    // The one cache of the process (of this module) for IZRMFMkvSink...
    static CTypeInfoCache& Instance() {
        // Never destroyed: the type information stays until the process ends.
        static CTypeInfoCache* cache = new CTypeInfoCache(IID_IZRMFMkvSink);
        return *cache;
    }
    // ...and the one for IZRMFMkvSegment.
    static CTypeInfoCache& Segment() {
        static CTypeInfoCache* cache = new CTypeInfoCache(IID_IZRMFMkvSegment);
        return *cache;
    }

    // Loads the type information and the name cache unless that has been done; two first
    // callers at once load it once. The load's failure is returned and the next call tries
    // again (the library may have been registered since).
    HRESULT Load(LCID lcid) {
        CLockGuard guard(&m_lock);
        if (m_typeInfo != nullptr) {
            return S_OK;
        }
        ITypeLib* library = nullptr;
        HRESULT hr = LoadRegTypeLib(LIBID_ZRMkvSinkLib, 1, 0, lcid, &library);
        if (FAILED(hr)) {
            return hr;
        }
        ITypeInfo* info = nullptr;
        hr = library->GetTypeInfoOfGuid(m_iid, &info);
        library->Release();
        if (FAILED(hr)) {
            return hr;
        }
        ITypeInfo* info2 = nullptr;
        if (SUCCEEDED(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)))) {
            info->Release();
            info = info2;
        }
        hr = FillNames(info);
        if (FAILED(hr)) {
            info->Release();
            return hr;
        }
        m_typeInfo = info;
        return S_OK;
    }

    // The cached type information (not AddRef'd), null until loaded.
    ITypeInfo* TypeInfo() {
        CLockGuard guard(&m_lock);
        return m_typeInfo;
    }

    // Looks one name up in the name cache, last entry first, by exact length and characters.
    bool Find(const OLECHAR* name, DISPID* id) {
        CLockGuard guard(&m_lock);
        if (m_names == nullptr || name == nullptr) {
            return false;
        }
        UINT length = 0;
        while (name[length] != 0) {
            ++length;
        }
        for (UINT i = m_nameCount; i-- > 0;) {
            const Entry& entry = m_names[i];
            if (entry.name != nullptr && entry.length == length &&
                std::memcmp(entry.name, name, length * sizeof(OLECHAR)) == 0) {
                *id = entry.id;
                return true;
            }
        }
        return false;
    }

    // IDispatch's methods for the interface, answered from the type information.
    static HRESULT GetTypeInfoCount(UINT* pctinfo) {
        if (pctinfo == nullptr) {
            return E_POINTER;
        }
        *pctinfo = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) {
        if (iTInfo != 0) {
            return DISP_E_BADINDEX;
        }
        if (ppTInfo == nullptr) {
            return E_POINTER;
        }
        *ppTInfo = nullptr;
        const HRESULT hr = Load(lcid);
        if (FAILED(hr)) {
            return hr;
        }
        *ppTInfo = TypeInfo();
        (*ppTInfo)->AddRef();
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) {
        const HRESULT hr = Load(lcid);
        if (FAILED(hr)) {
            return hr;
        }
        if (cNames == 1 && rgszNames != nullptr && rgDispId != nullptr &&
            Find(rgszNames[0], rgDispId)) {
            return S_OK;
        }
        return TypeInfo()->GetIDsOfNames(rgszNames, cNames, rgDispId);
    }
    // Invokes a member on `object`, the interface's face of the object.
    HRESULT Invoke(void* object, DISPID dispIdMember, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) {
        const HRESULT hr = Load(lcid);
        if (FAILED(hr)) {
            return hr;
        }
        return TypeInfo()->Invoke(object, dispIdMember, wFlags, pDispParams, pVarResult, pExcepInfo,
                                  puArgErr);
    }

private:
    struct Entry {
        BSTR name;
        UINT length;
        DISPID id;
    };

    explicit CTypeInfoCache(const GUID& iid) : m_iid(iid) {}

    // One entry per function; one whose description or name cannot be read stays empty.
    HRESULT FillNames(ITypeInfo* info) {
        TYPEATTR* attr = nullptr;
        HRESULT hr = info->GetTypeAttr(&attr);
        if (FAILED(hr)) {
            return hr;
        }
        const UINT count = attr->cFuncs;
        Entry* names = new (std::nothrow) Entry[count == 0 ? 1 : count]();
        if (names == nullptr) {
            info->ReleaseTypeAttr(attr);
            return E_OUTOFMEMORY;
        }
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* desc = nullptr;
            if (FAILED(info->GetFuncDesc(i, &desc))) {
                continue;
            }
            BSTR name = nullptr;
            if (SUCCEEDED(info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr)) &&
                name != nullptr) {
                names[i] = {name, SysStringLen(name), desc->memid};
            }
            info->ReleaseFuncDesc(desc);
        }
        info->ReleaseTypeAttr(attr);
        m_names = names;
        m_nameCount = count;
        return S_OK;
    }

    const GUID m_iid;
    CLock m_lock;
    ITypeInfo* m_typeInfo = nullptr; // ITypeInfo2 when it offers that
    Entry* m_names = nullptr;
    UINT m_nameCount = 0;
};

// The dispatch implementation of IZRMFMkvSink; the derived class supplies IUnknown and
// CreateMKVSink.
class CZRMFMkvSinkDispatch : public IZRMFMkvSink {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        return CTypeInfoCache::GetTypeInfoCount(pctinfo);
    }

    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        return CTypeInfoCache::Instance().GetTypeInfo(iTInfo, lcid, ppTInfo);
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override {
        const HRESULT own =
            CTypeInfoCache::Instance().GetIDsOfNames(rgszNames, cNames, lcid, rgDispId);
        if (own != DISP_E_UNKNOWNNAME) {
            return own;
        }
        // A script holds only this IDispatch: the names of the object's other automation
        // interface are answered here too (its DISPIDs are its own, from 101).
        CTypeInfoCache& segment = CTypeInfoCache::Segment();
        if (FAILED(segment.Load(lcid))) {
            return own;
        }
        const HRESULT other = segment.GetIDsOfNames(rgszNames, cNames, lcid, rgDispId);
        return other == DISP_E_UNKNOWNNAME ? own : other;
    }

    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
        const HRESULT hr = CTypeInfoCache::Instance().Load(lcid);
        if (FAILED(hr)) {
            return hr;
        }
        if (dispIdMember >= FIRST_SEGMENT_DISPID) {
            // A method of the other interface, on that face of the object.
            IZRMFMkvSegment* segment = nullptr;
            CTypeInfoCache& other = CTypeInfoCache::Segment();
            HRESULT result = other.Load(lcid);
            if (SUCCEEDED(result)) {
                result = QueryInterface(IID_IZRMFMkvSegment, reinterpret_cast<void**>(&segment));
            }
            if (FAILED(result)) {
                return DISP_E_MEMBERNOTFOUND;
            }
            result = other.Invoke(segment, dispIdMember, lcid, wFlags, pDispParams, pVarResult,
                                  pExcepInfo, puArgErr);
            segment->Release();
            return result;
        }
        return CTypeInfoCache::Instance().Invoke(static_cast<IZRMFMkvSink*>(this), dispIdMember,
                                                 lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                                 puArgErr);
    }

    // The DISPIDs of IZRMFMkvSegment start here, clear of this interface's own.
    static constexpr DISPID FIRST_SEGMENT_DISPID = 101;

protected:
    CZRMFMkvSinkDispatch() = default;
    ~CZRMFMkvSinkDispatch() = default;
};

// The dispatch implementation of IZRMFMkvSegment; the derived class supplies IUnknown and the
// methods.
class CZRMFMkvSegmentDispatch : public IZRMFMkvSegment {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {
        return CTypeInfoCache::GetTypeInfoCount(pctinfo);
    }

    STDMETHODIMP GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override {
        return CTypeInfoCache::Segment().GetTypeInfo(iTInfo, lcid, ppTInfo);
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                               DISPID* rgDispId) override {
        return CTypeInfoCache::Segment().GetIDsOfNames(rgszNames, cNames, lcid, rgDispId);
    }

    STDMETHODIMP Invoke(DISPID dispIdMember, REFIID, LCID lcid, WORD wFlags,
                        DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                        UINT* puArgErr) override {
        return CTypeInfoCache::Segment().Invoke(static_cast<IZRMFMkvSegment*>(this), dispIdMember,
                                                lcid, wFlags, pDispParams, pVarResult, pExcepInfo,
                                                puArgErr);
    }

protected:
    CZRMFMkvSegmentDispatch() = default;
    ~CZRMFMkvSegmentDispatch() = default;
};
