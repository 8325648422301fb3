#pragma once
// The stand-in monitor service's pipe: one per process, named after its
// process id, message mode. A request is one UTF-16 text with its
// terminator; the answer is one 32-bit result (0 or above: accepted).
#include <windows.h>
#include <stdio.h>

inline void MonitorPipeName(DWORD processId, wchar_t* name, size_t capacity) {
    _snwprintf(name, capacity - 1, L"\\\\.\\pipe\\PelionSvc.%lu", processId);
    name[capacity - 1] = L'\0';
}

constexpr DWORD kMonitorRequestChars = 1024;
