// The sink as a module: loaded with dlopen, its class object taken from DllGetClassObject,
// a sink made with IClassFactory::CreateInstance and bound to the output through
// IZRMFMkvSink::CreateMKVSink, as a Windows host would do through COM.
#pragma once

#include "platform/platform.h"

#include <string>

namespace mkvmux {

class CSinkModule {
public:
    CSinkModule() = default;
    ~CSinkModule();
    CSinkModule(const CSinkModule&) = delete;
    CSinkModule& operator=(const CSinkModule&) = delete;

    // Loads the module and takes its class object; false with a message on failure.
    bool Load(const std::string& path, std::string* error);
    // A new sink bound to the output (null: none), handed back as its IUnknown.
    HRESULT MakeSink(IMFByteStream* output, IUnknown** sink);

private:
    void* m_handle = nullptr;
    IClassFactory* m_factory = nullptr;
};

// Where the module is looked for when no path is given: $ZRMKVSINK_MODULE, then beside the
// program, then where the build put it.
std::string DefaultModulePath();
// The folder of the running program, ending in '/'; empty when it cannot be told.
std::string ProgramFolder();

} // namespace mkvmux
