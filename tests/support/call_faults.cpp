#include "call_faults.h"

#include <errno.h>
#include <stdlib.h>

#include "import_patch.h"

namespace testing_support {
namespace {

struct Import {
    const char* dll;
    const char* function;
};

const Import kImports[static_cast<int>(FaultedCall::kCount)] = {
    {"kernel32.dll", "CreateEventW"},
    {"kernel32.dll", "CreateMutexW"},
    {"msvcrt.dll", "_beginthreadex"},
    {"msvcrt.dll", "malloc"},
    {"kernel32.dll", "HeapAlloc"},
    {"kernel32.dll", "GetWindowsDirectoryW"},
    {"advapi32.dll", "RegCreateKeyExW"},
    {"kernel32.dll", "SetFilePointer"},
    {"kernel32.dll", "ReadFile"},
    {"kernel32.dll", "WriteFile"},
    {"kernel32.dll", "GetFileInformationByHandle"},
};

// Zero at load: nothing armed, nothing counted.
struct Slot {
    void* real;
    volatile LONG armed;
    volatile LONG calls;
    volatile LONG failAt;
    volatile LONG fired;
    DWORD thread;
};

Slot g_slots[static_cast<int>(FaultedCall::kCount)];

Slot& SlotOf(FaultedCall call) { return g_slots[static_cast<int>(call)]; }

// Counts a call that is counted; true for the one armed to fail.
bool FailsNow(FaultedCall call) {
    Slot& slot = SlotOf(call);
    if (!slot.armed || (slot.thread != 0 && slot.thread != GetCurrentThreadId())) return false;
    const LONG n = InterlockedIncrement(&slot.calls);
    if (n != slot.failAt) return false;
    InterlockedExchange(&slot.fired, 1);
    return true;
}

template <typename Fn>
Fn Real(FaultedCall call) {
    return reinterpret_cast<Fn>(SlotOf(call).real);
}

using CreateEventFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
using CreateMutexFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, LPCWSTR);
using BeginThreadFn = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
using MallocFn = void*(__cdecl*)(size_t);
using HeapAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using WindowsDirectoryFn = UINT(WINAPI*)(LPWSTR, UINT);
using RegCreateKeyFn = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
using SetFilePointerFn = DWORD(WINAPI*)(HANDLE, LONG, PLONG, DWORD);
using ReadFileFn = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using FileInformationFn = BOOL(WINAPI*)(HANDLE, LPBY_HANDLE_FILE_INFORMATION);

HANDLE WINAPI FaultyCreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCWSTR name) {
    if (FailsNow(FaultedCall::kCreateEventW)) {
        SetLastError(kInjectedError);
        return nullptr;
    }
    return Real<CreateEventFn>(FaultedCall::kCreateEventW)(sa, manual, initial, name);
}

HANDLE WINAPI FaultyCreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL owned, LPCWSTR name) {
    if (FailsNow(FaultedCall::kCreateMutexW)) {
        SetLastError(kInjectedError);
        return nullptr;
    }
    return Real<CreateMutexFn>(FaultedCall::kCreateMutexW)(sa, owned, name);
}

uintptr_t __cdecl FaultyBeginThreadEx(void* sa, unsigned stack, unsigned(__stdcall* start)(void*), void* arg,
                                      unsigned flags, unsigned* id) {
    if (FailsNow(FaultedCall::kBeginThreadEx)) {
        errno = EAGAIN;
        return 0;
    }
    return Real<BeginThreadFn>(FaultedCall::kBeginThreadEx)(sa, stack, start, arg, flags, id);
}

void* __cdecl FaultyMalloc(size_t size) {
    if (FailsNow(FaultedCall::kMalloc)) {
        errno = ENOMEM;
        return nullptr;
    }
    return Real<MallocFn>(FaultedCall::kMalloc)(size);
}

LPVOID WINAPI FaultyHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    if (FailsNow(FaultedCall::kHeapAlloc)) return nullptr;
    return Real<HeapAllocFn>(FaultedCall::kHeapAlloc)(heap, flags, size);
}

