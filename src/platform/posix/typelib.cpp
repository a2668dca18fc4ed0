// The type library service on Linux. A module's library description is text in its ELF
// section ".rsrc_typelib", one item per line, fields separated by '|':
//   library|{libid}|major|minor|lcid (hex)|name|help string
//   interface|{iid}|name|help string|type flags (hex)|slots inherited
//   method|memid|name|help string          (a method of the interface above)
//   param|in or out|type|name              (a parameter of that method)
//   coclass|{clsid}|name|help string|type flags (hex)|default interface name
// Methods return HRESULT and are called through the interface's table. A parameter's type is
// an interface of the library (passed as a pointer to it), or BSTR, LONG, ULONG, LONGLONG or
// SAFEARRAY(BYTE) passed by value; an "out" parameter receives an interface pointer.
#include "platform/platform.h"
#include "platform/posix/elfsection.h"
#include "platform/posix/textconv.h"
#include "platform/unknownimpl.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ParamInfo {
    bool out = false;
    // VT_USERDEFINED for an interface pointer, else the value's type (VT_SAFEARRAY: of
    // VT_UI1).
    VARTYPE vt = VT_USERDEFINED;
    // Position in LibraryData::types. The same number is handed out as the HREFTYPE of the
    // parameter's interface.
    size_t interfaceIndex = 0;
    std::u16string name;
};

// The value types a parameter may have, by their names in the description.
VARTYPE ValueType(const std::string& name) {
    if (name == "BSTR") {
        return VT_BSTR;
    }
    if (name == "LONG") {
        return VT_I4;
    }
    if (name == "ULONG") {
        return VT_UI4;
    }
    if (name == "LONGLONG") {
        return VT_I8;
    }
    if (name == "SAFEARRAY(BYTE)") {
        return VT_SAFEARRAY;
    }
    return VT_EMPTY;
}

struct MethodInfo {
    MEMBERID memid = 0;
    std::u16string name;
    std::u16string help;
    // Kept in declaration order, first parameter first; Invoke receives its arguments the other
    // way round.
    std::vector<ParamInfo> params;
};

struct TypeInfoData {
    TYPEKIND kind = TKIND_DISPATCH;
    GUID guid{};
    std::u16string name;
    std::u16string help;
    WORD flags = 0;
    // Slots of the interface's table that come before its own methods, for example 3 after
    // IUnknown or 7 after IDispatch.
    WORD inheritedSlots = 0;
    // The order is part of the contract: a method's position here, added to inheritedSlots, is its
    // slot in the object's table.
    std::vector<MethodInfo> methods;
    size_t defaultInterface = 0; // a coclass's interface
};

struct LibraryData {
    GUID guid{};
    WORD major = 0;
    WORD minor = 0;
    LCID lcid = 0;
    std::u16string name;
    std::u16string help;
    std::vector<TypeInfoData> types;
};

// Sizes the fixed arrays of FuncBlock and Invoke. ParseLibrary refuses a method with more
// parameters, so those arrays are indexed without further checks.
constexpr size_t kMaxParams = 8;

// An empty field between separators is kept, but one after the last separator is not: "a||b" gives
// three fields and "a|" gives one. The field counts in ParseLibrary depend on this.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '|')) {
        fields.push_back(field);
    }
    return fields;
}

bool ParseGuid(const std::string& text, GUID* guid) {
    const std::u16string wide = zrplatform::Utf8ToUtf16(text);
    return SUCCEEDED(CLSIDFromString(wide.c_str(), guid));
}

bool ParseNumber(const std::string& text, int base, unsigned long* value) {
    // strtoul would turn empty text into 0 and leave the end pointer at the terminator, which the
    // check below would accept.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, base);
    // The whole text must be consumed, so "12x" fails although strtoul reads 12 from it.
    return end != nullptr && *end == 0;
}

