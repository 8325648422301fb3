#pragma once
// The folder of the running executable, without its last backslash: where a
// stand-in keeps its log and finds the files it is staged with.
#include <windows.h>
#include <wchar.h>

#include <string>

inline std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash != nullptr) *slash = L'\0';
    return path;
}
