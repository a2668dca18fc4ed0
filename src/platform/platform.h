// The one header that knows which platform we are on. On Windows it brings in the SDK;
// elsewhere it brings in our own declarations of the same names and our stand-in
// services, so that the rest of the code is written once against the Windows API.
#pragma once

#ifdef _WIN32
#include "platform/win/sdk.h"
#else
#include "platform/posix/comtypes.h"
#include "platform/posix/objbase.h"
#include "platform/posix/mfobjects.h"
#include "platform/posix/mfattributes.h"
#include "platform/posix/mfsample.h"
#include "platform/posix/mfaudioformat.h"
#include "platform/posix/dshow.h"
#include "platform/posix/mfsink.h"
#include "platform/posix/oleauto.h"
#include "platform/posix/winbase.h"
#endif

#include "platform/hresults.h"
