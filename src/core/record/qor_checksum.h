#pragma once
// The checksum function of the product's library qor.dll, imported at load
// time by its plain name. Chainable: a call's result passed as the next
// call's initial value equals one call over the two buffers joined.
#include <windows.h>

#ifdef QOR_BUILDING_LIBRARY
#define QOR_API extern "C" __declspec(dllexport)
#else
#define QOR_API extern "C" __declspec(dllimport)
#endif

// __cdecl: the export carries no decoration, so the name in the import table
// is "qorCRCFromBuffer" as it stands.
QOR_API DWORD __cdecl qorCRCFromBuffer(DWORD initial, const void* buffer, DWORD length);
