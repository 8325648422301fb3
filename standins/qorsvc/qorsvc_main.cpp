// QORSvc.exe, the stand-in of the product's service host.
//   QORSvc.exe [--for SECONDS]
// Starts every plug-in of its load list, runs until Ctrl+C, Ctrl+Break, the
// end of its console or the time limit, then stops them in reverse order and
// exits 0. A plug-in that cannot be loaded or initialised is skipped.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "host_output.h"
#include "host_stop.h"
#include "load_list.h"
#include "service_host.h"

namespace {
constexpr int kExitUsage = 2;
constexpr int kExitNoList = 1;

std::wstring HostDir() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash != nullptr) *slash = L'\0';
    return path;
}

// INFINITE without a limit; false on bad usage.
bool ParseLimit(int argc, wchar_t** argv, DWORD* limitMs) {
    *limitMs = INFINITE;
    if (argc == 1) return true;
    if (argc != 3 || wcscmp(argv[1], L"--for") != 0) return false;
    wchar_t* end = nullptr;
    const unsigned long seconds = wcstoul(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0' || seconds > 4000000UL) return false;
    *limitMs = static_cast<DWORD>(seconds * 1000UL);
    return true;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD limitMs = INFINITE;
    if (!ParseLimit(argc, argv, &limitMs)) {
        ComplainLine(L"usage: QORSvc.exe [--for SECONDS]");
        return kExitUsage;
    }
    if (!InstallStopHandler()) ComplainLine(L"console handler not installed, 0x%08lX", GetLastError());

    std::vector<std::wstring> entries;
    const LONG rc = ReadLoadList(&entries);
    if (rc != ERROR_SUCCESS) {
        ComplainLine(L"load list LoadImages unreadable, 0x%08lX", static_cast<unsigned long>(HRESULT_FROM_WIN32(rc)));
        return kExitNoList;
    }
    SayLine(L"load list holds %u module(s)", static_cast<unsigned>(entries.size()));

    const std::wstring hostDir = HostDir();
    std::vector<HostedPlugin> running;
    for (const std::wstring& entry : entries) {
        HostedPlugin plugin;
        if (StartPlugin(hostDir, entry, &plugin)) running.push_back(plugin);
    }
    if (limitMs == INFINITE) {
        SayLine(L"running %u plug-in(s); Ctrl+C stops", static_cast<unsigned>(running.size()));
    } else {
        SayLine(L"running %u plug-in(s) for %lu s", static_cast<unsigned>(running.size()), limitMs / 1000);
    }
    SayLine(L"stopping: %s", WaitForStop(limitMs));
    for (auto it = running.rbegin(); it != running.rend(); ++it) StopPlugin(&*it);
    SayLine(L"exit 0");
    StopFinished();
    return 0;
}
