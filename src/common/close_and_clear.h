#pragma once
// "Close or release, then null" for the fields that tear-down operations empty
// one by one, in the order the design gives. Each leaves the field null, does
// nothing on an empty one, and keeps the caller's last error across the close.
#include <windows.h>

#include "common/last_error_keeper.h"

inline void CloseAndClear(HANDLE* handle) {
    if (*handle != nullptr && *handle != INVALID_HANDLE_VALUE) {
        const LastErrorKeeper keep;
        CloseHandle(*handle);
    }
    *handle = nullptr;
}

inline void FreeLibraryAndClear(HMODULE* module) {
    if (*module != nullptr) {
        const LastErrorKeeper keep;
        FreeLibrary(*module);
    }
    *module = nullptr;
}

// The field is null before Release runs: a Release that calls back into the
// owner finds the interface gone, not half released.
template <typename Interface>
void ReleaseAndClear(Interface** slot) {
    Interface* held = *slot;
    *slot = nullptr;
    if (held != nullptr) {
        const LastErrorKeeper keep;
        held->Release();
    }
}
