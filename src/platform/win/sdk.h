// The Windows branch of the platform header: the SDK, plus what mingw-w64's headers lack,
// defined with the published values.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <oaidl.h>
#include <oleauto.h>
#include <winver.h>
#include <mbstring.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mferror.h>
#include <mfobjects.h>
#include <vfwmsgs.h>
#include <strmif.h>
#include <uuids.h>
#ifndef PRESENTATION_CURRENT_POSITION
#define PRESENTATION_CURRENT_POSITION 0x7fffffffffffffffLL
#endif
