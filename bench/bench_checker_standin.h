#pragma once
// The checker stand-in (MOXRep.DLL, built beside the bench) staged for one bench.
#include <windows.h>
#include <stdio.h>

#include <string>

#include "bench_files.h"

// The folder the bench runs from, where the stand-in is built.
inline std::wstring ExeDir() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, length);
    return dir.substr(0, dir.rfind(L'\\'));
}

// The stand-in copied into its own folder with the rules given.
inline bool StageChecker(const std::wstring& checker, const char* rules) {
    CreateDirectoryW(checker.c_str(), nullptr);
    if (!CopyFileW((ExeDir() + L"\\MOXRep.DLL").c_str(), (checker + L"\\MOXRep.DLL").c_str(), FALSE) ||
        !WriteBytes(checker + L"\\moxrep_rules.txt", rules, lstrlenA(rules))) {
        fprintf(stderr, "cannot stage the checker stand-in under %ls\n", checker.c_str());
        return false;
    }
    return true;
}
