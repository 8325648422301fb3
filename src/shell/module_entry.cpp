// Entry point and exports of speedup.dll. DllGetClassObject hands out new
// objects, not class factories: a speed core for IID_ISpeedup, a service
// event object for IID_IQorServiceEvent.
#include <windows.h>

#include <new>

#include "common/hresults.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"
#include "shell/module_instance.h"
#include "shell/speedup_service.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    StoreModuleInstance(instance);
    if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    CSpeedup* core = new (std::nothrow) CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    if (core == nullptr) return hr::kOutOfMemory;
    HRESULT result = core->QueryInterface(iid, out);
    if (result >= 0) return result;
    delete core;

    CSpeedupService* service = new (std::nothrow) CSpeedupService();
    if (service == nullptr) return hr::kOutOfMemory;
    result = service->QueryInterface(iid, out);
    if (result < 0) delete service;
    return result;
}

// The module keeps no count of live objects: keeping it loaded while they live
// is the host's affair.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return hr::kOk; }

extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, const wchar_t* commandLine) { return hr::kOk; }
