#pragma once
// How a test hands a double its control block: the block's address, in hex,
// in an environment variable of the process, which the double reads back.
#include <windows.h>

#include <stdio.h>

inline void PublishControlAddress(const char* variable, const void* address) {
    char text[32];
    snprintf(text, sizeof(text), "%lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(address)));
    SetEnvironmentVariableA(variable, text);
}

// The address published in the variable; null when there is none or it is not hex.
inline void* PublishedControlAddress(const char* variable) {
    char text[32];
    const DWORD length = GetEnvironmentVariableA(variable, text, sizeof(text));
    if (length == 0 || length >= sizeof(text)) return nullptr;
    unsigned long value = 0;
    for (DWORD i = 0; i < length; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return nullptr;
        value = value * 16 + static_cast<unsigned long>(digit);
    }
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(value));
}
