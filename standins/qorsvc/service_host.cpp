#include "service_host.h"

#include "product_ids.h"
#include "host_output.h"

namespace {
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

HRESULT LastErrorResult() { return HRESULT_FROM_WIN32(GetLastError()); }

std::wstring ModulePath(const std::wstring& hostDir, const std::wstring& entry) {
    // With hostDir "C:\host", "a.dll" becomes "C:\host\a.dll", while "D:\x\a.dll" or "D:a.dll" is
    // used as given.
    const bool hasFolder = entry.find_first_of(L"\\/:") != std::wstring::npos;
    return hasFolder ? entry : hostDir + L"\\" + entry;
}

// Returns false so that a failing step can log and leave in one statement.
bool Failed(const HostedPlugin& plugin, const wchar_t* step, HRESULT result) {
    ComplainLine(L"%s: %s failed, 0x%08lX; skipped", plugin.entry.c_str(), step, static_cast<unsigned long>(result));
    return false;
}
}  // namespace

bool StartPlugin(const std::wstring& hostDir, const std::wstring& entry, HostedPlugin* plugin) {
    plugin->entry = entry;
    const std::wstring path = ModulePath(hostDir, entry);
    // The altered search path finds the plug-in's own imports beside it.
    plugin->module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (plugin->module == nullptr) return Failed(*plugin, L"LoadLibrary", LastErrorResult());
    SayLine(L"%s: loaded from %s", entry.c_str(), path.c_str());

    GetClassObjectFn getClassObject =
        reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(plugin->module, "DllGetClassObject")));
    if (getClassObject == nullptr) return Failed(*plugin, L"GetProcAddress(DllGetClassObject)", LastErrorResult());
    void* object = nullptr;
    HRESULT result = getClassObject(GUID_NULL, product::IID_IQorServiceEvent, &object);
    if (result < 0 || object == nullptr) return Failed(*plugin, L"DllGetClassObject", result < 0 ? result : E_POINTER);
    plugin->service = static_cast<product::IQorServiceEvent*>(object);
    SayLine(L"%s: DllGetClassObject(IID_IQorServiceEvent) 0x%08lX", entry.c_str(), static_cast<unsigned long>(result));

    result = plugin->service->Initialize(plugin->module);
    if (result < 0) {
        plugin->service->Release();
        plugin->service = nullptr;
        return Failed(*plugin, L"Initialize", result);
    }
    SayLine(L"%s: Initialize 0x%08lX", entry.c_str(), static_cast<unsigned long>(result));

    wchar_t name[32] = {};
    result = plugin->service->GetName(name);
    name[31] = L'\0';
    SayLine(L"%s: GetName 0x%08lX \"%s\"", entry.c_str(), static_cast<unsigned long>(result), name);

    result = plugin->service->Start();
    SayLine(L"%s: Start 0x%08lX", entry.c_str(), static_cast<unsigned long>(result));
    return true;
}

void StopPlugin(HostedPlugin* plugin) {
    if (plugin->service == nullptr) return;
    HRESULT result = plugin->service->Stop();
    SayLine(L"%s: Stop 0x%08lX", plugin->entry.c_str(), static_cast<unsigned long>(result));
    result = plugin->service->Uninitialize();
    SayLine(L"%s: Uninitialize 0x%08lX", plugin->entry.c_str(), static_cast<unsigned long>(result));
    const ULONG count = plugin->service->Release();
    // A second call now does nothing; the module is not freed here.
    plugin->service = nullptr;
    SayLine(L"%s: Release %lu", plugin->entry.c_str(), static_cast<unsigned long>(count));
}
