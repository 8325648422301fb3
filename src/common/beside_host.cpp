/*
 * Builds a path in the caller's buffer alone: the module's file name is written there, cut at its
 * last backslash, then extended by the tail.
 */
#include "common/beside_host.h"

#include <string.h>
#include <wchar.h>

#include "common/bounded_string.h"

bool HostFolder(HMODULE host, wchar_t* folder, DWORD capacity, FullModuleName full, NameWithoutBackslash noBackslash) {
    memset(folder, 0, capacity * sizeof(wchar_t));
    const DWORD room = full == FullModuleName::kTaken ? capacity - 1 : capacity;
    // With capacity 260, kTaken accepts a returned length of 259, while kRefused turns down 260.
    const DWORD longest = full == FullModuleName::kTaken ? room : room - 1;
    const DWORD length = GetModuleFileNameW(host, folder, room);
    if (length == 0 || length > longest) return false;
    wchar_t* slash = wcsrchr(folder, L'\\');
    if (slash == nullptr) return noBackslash == NameWithoutBackslash::kKeptWhole;
    *slash = L'\0';
    return true;
}

bool PathBesideHost(HMODULE host, wchar_t* path, DWORD capacity, const wchar_t* tail, FullModuleName full,
                    NameWithoutBackslash noBackslash) {
    if (!HostFolder(host, path, capacity, full, noBackslash)) return false;
    // The folder has no trailing backslash, so tail brings its own; when it does not fit, path
    // keeps the cut text.
    return AppendBounded(path, capacity, tail) == S_OK;
}
