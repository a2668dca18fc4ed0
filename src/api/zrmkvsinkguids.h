// The fixed identities of this COM server: the class, its automation interface and its type
// library. The same values are in zrmkvsink.idl; they never change.
#pragma once

#include "platform/platform.h"

// {BDCEEA70-552A-4CD1-AB04-7A3CB2D3D866}: coclass ZRMFMkvSink.
inline constexpr GUID CLSID_ZRMFMkvSink = {
    0xbdceea70, 0x552a, 0x4cd1, {0xab, 0x04, 0x7a, 0x3c, 0xb2, 0xd3, 0xd8, 0x66}};
// {1FC38CE5-4679-4AA0-BA2D-AC32F43D78B1}: interface IZRMFMkvSink.
inline constexpr GUID IID_IZRMFMkvSink = {
    0x1fc38ce5, 0x4679, 0x4aa0, {0xba, 0x2d, 0xac, 0x32, 0xf4, 0x3d, 0x78, 0xb1}};
// {3E7D9870-B932-4A4C-B631-6CB9B2EB48DB}: library ZRMkvSinkLib 1.0.
inline constexpr GUID LIBID_ZRMkvSinkLib = {
    0x3e7d9870, 0xb932, 0x4a4c, {0xb6, 0x31, 0x6c, 0xb9, 0xb2, 0xeb, 0x48, 0xdb}};