// Sees only the types parsed so far, and compares names exactly, with case. Parameters and
// coclasses must therefore come after the interfaces they name.
long FindType(const LibraryData& library, const std::string& name) {
    const std::u16string wide = zrplatform::Utf8ToUtf16(name);
    for (size_t i = 0; i < library.types.size(); ++i) {
        if (library.types[i].name == wide) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

bool ParseLibrary(const std::string& text, LibraryData* library) {
    std::istringstream in(text);
    std::string line;
    bool haveLibrary = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == 0) {
            continue;
        }
        const std::vector<std::string> f = Fields(line);
        unsigned long a = 0;
        unsigned long b = 0;
        unsigned long c = 0;
        if (f[0] == "library" && f.size() == 7 && ParseGuid(f[1], &library->guid) &&
            ParseNumber(f[2], 10, &a) && ParseNumber(f[3], 10, &b) && ParseNumber(f[4], 16, &c)) {
            library->major = static_cast<WORD>(a);
            library->minor = static_cast<WORD>(b);
            library->lcid = static_cast<LCID>(c);
            library->name = zrplatform::Utf8ToUtf16(f[5]);
            library->help = zrplatform::Utf8ToUtf16(f[6]);
            haveLibrary = true;
        } else if (f[0] == "interface" && f.size() == 6) {
            TypeInfoData type;
            if (!ParseGuid(f[1], &type.guid) || !ParseNumber(f[4], 16, &a) ||
                !ParseNumber(f[5], 10, &b)) {
                return false;
            }
            type.kind = (a & TYPEFLAG_FDUAL) != 0 ? TKIND_DISPATCH : TKIND_INTERFACE;
            type.name = zrplatform::Utf8ToUtf16(f[2]);
            type.help = zrplatform::Utf8ToUtf16(f[3]);
            type.flags = static_cast<WORD>(a);
            type.inheritedSlots = static_cast<WORD>(b);
            library->types.push_back(type);
        } else if (f[0] == "method" && f.size() == 4 && !library->types.empty() &&
                   library->types.back().kind != TKIND_COCLASS && ParseNumber(f[1], 10, &a)) {
            MethodInfo method;
            method.memid = static_cast<MEMBERID>(a);
            method.name = zrplatform::Utf8ToUtf16(f[2]);
            method.help = zrplatform::Utf8ToUtf16(f[3]);
            library->types.back().methods.push_back(method);
        } else if (f[0] == "param" && f.size() == 4 && !library->types.empty() &&
                   !library->types.back().methods.empty() && (f[1] == "in" || f[1] == "out")) {
            MethodInfo& method = library->types.back().methods.back();
            const bool out = f[1] == "out";
            const VARTYPE vt = ValueType(f[2]);
            const long target = vt == VT_EMPTY ? FindType(*library, f[2]) : 0;
            if (target < 0 || method.params.size() == kMaxParams || (out && vt != VT_EMPTY)) {
                return false;
            }
            method.params.push_back({out,
                                     vt == VT_EMPTY ? static_cast<VARTYPE>(VT_USERDEFINED) : vt,
                                     static_cast<size_t>(target), zrplatform::Utf8ToUtf16(f[3])});
        } else if (f[0] == "coclass" && f.size() == 6 && ParseNumber(f[4], 16, &a)) {
            TypeInfoData type;
            type.kind = TKIND_COCLASS;
            const long target = FindType(*library, f[5]);
            if (!ParseGuid(f[1], &type.guid) || target < 0) {
                return false;
            }
            type.name = zrplatform::Utf8ToUtf16(f[2]);
            type.help = zrplatform::Utf8ToUtf16(f[3]);
            type.flags = static_cast<WORD>(a);
            type.defaultInterface = static_cast<size_t>(target);
            library->types.push_back(type);
        } else {
            return false;
        }
        (void)c;
    }
    return haveLibrary;
}

