#pragma once
// How a test steers the fault-injecting doubles and reads what they were
// asked. The test owns one DoubleControl and puts its address, in hex, into
// the environment variable SPEEDUP_DOUBLE_CONTROL; each double reads it on
// every call, so a double stays loaded or unloaded exactly as the code under
// test leaves it.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>

#include "control_address.h"

struct DoubleControl {
    // Every call the doubles see, as one line ("list.SetParam time_out=5000").
    // Lines of object and module lifetime start with '~' ("~list", "~module").
    void (*record)(DoubleControl* self, const wchar_t* line);
    void* owner;

    // Checker component: the failAt-th recorded HRESULT call (1-based) answers
    // failResult; 0 fails nothing.
    LONG calls;
    LONG failAt;
    HRESULT failResult;

    // IPC module.
    HRESULT exportResult;    // what DllGetClassObject returns
    int exportGivesObject;   // whether it fills the pointer all the same
    LONG initResult;         // IMoxIpc::Init
    LONG openResult;         // IMoxIpc::Open
    LONG findResult;         // IMoxIpc::FindProcesses
    ULONG pidCount;          // count FindProcesses reports
    ULONG pids[8];
    LONG sendResults[8];     // SendString result per table index
    LONG violationAtSend;    // 1-based send that raises an access violation; 0 none

    // Checker component: what a failing DllGetClassObject writes into its out
    // pointer (0: it leaves the pointer alone).
    ULONG_PTR failedCreationOut;
    // Checker component: the emptyCreationAt-th recorded call, when it is a
    // DllGetClassObject, answers S_OK and gives no object (0: none does).
    LONG emptyCreationAt;
};

inline DoubleControl* FindDoubleControl() { return static_cast<DoubleControl*>(PublishedControlAddress("SPEEDUP_DOUBLE_CONTROL")); }

inline void RecordCall(const wchar_t* line) {
    DoubleControl* control = FindDoubleControl();
    if (control != nullptr && control->record != nullptr) control->record(control, line);
}

// Formats one call into a line, a longer one cut to the buffer, and records
// it. msvcrt's own formatter, as the module's: a wide %s is wide.
constexpr size_t kRecordedLineChars = 1024;

inline void RecordFormattedV(const wchar_t* format, va_list args) {
    wchar_t line[kRecordedLineChars];
    _vsnwprintf(line, kRecordedLineChars - 1, format, args);
    line[kRecordedLineChars - 1] = L'\0';
    RecordCall(line);
}

inline void RecordFormatted(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    RecordFormattedV(format, args);
    va_end(args);
}
