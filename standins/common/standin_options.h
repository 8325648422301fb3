#pragma once
// The options every stand-in program knows: --help (or -h, /?) and --version,
// which prints the project's version, as its version resource carries it
// (SPEEDUP_STANDIN_VERSION, set by speedup_standin_version_info).
#include <wchar.h>

#ifndef SPEEDUP_STANDIN_VERSION
#define SPEEDUP_STANDIN_VERSION "0.0.0"
#endif

inline bool IsHelpOption(const wchar_t* arg) {
    return wcscmp(arg, L"--help") == 0 || wcscmp(arg, L"-h") == 0 || wcscmp(arg, L"/?") == 0;
}

inline bool IsVersionOption(const wchar_t* arg) { return wcscmp(arg, L"--version") == 0; }