// The length is passed on, so empty text becomes a BSTR of length zero. The receiver frees it with
// SysFreeString.
BSTR AllocBstr(const std::u16string& text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Compares a counted name with zero-terminated text, ignoring ASCII case only. Both must end
// together: "Add" does not match "AddRef" in either direction.
bool SameNameNoCase(const std::u16string& name, const OLECHAR* text) {
    size_t i = 0;
    for (; i < name.size(); ++i) {
        OLECHAR a = name[i];
        OLECHAR b = text[i];
        if (b == 0) {
            return false;
        }
        a = (a >= 'A' && a <= 'Z') ? static_cast<OLECHAR>(a - 'A' + 'a') : a;
        b = (b >= 'A' && b <= 'Z') ? static_cast<OLECHAR>(b - 'A' + 'a') : b;
        if (a != b) {
            return false;
        }
    }
    return text[i] == 0;
}

// Goes by the pointer width of the running process. RegisterTypeLib takes its platform subkey from
// this through GetLibAttr, and LoadRegTypeLib looks there first.
SYSKIND ProcessSysKind() {
    return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32;
}

// The value of an argument as a parameter of type vt (VT_BSTR, VT_I4, VT_UI4, VT_I8 or
// VT_SAFEARRAY of bytes) in *value: integers of any size and whole doubles that fit, a BSTR, a
// byte array, each also by reference. DISP_E_TYPEMISMATCH for anything else.
HRESULT CoerceValue(const VARIANT& arg, VARTYPE vt, uint64_t* value) {
    const bool byref = (arg.vt & VT_BYREF) != 0;
    const VARTYPE type = static_cast<VARTYPE>(arg.vt & ~VT_BYREF);
    if (vt == VT_BSTR) {
        if (type != VT_BSTR) {
            return DISP_E_TYPEMISMATCH;
        }
        *value = reinterpret_cast<uintptr_t>(byref ? *arg.pbstrVal : arg.bstrVal);
        return S_OK;
    }
    if (vt == VT_SAFEARRAY) {
        if (type != (VT_ARRAY | VT_UI1)) {
            return DISP_E_TYPEMISMATCH;
        }
        *value = reinterpret_cast<uintptr_t>(byref ? *arg.pparray : arg.parray);
        return S_OK;
    }
    if (byref) {
        return DISP_E_TYPEMISMATCH;
    }
    // Every integer as a 64-bit value, with whether it is negative.
    int64_t number = 0;
    bool unsignedLarge = false; // a VT_UI8 beyond the signed range
    switch (arg.vt) {
    case VT_UI1:
        number = arg.bVal;
        break;
    case VT_I2:
        number = arg.iVal;
        break;
    case VT_UI2:
        number = arg.uiVal;
        break;
    case VT_I4:
    case VT_INT:
        number = arg.lVal;
        break;
    case VT_UI4:
    case VT_UINT:
        number = arg.ulVal;
        break;
    case VT_I8:
        number = arg.llVal;
        break;
    case VT_UI8:
        unsignedLarge = arg.ullVal > static_cast<ULONGLONG>(INT64_MAX);
        number = static_cast<int64_t>(arg.ullVal);
        break;
    case VT_R8:
        if (!(arg.dblVal >= -9223372036854775808.0 && arg.dblVal < 9223372036854775808.0) ||
            static_cast<double>(static_cast<int64_t>(arg.dblVal)) != arg.dblVal) {
            return DISP_E_TYPEMISMATCH;
        }
        number = static_cast<int64_t>(arg.dblVal);
        break;
    default:
        return DISP_E_TYPEMISMATCH;
    }
    if (unsignedLarge) {
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_I4 && (number < INT32_MIN || number > INT32_MAX)) {
        return DISP_E_TYPEMISMATCH;
    }
    if (vt == VT_UI4 && (number < 0 || number > static_cast<int64_t>(UINT32_MAX))) {
        return DISP_E_TYPEMISMATCH;
    }
    *value = static_cast<uint64_t>(number);
    return S_OK;
}

class CTypeLib;

// A view of one type: it holds the library and an index and copies no data. Each request to the
// library makes a new object, so two pointers to the same type can differ.
class CTypeInfo : public CUnknownImpl<ITypeInfo, IID_ITypeInfo> {
public:
    CTypeInfo(CTypeLib* library, size_t index);

    STDMETHODIMP GetTypeAttr(TYPEATTR** ppTypeAttr) override;
    STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    STDMETHODIMP GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) override;
    // The description format has no variables, so no index can be found.
    STDMETHODIMP GetVarDesc(UINT, VARDESC**) override { return TYPE_E_ELEMENTNOTFOUND; }
    STDMETHODIMP GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames,
                          UINT* pcNames) override;
    STDMETHODIMP GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) override;
    STDMETHODIMP GetImplTypeFlags(UINT index, INT* pImplTypeFlags) override;
    STDMETHODIMP GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) override;
    STDMETHODIMP Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                        VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) override;
    STDMETHODIMP GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                  DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    STDMETHODIMP GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHODIMP GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) override;
    STDMETHODIMP AddressOfMember(MEMBERID, INVOKEKIND, PVOID*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateInstance(IUnknown*, REFIID, PVOID*) override { return E_NOTIMPL; }
    // Succeeds with a null string, meaning that there are no marshaling opcodes for the member.
    STDMETHODIMP GetMops(MEMBERID, BSTR* pBstrMops) override {
        if (pBstrMops != nullptr) {
            *pBstrMops = nullptr;
        }
        return S_OK;
    }
    STDMETHODIMP GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) override;
    STDMETHODIMP_(void) ReleaseTypeAttr(TYPEATTR* pTypeAttr) override { delete pTypeAttr; }
    STDMETHODIMP_(void) ReleaseFuncDesc(FUNCDESC* pFuncDesc) override;
    STDMETHODIMP_(void) ReleaseVarDesc(VARDESC*) override {}

private:
    // Private, so outside code can neither delete the object nor put it on the stack.
    ~CTypeInfo() override;
    const TypeInfoData& Data() const;
    const MethodInfo* FindMethod(MEMBERID memid) const;

    CTypeLib* m_library; // one reference held
    // Checked against the number of types by CTypeLib::GetTypeInfo, the one place that creates
    // these objects.
    size_t m_index;
};

// Owns the parsed description. None of its methods changes m_data, so pointers and references into
// it stay valid while the library lives, and readers need no lock.
class CTypeLib : public CUnknownImpl<ITypeLib, IID_ITypeLib> {
public:
    explicit CTypeLib(LibraryData data) : m_data(std::move(data)) {}
    const LibraryData& Data() const { return m_data; }

