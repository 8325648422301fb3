/*
 * Obtains the IPC interface from its module and uses it to send one string to each process found
 * under the monitor's name. LoadIpcModule fills the caller's module handle and interface, which
 * MOXIpcSendStringToProc then borrows for each send. The send runs under the access violation
 * guard, while its clean-up runs outside it. ReleaseIpcModule must come before the caller frees
 * the module.
 */
#include "components/ipc_channel.h"

#include "common/beside_host.h"
#include "common/close_and_clear.h"
#include "common/interface_ids.h"
#include "components/access_violation_guard.h"
#include "components/mox_ipc.h"
#include "log/speedup_log.h"

namespace {
typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(const GUID* clsid, const GUID* iid, void** out);

constexpr DWORD kPathChars = MAX_PATH;
constexpr ULONG kTableEntries = 256;
constexpr ULONG kInitMode = 7;
constexpr ULONG kInitFlags = 0;

// The IPC module answers by interface identifier alone; any class serves.
constexpr GUID kAnyClass = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

bool BuildIpcModulePath(HMODULE hostModule, wchar_t* path) {
    return PathBesideHost(hostModule, path, kPathChars, L"\\dorazi2.dll", FullModuleName::kRefused,
                          NameWithoutBackslash::kKeptWhole);
}

int FailLoad(HMODULE* ipcModule, IMoxIpc** ipc, const char* message) {
    if (message != nullptr) SpeedupLog::Instance()->Write("%s", message);
    // The interface is released before the library that holds its code is freed.
    ReleaseAndClear(ipc);
    FreeLibraryAndClear(ipcModule);
    return 0;
}

// What one send touches, kept in memory that survives a caught access
// violation: the clean-up reads the Open flag after the guard returns.
struct SendCall {
    IMoxIpc* ipc;
    const wchar_t* text;
    ULONG* table;
    volatile ULONG count;
    volatile LONG opened;
    volatile int result;
};

void SendToEveryMonitor(void* context) {
    SendCall* call = static_cast<SendCall*>(context);
    if (call->ipc->Open() == 0) return;
    call->opened = 1;
    ULONG count = 0;
    if (call->ipc->FindProcesses(L"PelionSvc", kTableEntries, call->table, &count) == 0) return;
    call->count = count;
    // The reported count may exceed the table: with 300 found, the loop stops after the 256
    // entries it has room for.
    for (ULONG i = 0; i < count && i < kTableEntries; ++i) {
        // One acceptance is enough, and a later refusal does not take it back.
        if (call->ipc->SendString(call->table[i], call->text) >= 0) call->result = 1;
    }
}
}  // namespace

int LoadIpcModule(HMODULE hostModule, HMODULE* ipcModule, IMoxIpc** ipc) {
    if (ipcModule == nullptr || ipc == nullptr) return 0;
    wchar_t path[kPathChars];
    if (!BuildIpcModulePath(hostModule, path)) return 0;

    *ipcModule = LoadLibraryW(path);
    if (*ipcModule == nullptr) return FailLoad(ipcModule, ipc, "Load IPC module failed!\r\n");
    GetClassObjectFn getObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(*ipcModule, "DllGetClassObject")));
    if (getObject == nullptr) return FailLoad(ipcModule, ipc, "Get IPC export function failed!\r\n");
    // Any nonzero code counts as failure here, S_FALSE included, unlike a FAILED test.
    if (getObject(&kAnyClass, &IID_IMoxIpc, reinterpret_cast<void**>(ipc)) != 0)
        return FailLoad(ipcModule, ipc, "Get IPC interface failed!\r\n");
    if (*ipc == nullptr) return FailLoad(ipcModule, ipc, "Get IPC interface failed!\r\n");
    if ((*ipc)->Init(kInitMode, kInitFlags) == 0) return FailLoad(ipcModule, ipc, "Call IPC Init method failed!\r\n");
    return 1;
}

void ReleaseIpcModule(IMoxIpc** ipc) {
    if (ipc == nullptr || *ipc == nullptr) return;
    (*ipc)->Uninit();
    ReleaseAndClear(ipc);
}

int MOXIpcSendStringToProc(IMoxIpc* ipc, const wchar_t* text) {
    if (ipc == nullptr || text == nullptr) return 0;
    ULONG* table = static_cast<ULONG*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kTableEntries * sizeof(ULONG)));
    if (table == nullptr) return 0;

    SendCall call = {ipc, text, table, 0, 0, 0};
    const int completed = RunCatchingAccessViolation(&SendToEveryMonitor, &call);
    // Close stands outside the guarded routine, so it also runs when a violation cut the send
    // short. It is skipped when Open returned zero or never returned.
    if (call.opened) ipc->Close();
    HeapFree(GetProcessHeap(), 0, table);
    // A caught violation reports 0 even if some process had already accepted the text.
    return completed ? call.result : 0;
}
