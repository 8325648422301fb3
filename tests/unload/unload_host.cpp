// A host that frees speedup.dll as soon as it is done with it, whatever it
// called before. It loads the module from its own folder, makes the service
// calls named on its command line, releases the object, asks DllCanUnloadNow
// and, on S_OK, frees the module; then it waits past the settings watcher's
// 30-second poll. It writes "report.txt" beside itself, one key=value per
// line; a host that a thread left in the freed module brought down writes none.
//
//   unload_host [init] [start] [stop] [uninit]   (made in this order)
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

#include "child_probes.h"
#include "product_ids.h"
#include "product_interfaces.h"

using testing_support::HereFile;
using testing_support::ThreadsOfThisProcess;

namespace {
// The watcher's first poll comes 30 s after Initialize started it; this much
// after Initialize it has come and gone.
constexpr DWORD kPastFirstPollMs = 33000;

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

class Report {
public:
    void Put(const char* key, long long value) { text_ += std::string(key) + "=" + std::to_string(value) + "\n"; }
    void Hex(const char* key, HRESULT value) {
        char text[16];
        sprintf(text, "%08lx", static_cast<unsigned long>(value));
        text_ += std::string(key) + "=" + text + "\n";
    }
    void Save() const {
        FILE* file = _wfopen(HereFile(L"report.txt").c_str(), L"wb");
        if (file == nullptr) return;
        fwrite(text_.data(), 1, text_.size(), file);
        fclose(file);
    }

private:
    std::string text_;
};

bool Asked(int argc, wchar_t** argv, const wchar_t* call) {
    for (int i = 1; i < argc; ++i) {
        if (wcscmp(argv[i], call) == 0) return true;
    }
    return false;
}

template <typename Fn>
Fn Export(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    Report report;
    const int threads_before = ThreadsOfThisProcess();
    HMODULE module = LoadLibraryW(HereFile(L"speedup.dll").c_str());
    if (module == nullptr) return 2;
    product::IQorServiceEvent* service = nullptr;
    const GUID any_class = {};
    if (FAILED(Export<GetClassObjectFn>(module, "DllGetClassObject")(any_class, product::IID_IQorServiceEvent,
                                                                      reinterpret_cast<void**>(&service))))
        return 3;
    const DWORD started = GetTickCount();
    if (Asked(argc, argv, L"init")) report.Hex("init", service->Initialize(module));
    if (Asked(argc, argv, L"start")) service->Start();
    if (Asked(argc, argv, L"stop")) service->Stop();
    if (Asked(argc, argv, L"uninit")) service->Uninitialize();
    report.Put("release", service->Release());
    const HRESULT can_unload = Export<CanUnloadNowFn>(module, "DllCanUnloadNow")();
    report.Hex("can_unload", can_unload);
    if (can_unload == S_OK) report.Put("freed", FreeLibrary(module) != FALSE);
    report.Put("speedup_loaded", GetModuleHandleW(L"speedup.dll") != nullptr);
    report.Put("threads_left", ThreadsOfThisProcess() - threads_before);

    // The one wait that cannot be an event's: a thread left behind wakes in
    // freed code only when its poll comes round.
    const DWORD waited = GetTickCount() - started;
    if (waited < kPastFirstPollMs) Sleep(kPastFirstPollMs - waited);
    report.Put("threads_at_end", ThreadsOfThisProcess() - threads_before);
    report.Put("survived", 1);
    report.Save();
    return 0;
}