    STDMETHODIMP_(UINT) GetTypeInfoCount() override {
        return static_cast<UINT>(m_data.types.size());
    }
    STDMETHODIMP GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override {
        if (ppTInfo == nullptr) {
            return E_INVALIDARG;
        }
        *ppTInfo = nullptr;
        // This check also covers GetRefTypeInfo, which passes a reference number straight through
        // as the index.
        if (index >= m_data.types.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *ppTInfo = new (std::nothrow) CTypeInfo(this, index);
        return *ppTInfo != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetTypeInfoType(UINT index, TYPEKIND* pTKind) override {
        if (pTKind == nullptr) {
            return E_INVALIDARG;
        }
        if (index >= m_data.types.size()) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *pTKind = m_data.types[index].kind;
        return S_OK;
    }
    STDMETHODIMP GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override {
        if (ppTinfo == nullptr) {
            return E_INVALIDARG;
        }
        *ppTinfo = nullptr;
        // With duplicate GUIDs the first type in the description wins.
        for (size_t i = 0; i < m_data.types.size(); ++i) {
            if (m_data.types[i].guid == guid) {
                return GetTypeInfo(static_cast<UINT>(i), ppTinfo);
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The platform comes from the running process and not from the description. The block is freed
    // by ReleaseTLibAttr.
    STDMETHODIMP GetLibAttr(TLIBATTR** ppTLibAttr) override {
        if (ppTLibAttr == nullptr) {
            return E_INVALIDARG;
        }
        *ppTLibAttr = new (std::nothrow)
            TLIBATTR{m_data.guid, m_data.lcid, ProcessSysKind(), m_data.major, m_data.minor, 0};
        return *ppTLibAttr != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    STDMETHODIMP GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
    STDMETHODIMP GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                  DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override {
        // Index -1 stands for the library itself. The count is cast to a signed type because -1
        // would otherwise compare as a huge unsigned number.
        if (index >= static_cast<INT>(m_data.types.size()) || index < -1) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        const std::u16string& name = index < 0 ? m_data.name : m_data.types[index].name;
        const std::u16string& help = index < 0 ? m_data.help : m_data.types[index].help;
        if (pBstrName != nullptr) {
            *pBstrName = AllocBstr(name);
        }
        if (pBstrDocString != nullptr) {
            *pBstrDocString = AllocBstr(help);
        }
        if (pdwHelpContext != nullptr) {
            *pdwHelpContext = 0;
        }
        if (pBstrHelpFile != nullptr) {
            *pBstrHelpFile = nullptr;
        }
        return S_OK;
    }
    // Looks at the names of types and methods, not at parameter names. No match is still S_OK,
    // with FALSE in the result.
    STDMETHODIMP IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName) override {
        if (szNameBuf == nullptr || pfName == nullptr) {
            return E_INVALIDARG;
        }
        *pfName = FALSE;
        for (const TypeInfoData& type : m_data.types) {
            if (SameNameNoCase(type.name, szNameBuf)) {
                *pfName = TRUE;
            }
            for (const MethodInfo& method : type.methods) {
                if (SameNameNoCase(method.name, szNameBuf)) {
                    *pfName = TRUE;
                }
            }
        }
        return S_OK;
    }
    STDMETHODIMP FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP_(void) ReleaseTLibAttr(TLIBATTR* pTLibAttr) override { delete pTLibAttr; }

private:
    LibraryData m_data;
};

CTypeInfo::CTypeInfo(CTypeLib* library, size_t index) : m_library(library), m_index(index) {
    // Keeps the library, and with it the data that this object reads, alive even after the caller
    // has released the library.
    m_library->AddRef();
}

CTypeInfo::~CTypeInfo() {
    // This may be the last reference and destroy the library, so Data() must not be used from here
    // on.
    m_library->Release();
}

const TypeInfoData& CTypeInfo::Data() const {
    return m_library->Data().types[m_index];
}

// Returns a pointer into the methods vector and not a copy, since Invoke computes the slot from
// the element's position. The first of two equal ids wins.
const MethodInfo* CTypeInfo::FindMethod(MEMBERID memid) const {
    for (const MethodInfo& method : Data().methods) {
        if (method.memid == memid) {
            return &method;
        }
    }
    return nullptr;
}

STDMETHODIMP CTypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (ppTypeAttr == nullptr) {
        return E_INVALIDARG;
    }
    const TypeInfoData& data = Data();
    // Value initialization zeroes the block, so the fields not set below read as zero.
    auto* attr = new (std::nothrow) TYPEATTR{};
    if (attr == nullptr) {
        return E_OUTOFMEMORY;
    }
    attr->guid = data.guid;
    attr->lcid = m_library->Data().lcid;
    attr->memidConstructor = MEMBERID_NIL;
    attr->memidDestructor = MEMBERID_NIL;
    attr->typekind = data.kind;
    attr->cFuncs = static_cast<WORD>(data.methods.size());
    attr->cImplTypes = data.kind == TKIND_COCLASS || data.inheritedSlots > 0 ? 1 : 0;
    // The size in bytes of the whole table, inherited part included: 7 inherited slots and 2
    // methods give 9 * 8 = 72 with 8-byte pointers.
    attr->cbSizeVft =
        data.kind == TKIND_COCLASS
            ? 0
            : static_cast<WORD>((data.inheritedSlots + data.methods.size()) * sizeof(void*));
    attr->cbSizeInstance = sizeof(void*);
    attr->cbAlignment = sizeof(void*);
    attr->wTypeFlags = data.flags;
    attr->wMajorVerNum = m_library->Data().major;
    attr->wMinorVerNum = m_library->Data().minor;
    *ppTypeAttr = attr;
    return S_OK;
}

// A FUNCDESC with its parameter descriptions and the pointer chains of their types, in one
// block that ReleaseFuncDesc frees.
struct FuncBlock {
    // Has to stay the first member: callers get its address, and ReleaseFuncDesc casts that back
    // to the whole block.
    FUNCDESC desc;
    ELEMDESC params[kMaxParams];
    // Two entries per parameter: 2 * i describes the interface, and 2 * i + 1 the extra pointer
    // level that an out parameter needs.
    TYPEDESC pointees[2 * kMaxParams];
};

STDMETHODIMP CTypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (ppFuncDesc == nullptr) {
        return E_INVALIDARG;
    }
    const TypeInfoData& data = Data();
    if (index >= data.methods.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    const MethodInfo& method = data.methods[index];
    auto* block = new (std::nothrow) FuncBlock{};
    if (block == nullptr) {
        return E_OUTOFMEMORY;
    }
    FUNCDESC& desc = block->desc;
    desc.memid = method.memid;
    desc.lprgelemdescParam = block->params;
    desc.funckind = data.kind == TKIND_DISPATCH ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
    desc.invkind = INVOKE_FUNC;
    desc.callconv = CC_STDCALL;
    desc.cParams = static_cast<SHORT>(method.params.size());
    desc.oVft = static_cast<SHORT>((data.inheritedSlots + index) * sizeof(void*));
    desc.elemdescFunc.tdesc.vt = VT_HRESULT;
    for (size_t i = 0; i < method.params.size(); ++i) {
        ELEMDESC& value = block->params[i];
        if (method.params[i].vt != VT_USERDEFINED) {
            value.paramdesc.wParamFlags = PARAMFLAG_FIN;
            value.tdesc.vt = method.params[i].vt;
            if (method.params[i].vt == VT_SAFEARRAY) {
                block->pointees[2 * i].vt = VT_UI1;
                value.tdesc.lptdesc = &block->pointees[2 * i];
            }
            continue;
        }
        // An interface pointer is VT_PTR to the interface; an out one a pointer to that.
        TYPEDESC* target = &block->pointees[2 * i];
        target->vt = VT_USERDEFINED;
        target->hreftype = static_cast<HREFTYPE>(method.params[i].interfaceIndex);
        ELEMDESC& param = block->params[i];
        param.paramdesc.wParamFlags = method.params[i].out ? PARAMFLAG_FOUT : PARAMFLAG_FIN;
        if (method.params[i].out) {
            TYPEDESC* middle = &block->pointees[2 * i + 1];
            middle->vt = VT_PTR;
            middle->lptdesc = target;
            target = middle;
        }
        param.tdesc.vt = VT_PTR;
        param.tdesc.lptdesc = target;
    }
    *ppFuncDesc = &block->desc;
    return S_OK;
}

STDMETHODIMP_(void) CTypeInfo::ReleaseFuncDesc(FUNCDESC* pFuncDesc) {
    // Frees the parameter arrays along with the description, so pointers taken from it end here.
    // It accepts only what GetFuncDesc handed out.
    delete reinterpret_cast<FuncBlock*>(pFuncDesc);
}

STDMETHODIMP CTypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    if (rgBstrNames == nullptr || pcNames == nullptr) {
        return E_INVALIDARG;
    }
    const MethodInfo* method = FindMethod(memid);
    if (method == nullptr) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    UINT count = 0;
    // The method's name comes first and its parameters follow until the array is full. Room for 2
    // with a method of three parameters gives the method and its first parameter, and a count of
    // 2.
    if (count < cMaxNames) {
        rgBstrNames[count++] = AllocBstr(method->name);
    }
    for (size_t i = 0; i < method->params.size() && count < cMaxNames; ++i) {
        rgBstrNames[count++] = AllocBstr(method->params[i].name);
    }
    *pcNames = count;
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (pRefType == nullptr) {
        return E_INVALIDARG;
    }
    const TypeInfoData& data = Data();
    // Only a coclass answers here, and it has exactly one interface, its default one.
    if (data.kind != TKIND_COCLASS || index != 0) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pRefType = static_cast<HREFTYPE>(data.defaultInterface);
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (pImplTypeFlags == nullptr) {
        return E_INVALIDARG;
    }
    if (Data().kind != TKIND_COCLASS || index != 0) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pImplTypeFlags = 1; // IMPLTYPEFLAG_FDEFAULT
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    if (ppTInfo == nullptr) {
        return E_INVALIDARG;
    }
    return m_library->GetTypeInfo(hRefType, ppTInfo);
}

STDMETHODIMP CTypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (rgszNames == nullptr || pMemId == nullptr || cNames == 0) {
        return E_INVALIDARG;
    }
    // Clearing all ids first means that names left unresolved by an early exit read as
    // MEMBERID_NIL.
    for (UINT i = 0; i < cNames; ++i) {
        pMemId[i] = MEMBERID_NIL;
    }
    for (const MethodInfo& method : Data().methods) {
        // The first name selects the method; type names are not considered.
        if (rgszNames[0] == nullptr || !SameNameNoCase(method.name, rgszNames[0])) {
            continue;
        }
        pMemId[0] = method.memid;
        HRESULT hr = S_OK;
        // The names after the first are parameter names; their ids are their positions.
        for (UINT i = 1; i < cNames; ++i) {
            // Unknown until a parameter matches. For a method with parameters a and b, the names
            // {"Add", "b"} give its memid and 1; the first unknown name ends the search, but the
            // ids found before it stay.
            hr = DISP_E_UNKNOWNNAME;
            for (size_t p = 0; p < method.params.size(); ++p) {
                if (rgszNames[i] != nullptr &&
                    SameNameNoCase(method.params[p].name, rgszNames[i])) {
                    pMemId[i] = static_cast<MEMBERID>(p);
                    hr = S_OK;
                    break;
                }
            }
            if (FAILED(hr)) {
                break;
            }
        }
        return hr;
    }
    return DISP_E_UNKNOWNNAME;
}

STDMETHODIMP CTypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags,
                               DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                               UINT* puArgErr) {
    if (pvInstance == nullptr || pDispParams == nullptr) {
        return E_INVALIDARG;
    }
    const TypeInfoData& data = Data();
    const MethodInfo* method = FindMethod(memid);
    if (method == nullptr || (wFlags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (pDispParams->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (pDispParams->cArgs != method->params.size() ||
        (pDispParams->cArgs > 0 && pDispParams->rgvarg == nullptr)) {
        return DISP_E_BADPARAMCOUNT;
    }
    // Arguments arrive last one first. An in interface is asked for the parameter's own
    // interface (the caller may hand any face of the object); an out one receives into the
    // caller's variable; a value is taken as the parameter's type when it fits it, as the
    // automation coercion would. Each argument becomes one machine word, a LONGLONG two where
    // a word holds 32 bits, in the order the platform's calling convention takes them.
    constexpr size_t kMaxWords = 2 * kMaxParams;
    uintptr_t words[kMaxWords] = {};
    size_t wordCount = 0;
    IUnknown* held[kMaxParams] = {};
    HRESULT hr = S_OK;
    const size_t count = method->params.size();
    for (size_t i = 0; i < count && SUCCEEDED(hr); ++i) {
        const UINT position = static_cast<UINT>(count - 1 - i);
        const VARIANT& arg = pDispParams->rgvarg[position];
        const ParamInfo& param = method->params[i];
        if (param.vt != VT_USERDEFINED) {
            uint64_t value = 0;
            hr = CoerceValue(arg, param.vt, &value);
            if (SUCCEEDED(hr)) {
                words[wordCount++] = static_cast<uintptr_t>(value);
                if (param.vt == VT_I8 && sizeof(uintptr_t) < sizeof(uint64_t)) {
                    words[wordCount++] =
                        static_cast<uintptr_t>(value >> 32 >> (sizeof(uintptr_t) * 8 - 32));
                }
            }
        } else if (param.out) {
            if (arg.vt == (VT_BYREF | VT_UNKNOWN) || arg.vt == (VT_BYREF | VT_DISPATCH)) {
                words[wordCount++] = reinterpret_cast<uintptr_t>(arg.ppunkVal);
            } else {
                hr = DISP_E_TYPEMISMATCH;
            }
        } else if (arg.vt == VT_UNKNOWN || arg.vt == VT_DISPATCH) {
            void* pointer = nullptr;
            if (arg.punkVal != nullptr) {
                const GUID& iid = m_library->Data().types[param.interfaceIndex].guid;
                if (FAILED(arg.punkVal->QueryInterface(iid, &pointer))) {
                    hr = DISP_E_TYPEMISMATCH;
                }
                held[i] = static_cast<IUnknown*>(pointer);
            }
            words[wordCount++] = reinterpret_cast<uintptr_t>(pointer);
        } else {
            hr = DISP_E_TYPEMISMATCH;
        }
        if (FAILED(hr) && puArgErr != nullptr) {
            *puArgErr = position;
        }
    }
    if (SUCCEEDED(hr)) {
        // The method's slot in the object's table; members take the object first.
        void** table = *static_cast<void***>(pvInstance);
        void* slot = table[data.inheritedSlots + (method - data.methods.data())];
        using W = uintptr_t;
        using Fn = HRESULT(STDMETHODCALLTYPE*)(void*, W, W, W, W, W, W, W, W);
        static_assert(kMaxWords >= 8, "the call passes eight words");
        // Every parameter is of the integer class, so the callee reads its words where the
        // caller put them and ignores the words past its own; the callee leaves the stack to
        // the caller here (no stdcall on this platform).
        HRESULT result = E_NOTIMPL;
        if (wordCount <= 8) {
            result = reinterpret_cast<Fn>(slot)(pvInstance, words[0], words[1], words[2], words[3],
                                                words[4], words[5], words[6], words[7]);
        } else {
            hr = DISP_E_BADPARAMCOUNT;
        }
        if (SUCCEEDED(hr) && FAILED(result)) {
            // A failing HRESULT method reaches an automation caller as an exception.
            if (pExcepInfo != nullptr) {
                std::memset(pExcepInfo, 0, sizeof(*pExcepInfo));
                pExcepInfo->scode = result;
            }
            hr = DISP_E_EXCEPTION;
        }
        if (SUCCEEDED(hr) && pVarResult != nullptr) {
            VariantInit(pVarResult);
        }
    }
    for (IUnknown* unknown : held) {
        if (unknown != nullptr) {
            unknown->Release();
        }
    }
    return hr;
}

STDMETHODIMP CTypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                         DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const TypeInfoData& data = Data();
    const std::u16string* name = &data.name;
    const std::u16string* help = &data.help;
    // MEMBERID_NIL asks about the type itself; other ids must belong to one of its methods.
    if (memid != MEMBERID_NIL) {
        const MethodInfo* method = FindMethod(memid);
        if (method == nullptr) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        name = &method->name;
        help = &method->help;
    }
    if (pBstrName != nullptr) {
        *pBstrName = AllocBstr(*name);
    }
    if (pBstrDocString != nullptr) {
        *pBstrDocString = AllocBstr(*help);
    }
    if (pdwHelpContext != nullptr) {
        *pdwHelpContext = 0;
    }
    if (pBstrHelpFile != nullptr) {
        *pBstrHelpFile = nullptr;
    }
    return S_OK;
}

STDMETHODIMP CTypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib == nullptr) {
        return E_INVALIDARG;
    }
    // The caller receives a reference of its own, apart from the one that this object holds.
    m_library->AddRef();
    *ppTLib = m_library;
    if (pIndex != nullptr) {
        *pIndex = static_cast<UINT>(m_index);
    }
    return S_OK;
}

std::string GuidText(REFGUID guid) {
    // A GUID in braces takes 38 characters: 32 digits, 4 hyphens and 2 braces. The array has one
    // more for the terminator, which the conversion below leaves out.
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return zrplatform::Utf16ToUtf8(text, 38);
}

std::string VersionText(WORD major, WORD minor) {
    char text[16];
    // Both numbers are written in hexadecimal, as LoadRegTypeLib reads them: version 1.10 becomes
    // "1.a". The longest text, "ffff.ffff", fits the buffer.
    std::snprintf(text, sizeof(text), "%x.%x", major, minor);
    return text;
}

const char* SysKindName(SYSKIND syskind) {
    switch (syskind) {
    case SYS_WIN16:
        return "win16";
    case SYS_WIN32:
        return "win32";
    case SYS_MAC:
        return "mac";
    case SYS_WIN64:
        return "win64";
    }
    return "win32";
}

// RegCreateKeyExA also creates missing parent keys, so callers can write a deep path directly. A
// null name sets the key's default value.
LSTATUS SetText(const std::string& key, const char* name, const std::string& text) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        status =
            RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1));
        RegCloseKey(handle);
    }
    return status;
}

