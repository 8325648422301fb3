#pragma once
// Where a file beside the host lives: the file name of the host's module
// (GetModuleFileNameW; null: the host executable) cut at its last backslash,
// then a tail. Its callers differ at two edges, each a rule of its own.
#include <windows.h>

// A name that fills the room GetModuleFileNameW was given (XP then leaves it
// unterminated, and a longer name comes cut to that length).
enum class FullModuleName {
    kRefused,  // the room is the whole buffer
    kTaken,    // the room is one character less: the zeroed last one ends the name
};
// A name without a backslash.
enum class NameWithoutBackslash {
    kRefused,
    kKeptWhole,  // the whole name stands for the folder
};

// The folder of host's file, without a trailing backslash, into
// folder[capacity] (zeroed first). False when the name is refused.
bool HostFolder(HMODULE host, wchar_t* folder, DWORD capacity, FullModuleName full, NameWithoutBackslash noBackslash);

// HostFolder, then tail appended within capacity. False when the name is
// refused or the tail does not fit.
bool PathBesideHost(HMODULE host, wchar_t* path, DWORD capacity, const wchar_t* tail, FullModuleName full,
                    NameWithoutBackslash noBackslash);
