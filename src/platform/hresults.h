// Result codes the system uses. On Linux they are defined from the table; on Windows the
// SDK defines them and the cross-build checks that the table agrees with it.
#pragma once

// ZR_HRESULT(name, published value)
#define ZR_HRESULT_TABLE(ZR_HRESULT)                                                               \
    ZR_HRESULT(S_OK, 0x00000000)                                                                   \
    ZR_HRESULT(S_FALSE, 0x00000001)                                                                \
    ZR_HRESULT(E_NOTIMPL, 0x80004001)                                                              \
    ZR_HRESULT(E_NOINTERFACE, 0x80004002)                                                          \
    ZR_HRESULT(E_POINTER, 0x80004003)                                                              \
    ZR_HRESULT(E_ABORT, 0x80004004)                                                                \
    ZR_HRESULT(E_FAIL, 0x80004005)                                                                 \
    ZR_HRESULT(E_PENDING, 0x8000000A)                                                              \
    ZR_HRESULT(E_UNEXPECTED, 0x8000FFFF)                                                           \
    ZR_HRESULT(E_ACCESSDENIED, 0x80070005)                                                         \
    ZR_HRESULT(E_HANDLE, 0x80070006)                                                               \
    ZR_HRESULT(E_OUTOFMEMORY, 0x8007000E)                                                          \
    ZR_HRESULT(E_INVALIDARG, 0x80070057)                                                           \
    ZR_HRESULT(E_NOT_SUFFICIENT_BUFFER, 0x8007007A)                                                \
    ZR_HRESULT(STG_E_INVALIDFUNCTION, 0x80030001)                                                  \
    ZR_HRESULT(STG_E_MEDIUMFULL, 0x80030070)                                                       \
    ZR_HRESULT(CLASS_E_NOAGGREGATION, 0x80040110)                                                  \
    ZR_HRESULT(CLASS_E_CLASSNOTAVAILABLE, 0x80040111)                                              \
    ZR_HRESULT(REGDB_E_CLASSNOTREG, 0x80040154)                                                    \
    ZR_HRESULT(DISP_E_UNKNOWNINTERFACE, 0x80020001)                                                \
    ZR_HRESULT(DISP_E_MEMBERNOTFOUND, 0x80020003)                                                  \
    ZR_HRESULT(DISP_E_UNKNOWNNAME, 0x80020006)                                                     \
    ZR_HRESULT(DISP_E_BADINDEX, 0x8002000B)                                                        \
    ZR_HRESULT(DISP_E_BADVARTYPE, 0x80020008)                                                      \
    ZR_HRESULT(DISP_E_PARAMNOTFOUND, 0x80020004)                                                   \
    ZR_HRESULT(DISP_E_TYPEMISMATCH, 0x80020005)                                                    \
    ZR_HRESULT(DISP_E_NONAMEDARGS, 0x80020007)                                                     \
    ZR_HRESULT(DISP_E_EXCEPTION, 0x80020009)                                                       \
    ZR_HRESULT(DISP_E_BADPARAMCOUNT, 0x8002000E)                                                   \
    ZR_HRESULT(DISP_E_ARRAYISLOCKED, 0x8002000D)                                                   \
    ZR_HRESULT(TYPE_E_REGISTRYACCESS, 0x8002801C)                                                  \
    ZR_HRESULT(TYPE_E_LIBNOTREGISTERED, 0x8002801D)                                                \
    ZR_HRESULT(TYPE_E_ELEMENTNOTFOUND, 0x8002802B)                                                 \
    ZR_HRESULT(TYPE_E_CANTLOADLIBRARY, 0x80029C4A)                                                 \
    ZR_HRESULT(CO_E_CLASSSTRING, 0x800401F3)                                                       \
    ZR_HRESULT(VFW_E_INVALID_MEDIA_TYPE, 0x80040248)                                               \
    ZR_HRESULT(VFW_E_TYPE_NOT_ACCEPTED, 0x8004022A)                                                \
    ZR_HRESULT(MF_E_INVALIDREQUEST, 0xC00D36B2)                                                    \
    ZR_HRESULT(MF_E_INVALIDSTREAMNUMBER, 0xC00D36B3)                                               \
    ZR_HRESULT(MF_E_INVALIDMEDIATYPE, 0xC00D36B4)                                                  \
    ZR_HRESULT(MF_E_NOTACCEPTING, 0xC00D36B5)                                                      \
    ZR_HRESULT(MF_E_NOT_INITIALIZED, 0xC00D36B6)                                                   \
    ZR_HRESULT(MF_E_UNSUPPORTED_REPRESENTATION, 0xC00D36B7)                                        \
    ZR_HRESULT(MF_E_NO_MORE_TYPES, 0xC00D36B9)                                                     \
    ZR_HRESULT(MF_E_INVALIDTYPE, 0xC00D36BD)                                                       \
    ZR_HRESULT(MF_E_INVALIDINDEX, 0xC00D36BF)                                                      \
    ZR_HRESULT(MF_E_ATTRIBUTENOTFOUND, 0xC00D36E6)                                                 \
    ZR_HRESULT(MF_E_NO_SAMPLE_TIMESTAMP, 0xC00D36C8)                                               \
    ZR_HRESULT(MF_E_NO_SAMPLE_DURATION, 0xC00D36C9)                                                \
    ZR_HRESULT(MF_E_INVALID_STREAM_DATA, 0xC00D36CB)                                               \
    ZR_HRESULT(MF_E_BUFFERTOOSMALL, 0xC00D36B1)                                                    \
    ZR_HRESULT(MF_E_NO_EVENTS_AVAILABLE, 0xC00D3E80)                                               \
    ZR_HRESULT(MF_E_MULTIPLE_BEGIN, 0xC00D36D9)                                                    \
    ZR_HRESULT(MF_S_MULTIPLE_BEGIN, 0x000D36D8)                                                    \
    ZR_HRESULT(MF_E_SHUTDOWN, 0xC00D3E85)                                                          \
    ZR_HRESULT(MF_E_NO_CLOCK, 0xC00D36D7)                                                          \
    ZR_HRESULT(MF_E_STREAMSINK_REMOVED, 0xC00D4A38)                                                \
    ZR_HRESULT(MF_E_STREAMSINKS_FIXED, 0xC00D4A3B)                                                 \
    ZR_HRESULT(MF_E_STREAMSINK_EXISTS, 0xC00D4A3C)                                                 \
    ZR_HRESULT(MF_E_MULTIPLE_SUBSCRIBERS, 0xC00D36DA)                                              \
    ZR_HRESULT(MF_E_CLOCK_NO_TIME_SOURCE, 0xC00D9C41)                                              \
    ZR_HRESULT(MF_E_CLOCK_STATE_ALREADY_SET, 0xC00D9C42)