UINT WINAPI FaultyGetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    if (FailsNow(FaultedCall::kGetWindowsDirectoryW)) {
        SetLastError(kInjectedError);
        return 0;
    }
    return Real<WindowsDirectoryFn>(FaultedCall::kGetWindowsDirectoryW)(buffer, size);
}

LONG WINAPI FaultyRegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR cls, DWORD options, REGSAM access,
                                  LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition) {
    if (FailsNow(FaultedCall::kRegCreateKeyExW)) return ERROR_ACCESS_DENIED;
    return Real<RegCreateKeyFn>(FaultedCall::kRegCreateKeyExW)(key, subKey, reserved, cls, options, access, sa, result,
                                                               disposition);
}

DWORD WINAPI FaultySetFilePointer(HANDLE file, LONG distance, PLONG high, DWORD method) {
    if (FailsNow(FaultedCall::kSetFilePointer)) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    return Real<SetFilePointerFn>(FaultedCall::kSetFilePointer)(file, distance, high, method);
}

BOOL WINAPI FaultyReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped) {
    if (FailsNow(FaultedCall::kReadFile)) {
        if (read != nullptr) *read = 0;
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return Real<ReadFileFn>(FaultedCall::kReadFile)(file, buffer, bytes, read, overlapped);
}

// A failure that is neither a broken pipe nor pending I/O.
BOOL WINAPI FaultyWriteFile(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
    if (FailsNow(FaultedCall::kWriteFile)) {
        if (written != nullptr) *written = 0;
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    return Real<WriteFileFn>(FaultedCall::kWriteFile)(file, buffer, bytes, written, overlapped);
}

BOOL WINAPI FaultyGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
    if (FailsNow(FaultedCall::kGetFileInformationByHandle)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return Real<FileInformationFn>(FaultedCall::kGetFileInformationByHandle)(file, info);
}

void* const kStandIns[static_cast<int>(FaultedCall::kCount)] = {
    reinterpret_cast<void*>(&FaultyCreateEventW),
    reinterpret_cast<void*>(&FaultyCreateMutexW),
    reinterpret_cast<void*>(&FaultyBeginThreadEx),
    reinterpret_cast<void*>(&FaultyMalloc),
    reinterpret_cast<void*>(&FaultyHeapAlloc),
    reinterpret_cast<void*>(&FaultyGetWindowsDirectoryW),
    reinterpret_cast<void*>(&FaultyRegCreateKeyExW),
    reinterpret_cast<void*>(&FaultySetFilePointer),
    reinterpret_cast<void*>(&FaultyReadFile),
    reinterpret_cast<void*>(&FaultyWriteFile),
    reinterpret_cast<void*>(&FaultyGetFileInformationByHandle),
};
}  // namespace

const char* FaultedCallName(FaultedCall call) { return kImports[static_cast<int>(call)].function; }

bool InstallCallFaults(HMODULE module) {
    bool any = false;
    for (int i = 0; i < static_cast<int>(FaultedCall::kCount); ++i) {
        Slot& slot = g_slots[i];
        const Import& import = kImports[i];
        // The real function is the DLL's export, whichever module's table is patched.
        if (slot.real == nullptr) {
            slot.real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(import.dll), import.function));
        }
        if (slot.real == nullptr) continue;
        if (PatchImport(module, import.dll, import.function, kStandIns[i]) != nullptr) any = true;
    }
    return any;
}

void ArmCallFault(FaultedCall call, LONG failAt, DWORD thread) {
    Slot& slot = SlotOf(call);
    InterlockedExchange(&slot.armed, 0);
    slot.thread = thread;
    InterlockedExchange(&slot.calls, 0);
    InterlockedExchange(&slot.fired, 0);
    InterlockedExchange(&slot.failAt, failAt);
    InterlockedExchange(&slot.armed, 1);
}

void DisarmCallFaults() {
    for (Slot& slot : g_slots) InterlockedExchange(&slot.armed, 0);
}

LONG CountedCalls(FaultedCall call) { return SlotOf(call).calls; }

bool CallFaultFired(FaultedCall call) { return SlotOf(call).fired != 0; }

}  // namespace testing_support
