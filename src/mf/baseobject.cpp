/*
 * Keeps one module-wide count that object lifetimes and server locks both change, by interlocked
 * operations.
 */
#include "mf/baseobject.h"

namespace MediaFoundationSamples {

volatile LONG BaseObject::s_objectCount = 0;

BaseObject::BaseObject() {
    InterlockedIncrement(&s_objectCount);
}

BaseObject::~BaseObject() {
    InterlockedDecrement(&s_objectCount);
}

LONG BaseObject::GetObjectCount() {
    // Swapping 0 for 0 changes nothing: this is an atomic read.
    return InterlockedCompareExchange(&s_objectCount, 0, 0);
}

void BaseObject::LockServer(BOOL lock) {
    if (lock) {
        InterlockedIncrement(&s_objectCount);
    } else {
        InterlockedDecrement(&s_objectCount);
    }
}

} // namespace MediaFoundationSamples