#ifndef _WIN32
// Turns one row into a typed constant. The pasted `u` keeps the literal unsigned, so a row must
// give a bare number without a suffix. The cast then makes codes with the top bit set negative,
// which is what FAILED tests: E_FAIL, 0x80004005, becomes -2147467259, while S_FALSE stays 1 and
// MF_S_MULTIPLE_BEGIN stays positive, so both count as success. A constexpr at namespace scope has
// internal linkage, so many source files can include this header without clashing at link time.
// HRESULT must be declared before this point, since the header includes nothing itself.
#define ZR_DEFINE_HRESULT(name, value) constexpr HRESULT name = static_cast<HRESULT>(value##u);
// Hands the macro above to the table, which applies it to each row; the row for E_PENDING becomes
// `constexpr HRESULT E_PENDING = static_cast<HRESULT>(0x8000000Au);`. The semicolon comes from the
// macro, so none follows here. A new code needs only a new row, with a backslash on every row but
// the last. The order of rows does not matter, and two names may share a value, but the same name
// twice fails to compile as a redefinition. The helper is undefined right after use, while the
// table stays defined so that other code can expand it with a macro of its own.
ZR_HRESULT_TABLE(ZR_DEFINE_HRESULT)
#undef ZR_DEFINE_HRESULT
#endif
