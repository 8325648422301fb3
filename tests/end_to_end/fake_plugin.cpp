// A plug-in double for the host's tests: it appends every call it receives to
// "plugin_trace.txt" beside itself. Its file name picks a fault: a name holding
// "failinit" fails Initialize with E_OUTOFMEMORY, "noobject" refuses the
// interface.
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <new>

#include "product_ids.h"
#include "product_interfaces.h"

namespace {
// Set at process attach. It serves to find this copy's own file name and to check the handle that
// the host passes to Initialize.
HMODULE g_self = nullptr;

// The name points into the caller's path buffer, so writing through it replaces the file name and
// keeps the folder. The buffer must hold MAX_PATH characters.
void ModuleFile(wchar_t* path, wchar_t** name) {
    GetModuleFileNameW(g_self, path, MAX_PATH);
    *name = wcsrchr(path, L'\\') + 1;
}

// The file name is lower-cased first, so the part must be given in lower case. The folder is not
// searched.
bool NameHas(const wchar_t* part) {
    wchar_t path[MAX_PATH];
    wchar_t* name = nullptr;
    ModuleFile(path, &name);
    _wcslwr(name);
    return wcsstr(name, part) != nullptr;
}

void Trace(const char* format, ...) {
    wchar_t path[MAX_PATH];
    wchar_t* name = nullptr;
    ModuleFile(path, &name);
    char own[MAX_PATH];
    // The copy's own name has to be taken before the next line overwrites it in the shared buffer.
    WideCharToMultiByte(CP_ACP, 0, name, -1, own, MAX_PATH, nullptr, nullptr);
    wcscpy(name, L"plugin_trace.txt");
    char line[512];
    va_list args;
    va_start(args, format);
    // n runs on through both parts: "plug_a.dll " gives 11, "GetName" makes it 18, and the line
    // end makes 20 bytes to write, without a terminator.
    int n = _snprintf(line, sizeof(line) - 3, "%s ", own);
    n += _vsnprintf(line + n, sizeof(line) - 3 - n, format, args);
    va_end(args);
    line[n++] = '\r';
    line[n++] = '\n';
    // Opened for appending and closed again for every line, so several copies in one folder share
    // the file and their lines stand in call order.
    HANDLE f = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, line, n, &written, nullptr);
    CloseHandle(f);
}

class FakeService : public product::IQorServiceEvent {
public:
    virtual ~FakeService() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualGUID(iid, product::IID_IQorServiceEvent)) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&count_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&count_);
        Trace("Release %ld", count);
        if (count == 0) delete this;
        return count;
    }
    HRESULT STDMETHODCALLTYPE Initialize(HMODULE module) override {
        Trace("Initialize %s", module == g_self ? "own-handle" : "other-handle");
        return NameHas(L"failinit") ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(wchar_t* name) override {
        Trace("GetName");
        wcscpy(name, L"Fake");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        Trace("Start");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        Trace("Stop");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Uninitialize() override {
        Trace("Uninitialize");
        return S_OK;
    }

private:
    // Starts at 0 because QueryInterface in DllGetClassObject takes the first reference; a host
    // that releases just that one is traced as "Release 0".
    volatile LONG count_ = 0;
};
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out) {
    // Refused before an object exists, so such a copy leaves no line in the trace.
    if (NameHas(L"noobject")) return CLASS_E_CLASSNOTAVAILABLE;
    FakeService* service = new (std::nothrow) FakeService();
    if (service == nullptr) return E_OUTOFMEMORY;
    // Success leaves one reference, the caller's. A refused interface takes none, so the object is
    // deleted directly; Release would bring the count to -1 and delete nothing.
    const HRESULT result = service->QueryInterface(iid, out);
    if (result < 0) delete service;
    return result;
}
