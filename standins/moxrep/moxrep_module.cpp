// Exports of the stand-in MOXRep.DLL (standins/common/checker_exports.h):
// the checker list, the writer and two plain checkers it makes.
#include "moxrep_module.h"

#include <new>
#include <string.h>

#include "checker_list.h"
#include "checker_exports.h"
#include "local_md5_writer.h"

namespace {
// Set on process attach; while it is null, GetModuleFileNameW would name the executable and not
// this DLL.
HMODULE g_hModule = nullptr;


std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_hModule, path, MAX_PATH);
    // A path that does not fit is cut off and reported with length MAX_PATH, so it counts as
    // unknown and gives an empty string.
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
    // With the module path unknown there is no backslash to find, and the current directory stands
    // in.
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

HMODULE PinThisModule() {
    const std::wstring path = ModulePath();
    // Loading a DLL that is already in the process only raises its reference count.
    // CheckerList::Init takes this reference for its worker, which gives it back as it exits.
    return path.empty() ? nullptr : LoadLibraryW(path.c_str());
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_hModule = instance;
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetCLSID(const wchar_t* progId, GUID* clsid) {
    return CheckerClassId(progId, clsid);
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    return CheckerClassObject(clsid, iid, out, NewObject);
}
