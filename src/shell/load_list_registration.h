#pragma once
// This module's entry in the host's load list ("LoadImages" under
// "SYSTEM\CurrentControlSet\Services\QORSvc\Parameters") and the first-run
// flag "FirstSpeedup" that a successful registration sets.
#include <windows.h>

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer();

// Writes "FirstSpeedup" = 1 (REG_DWORD) under the product key if that key
// exists; 1 when written, else 0.
int SetFirstSpeedup();
