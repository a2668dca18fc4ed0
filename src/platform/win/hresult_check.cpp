// Compile-time proof that our table of result codes carries the SDK's published values.
#include "platform/platform.h"

#define ZR_CHECK_HRESULT(name, value)                                                              \
    static_assert(name == static_cast<HRESULT>(value##u), #name " differs from the SDK");
ZR_HRESULT_TABLE(ZR_CHECK_HRESULT)
#undef ZR_CHECK_HRESULT
