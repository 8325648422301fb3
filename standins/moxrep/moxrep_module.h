#pragma once
// What the stand-in's objects know about the DLL they live in.
#include <windows.h>

#include <string>

std::wstring ModuleFolder();   // folder of MOXRep.DLL, no trailing backslash
HMODULE PinThisModule();       // one more reference on MOXRep.DLL, or null