// Asks for the size first and then for the text. A key without a default value gives true and an
// empty string, because RegQueryValueA reports a lone terminator for it; a missing key gives
// false.
bool GetText(const std::string& key, std::string* text) {
    LONG size = 0;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &size) != ERROR_SUCCESS ||
        size <= 0) {
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(size));
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key.c_str(), buffer.data(), &size) != ERROR_SUCCESS) {
        return false;
    }
    text->assign(buffer.data());
    return true;
}

// Collects the names and closes the key before returning, so callers may delete subkeys while they
// go through the list. A key that does not exist looks the same as one without subkeys.
std::vector<std::string> SubkeyNames(const std::string& key) {
    std::vector<std::string> names;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return names;
    }
    char name[256];
    for (DWORD i = 0;; ++i) {
        // Reset on each turn, because the call replaces it with the length of the name just read.
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(handle, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        names.push_back(name);
    }
    RegCloseKey(handle);
    return names;
}

} // namespace

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    if (szFile == nullptr || pptlib == nullptr) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    const std::string path = zrplatform::Utf16ToUtf8(szFile);
    std::vector<BYTE> bytes;
    DWORD error = 0;
    if (!zrplatform::ReadElfSection(path.c_str(), ".rsrc_typelib", &bytes, &error)) {
        return TYPE_E_CANTLOADLIBRARY;
    }
    LibraryData data;
    // Parsing and creating the object both allocate; running out of memory becomes an HRESULT here
    // and does not leave as an exception.
    try {
        if (!ParseLibrary(std::string(bytes.begin(), bytes.end()), &data)) {
            return TYPE_E_CANTLOADLIBRARY;
        }
        *pptlib = new CTypeLib(std::move(data));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    if (ptlib == nullptr || szFullPath == nullptr) {
        return E_INVALIDARG;
    }
    TLIBATTR* attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) {
        return hr;
    }
    BSTR help = nullptr;
    // Index -1 asks for the library's own help string, which becomes the text of the version key.
    ptlib->GetDocumentation(-1, nullptr, &help, nullptr, nullptr);
    const std::string libid = GuidText(attr->guid);
    const std::string version =
        "TypeLib\\" + libid + "\\" + VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
    char lcid[16];
    // Written in hexadecimal without leading zeros, so 0x409 becomes "409". Unregistering and
    // loading build the same text to find the key.
    std::snprintf(lcid, sizeof(lcid), "%x", static_cast<unsigned>(attr->lcid));
    // The chain stops at the first write that fails; the keys written before it stay.
    bool ok =
        SetText(version, nullptr, zrplatform::Utf16ToUtf8(help, SysStringLen(help))) ==
            ERROR_SUCCESS &&
        SetText(version + "\\FLAGS", nullptr, "0") == ERROR_SUCCESS &&
        SetText(version + "\\HELPDIR", nullptr,
                szHelpDir != nullptr ? zrplatform::Utf16ToUtf8(szHelpDir) : "") == ERROR_SUCCESS &&
        SetText(version + "\\" + lcid + "\\" + SysKindName(attr->syskind), nullptr,
                zrplatform::Utf16ToUtf8(szFullPath)) == ERROR_SUCCESS;
    SysFreeString(help);
    // Automation interfaces are marshaled by the universal marshaler, which finds them
    // through their Interface keys.
    for (UINT i = 0; ok && i < ptlib->GetTypeInfoCount(); ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(ptlib->GetTypeInfo(i, &info))) {
            continue;
        }
        TYPEATTR* typeAttr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&typeAttr))) {
            // Interfaces that are neither dual nor marked for automation get no Interface key from
            // here.
            if ((typeAttr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION)) != 0 &&
                typeAttr->typekind != TKIND_COCLASS) {
                BSTR name = nullptr;
                info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
                // The TypeLib subkey written below records the owning library, which
                // UnRegisterTypeLib compares before it deletes the key.
                const std::string key = "Interface\\" + GuidText(typeAttr->guid);
                ok = SetText(key, nullptr, zrplatform::Utf16ToUtf8(name, SysStringLen(name))) ==
                         ERROR_SUCCESS &&
                     SetText(key + "\\ProxyStubClsid32", nullptr,
                             "{00020424-0000-0000-C000-000000000046}") == ERROR_SUCCESS &&
                     SetText(key + "\\TypeLib", nullptr, libid) == ERROR_SUCCESS &&
                     SetText(key + "\\TypeLib", "Version",
                             VersionText(attr->wMajorVerNum, attr->wMinorVerNum)) == ERROR_SUCCESS;
                SysFreeString(name);
            }
            // The attributes go back before the type object that made them is released.
            info->ReleaseTypeAttr(typeAttr);
        }
        info->Release();
    }
    ptlib->ReleaseTLibAttr(attr);
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
    const std::string libKey = "TypeLib\\" + GuidText(libID);
    const std::string versionKey = libKey + "\\" + VersionText(wVerMajor, wVerMinor);
    char lcidText[16];
    std::snprintf(lcidText, sizeof(lcidText), "%x", static_cast<unsigned>(lcid));
    const std::string localeKey = versionKey + "\\" + lcidText;
    const std::string sysKey = localeKey + "\\" + SysKindName(syskind);
    std::string path;
    // The path is read before its key is deleted, since the module's description is needed further
    // down to find the interfaces.
    if (!GetText(sysKey, &path)) {
        return TYPE_E_REGISTRYACCESS;
    }
    RegDeleteTreeA(HKEY_CLASSES_ROOT, sysKey.c_str());
    // Other platforms may still be registered under this locale, so its key goes only once it is
    // empty.
    if (SubkeyNames(localeKey).empty()) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, localeKey.c_str());
    }
    // The version stays while another locale of it is registered.
    for (const std::string& name : SubkeyNames(versionKey)) {
        // These two subkeys belong to the version as a whole. Any other name, such as "409", is a
        // locale still registered, and then the version and its interfaces stay.
        if (name != "FLAGS" && name != "HELPDIR") {
            return S_OK;
        }
    }
    // The interfaces that this library described are no longer registered with it.
    ITypeLib* library = nullptr;
    // If the module can no longer be read, the Interface keys are left alone, but the version key
    // is still removed.
    if (SUCCEEDED(LoadTypeLib(zrplatform::Utf8ToUtf16(path).c_str(), &library))) {
        for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
            ITypeInfo* info = nullptr;
            TYPEATTR* typeAttr = nullptr;
            if (FAILED(library->GetTypeInfo(i, &info))) {
                continue;
            }
            if (SUCCEEDED(info->GetTypeAttr(&typeAttr))) {
                const std::string key = "Interface\\" + GuidText(typeAttr->guid);
                std::string owner;
                // Another library may have registered the same interface since; its key is deleted
                // only while it still names this library. Both sides come from GuidText, so a
                // plain comparison is enough.
                if (GetText(key + "\\TypeLib", &owner) && owner == GuidText(libID)) {
                    RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
                }
                info->ReleaseTypeAttr(typeAttr);
            }
            info->Release();
        }
        library->Release();
    }
    RegDeleteTreeA(HKEY_CLASSES_ROOT, versionKey.c_str());
    // The library key goes with its last version.
    if (SubkeyNames(libKey).empty()) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, libKey.c_str());
    }
    return S_OK;
}

