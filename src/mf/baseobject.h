// The live-object count of the module: every media sink counts in it while it exists, so
// that DllCanUnloadNow can tell when the module is no longer in use.
#pragma once

#include "platform/platform.h"

namespace MediaFoundationSamples {

class BaseObject {
public:
    // Objects alive plus outstanding server locks (DllCanUnloadNow reads it).
    static LONG GetObjectCount();
    // IClassFactory::LockServer: TRUE counts as one more object, FALSE as one less.
    static void LockServer(BOOL lock);

protected:
    BaseObject();
    virtual ~BaseObject();
    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

private:
    static volatile LONG s_objectCount;
};

} // namespace MediaFoundationSamples
