#pragma once
// Counts what a host tells the monitor through the IPC double: put
// CountMonitorCommands in DoubleControl::record and a MonitorCommands in
// DoubleControl::owner.
#include <windows.h>

#include <wchar.h>

#include "double_control.h"

struct MonitorCommands {
    volatile LONG adds = 0;
    volatile LONG removes = 0;
    void Clear() { adds = removes = 0; }
};

inline void CountMonitorCommands(DoubleControl* self, const wchar_t* line) {
    if (wcsncmp(line, L"SendString ", 11) != 0) return;
    MonitorCommands* count = static_cast<MonitorCommands*>(self->owner);
    if (wcsstr(line, L" add_proc_id ") != nullptr) InterlockedIncrement(&count->adds);
    if (wcsstr(line, L" remove_proc_id ") != nullptr) InterlockedIncrement(&count->removes);
}