// Picks a version first, then a locale and platform within that version, and loads the module
// registered there.
HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                       ITypeLib** pptlib) {
    if (pptlib == nullptr) {
        return E_INVALIDARG;
    }
    *pptlib = nullptr;
    const std::string libKey = "TypeLib\\" + GuidText(rguid);
    std::string best;
    unsigned bestMinor = 0;
    for (const std::string& name : SubkeyNames(libKey)) {
        unsigned major = 0;
        unsigned minor = 0;
        char extra = 0;
        // The major version must be equal and the highest minor not below the requested one wins:
        // asked for 1.1, with 1.0, 1.2 and 1.a registered, it takes 1.a. The extra character
        // catches trailing text, so "1.0x" is skipped.
        if (std::sscanf(name.c_str(), "%x.%x%c", &major, &minor, &extra) != 2 ||
            major != wVerMajor || minor < wVerMinor || (!best.empty() && minor <= bestMinor)) {
            continue;
        }
        best = name;
        bestMinor = minor;
    }
    if (best.empty()) {
        return TYPE_E_LIBNOTREGISTERED;
    }
    // From the exact locale to its primary language to neutral: 0x409 is tried as "409", then "9",
    // then "0".
    const unsigned locales[] = {static_cast<unsigned>(lcid), static_cast<unsigned>(lcid & 0x3FF),
                                0};
    const SYSKIND kinds[] = {ProcessSysKind(), SYS_WIN32};
    for (unsigned locale : locales) {
        char lcidText[16];
        std::snprintf(lcidText, sizeof(lcidText), "%x", locale);
        // Both platforms are tried before the next locale, so a win32 entry for the exact locale
        // comes before a win64 entry for a more general one.
        for (SYSKIND kind : kinds) {
            std::string path;
            if (GetText(libKey + "\\" + best + "\\" + lcidText + "\\" + SysKindName(kind), &path)) {
                // The first registered path decides: if its module fails to load, that error is
                // returned and no further entry is tried.
                return LoadTypeLib(zrplatform::Utf8ToUtf16(path).c_str(), pptlib);
            }
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}
