// Exports of the stand-in MOXRep.DLL: "DllGetCLSID" maps the four ProgIDs to
// class identifiers, "DllGetClassObject" hands out the requested interface
// of a new, ready object (not a class factory).
#include "moxrep_module.h"

#include <new>
#include <string.h>

#include "checker_list.h"
#include "product_ids.h"
#include "local_md5_writer.h"

namespace {
HMODULE g_hModule = nullptr;

struct ClassEntry {
    const wchar_t* progId;
    GUID clsid;
};
const ClassEntry kClasses[] = {
    {product::kProgIdCheckerList, product::CLSID_MoxCheckerList},
    {product::kProgIdLocalMD5Writer, product::CLSID_MoxLocalMD5Writer},
    {product::kProgIdLocalMD5Checker, product::CLSID_MoxLocalMD5Checker},
    {product::kProgIdOnlineChecker, product::CLSID_MoxOnlineChecker},
};

std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_hModule, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path) : std::wstring();
}

// The two checkers are configured by the list and do their work inside it;
// as objects they only answer IUnknown.
class PlainChecker : public ComObject<IUnknown, IID_IUnknown> {
private:
    ~PlainChecker() override {}
};

IUnknown* NewObject(int index) {
    switch (index) {
        case 0:
            return new (std::nothrow)
                CheckerList(ModuleFolder() + L"\\moxrep_rules.txt", ModuleFolder() + L"\\moxrep_events.txt");
        case 1: return new (std::nothrow) LocalMd5Writer();
        default: return new (std::nothrow) PlainChecker();
    }
}
}  // namespace

std::wstring ModuleFolder() {
    std::wstring path = ModulePath();
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

HMODULE PinThisModule() {
    const std::wstring path = ModulePath();
    return path.empty() ? nullptr : LoadLibraryW(path.c_str());
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_hModule = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetCLSID(const wchar_t* progId, GUID* clsid) {
    if (progId == nullptr || clsid == nullptr) return E_POINTER;
    for (const ClassEntry& entry : kClasses) {
        if (_wcsicmp(progId, entry.progId) == 0) {
            *clsid = entry.clsid;
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!IsEqualGUID(clsid, kClasses[i].clsid)) continue;
        IUnknown* object = NewObject(i);
        if (object == nullptr) return E_OUTOFMEMORY;
        const HRESULT result = object->QueryInterface(iid, out);
        object->Release();
        return result;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}
