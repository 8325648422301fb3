#include "components/ipc_channel.h"

#include "common/beside_host.h"
#include "common/interface_ids.h"
#include "components/access_violation_guard.h"
#include "components/mox_ipc.h"
#include "log/speedup_log.h"
#include "shell/speedup_service.h"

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

int FailLoad(CSpeedupService* service, const char* message) {
    if (message != nullptr) SpeedupLog::Instance()->Write("%s", message);
    if (service->m_pIpc != nullptr) {
        IMoxIpc* ipc = service->m_pIpc;
        service->m_pIpc = nullptr;
        ipc->Release();
    }
    if (service->m_hIpcModule != nullptr) {
        FreeLibrary(service->m_hIpcModule);
        service->m_hIpcModule = nullptr;
    }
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
    for (ULONG i = 0; i < count && i < kTableEntries; ++i) {
        if (call->ipc->SendString(call->table[i], call->text) >= 0) call->result = 1;
    }
}
}  // namespace

int LoadIpcModule(CSpeedupService* service) {
    if (service == nullptr) return 0;
    wchar_t path[kPathChars];
    if (!BuildIpcModulePath(service->m_hModule, path)) return 0;

    service->m_hIpcModule = LoadLibraryW(path);
    if (service->m_hIpcModule == nullptr) return FailLoad(service, "Load IPC module failed!\r\n");
    GetClassObjectFn getObject =
        reinterpret_cast<GetClassObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(service->m_hIpcModule, "DllGetClassObject")));
    if (getObject == nullptr) return FailLoad(service, "Get IPC export function failed!\r\n");
    if (getObject(&kAnyClass, &IID_IMoxIpc, reinterpret_cast<void**>(&service->m_pIpc)) != 0)
        return FailLoad(service, "Get IPC interface failed!\r\n");
    if (service->m_pIpc == nullptr) return FailLoad(service, "Get IPC interface failed!\r\n");
    if (service->m_pIpc->Init(kInitMode, kInitFlags) == 0) return FailLoad(service, "Call IPC Init method failed!\r\n");
    return 1;
}

void ReleaseIpcModule(CSpeedupService* service) {
    if (service == nullptr || service->m_pIpc == nullptr) return;
    IMoxIpc* ipc = service->m_pIpc;
    ipc->Uninit();
    service->m_pIpc = nullptr;
    ipc->Release();
}

int MOXIpcSendStringToProc(IMoxIpc* ipc, const wchar_t* text) {
    if (ipc == nullptr || text == nullptr) return 0;
    ULONG* table = static_cast<ULONG*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, kTableEntries * sizeof(ULONG)));
    if (table == nullptr) return 0;

    SendCall call = {ipc, text, table, 0, 0, 0};
    const int completed = RunCatchingAccessViolation(&SendToEveryMonitor, &call);
    if (call.opened) ipc->Close();
    HeapFree(GetProcessHeap(), 0, table);
    return completed ? call.result : 0;
}
