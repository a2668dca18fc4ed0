// The module's file version, for the VERSIONINFO resource and its Linux counterpart.
#pragma once

#define ZR_VERSION_MAJOR 1
#define ZR_VERSION_MINOR 0
#define ZR_VERSION_BUILD 0
#define ZR_VERSION_REVISION 1
#define ZR_VERSION_TEXT "1.0.0.1"
