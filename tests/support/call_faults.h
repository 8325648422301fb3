#pragma once
// A fault injector over import patches: stand-ins of the functions that
// create resources or do I/O, each counting its calls and failing the armed
// one as the system fails it (a null handle, a zero result, an error code,
// the last error set). Installed into one module (the test program itself,
// or a DLL it loaded), they pass every other call on to the real function.
#include <windows.h>

namespace testing_support {

enum class FaultedCall {
    kCreateEventW,
    kCreateMutexW,
    kBeginThreadEx,              // msvcrt's _beginthreadex
    kMalloc,                     // msvcrt's malloc: every new of the module
    kHeapAlloc,
    kGetWindowsDirectoryW,
    kRegCreateKeyExW,
    kSetFilePointer,
    kReadFile,
    kWriteFile,
    kGetFileInformationByHandle,
    kCount
};

// Its name as a table row shows it ("CreateEventW", "malloc").
const char* FaultedCallName(FaultedCall call);

// The last error a failing stand-in leaves, where the function sets one.
constexpr DWORD kInjectedError = ERROR_NOT_ENOUGH_MEMORY;

// Redirects module's imports of every function above to the stand-ins;
// false when the module imports none of them.
bool InstallCallFaults(HMODULE module);

// Counts the calls of `call` from now on, on the thread `thread` only (0: on
// every thread), and fails the failAt-th of them (0: none fails).
void ArmCallFault(FaultedCall call, LONG failAt, DWORD thread);
// Counts and fails nothing more; the counts stay readable.
void DisarmCallFaults();
LONG CountedCalls(FaultedCall call);
// Whether the armed failure has happened.
bool CallFaultFired(FaultedCall call);

// Arms one call for a scope.
class ScopedCallFault {
public:
    ScopedCallFault(FaultedCall call, LONG failAt, DWORD thread = 0) { ArmCallFault(call, failAt, thread); }
    ~ScopedCallFault() { DisarmCallFaults(); }
    ScopedCallFault(const ScopedCallFault&) = delete;
    ScopedCallFault& operator=(const ScopedCallFault&) = delete;
};

}  // namespace testing_support
