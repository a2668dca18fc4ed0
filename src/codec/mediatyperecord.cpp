/*
 * Gives each record its own format block and its own reference on pUnk, so copies can be freed
 * independently; a target must be initialised or filled before it is assigned or freed, because
 * both release whatever its pointers hold.
 */
#include "codec/mediatyperecord.h"

#include <cstring>

void MediaTypeInit(AM_MEDIA_TYPE* type) {
    std::memset(type, 0, sizeof(AM_MEDIA_TYPE));
    type->bFixedSizeSamples = TRUE;
    type->lSampleSize = 1;
}

HRESULT MediaTypeCopy(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (target == nullptr || source == nullptr) {
        return E_POINTER;
    }
    *target = *source;
    if (target->pUnk != nullptr) {
        target->pUnk->AddRef();
    }
    // The struct assignment left both records pointing at one block. Clearing the pointer keeps
    // the early returns from leaving the source's block in the copy, where a later free would
    // release it.
    target->pbFormat = nullptr;
    if (source->cbFormat == 0 || source->pbFormat == nullptr) {
        // No block to copy: a size without a block would promise bytes that are not there.
        target->cbFormat = 0;
        return S_OK;
    }
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (target->pbFormat == nullptr) {
        // The copy keeps its pUnk reference even on this failure, so it still needs MediaTypeFree.
        target->cbFormat = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
    return S_OK;
}

HRESULT MediaTypeAssign(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
    if (target == nullptr || source == nullptr) {
        return E_POINTER;
    }
    // Without this test, the block would be freed before it could be copied.
    if (target == source) {
        return S_OK;
    }
    MediaTypeFree(target);
    return MediaTypeCopy(target, source);
}

void MediaTypeFree(AM_MEDIA_TYPE* type) {
    if (type->pbFormat != nullptr) {
        CoTaskMemFree(type->pbFormat);
        type->pbFormat = nullptr;
    }
    type->cbFormat = 0;
    if (type->pUnk != nullptr) {
        type->pUnk->Release();
        type->pUnk = nullptr;
    }
}
