#pragma once
// This module's own handle, stored by DllMain.
#include <windows.h>

extern HINSTANCE volatile g_hInstance;

void StoreModuleInstance(HINSTANCE instance);
