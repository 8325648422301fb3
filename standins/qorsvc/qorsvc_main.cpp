// QORSvc.exe, the stand-in of the product's service host.
//   QORSvc.exe [--for SECONDS] [--after EVENT]...
// Starts every plug-in of its load list, runs until Ctrl+C, Ctrl+Break, the
// end of its console or the time limit, then stops them in reverse order and
// exits 0. A plug-in that cannot be loaded or initialised is skipped; when
// none could be started, the host exits 3 at once. Bad usage exits 2, an
// unreadable load list 1; --help (or -h, /?) prints the usage and exits 0,
// --version the version. A bad option is named on standard error before the usage.
// --after names a service this host depends on: the host creates the named
// event, says so, and starts its plug-ins once the service has set it (at
// most 30 s each; then it goes on without).
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "host_output.h"
#include "host_stop.h"
#include "load_list.h"
#include "program_folder.h"
#include "service_host.h"
#include "standin_options.h"

namespace {
constexpr int kExitUsage = 2;
constexpr int kExitNoList = 1;
constexpr int kExitNoPlugin = 3;

constexpr DWORD kDependencyWaitMs = 30000;

struct Options {
    DWORD limitMs = INFINITE;
    std::vector<std::wstring> after;
    bool help = false;
    bool version = false;
};

const wchar_t kUsage[] = L"usage: QORSvc.exe [--for SECONDS] [--after EVENT]...";

bool ParseSeconds(const wchar_t* text, DWORD* ms) {
    wchar_t* end = nullptr;
    const unsigned long seconds = wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || seconds > 4000000UL) return false;
    *ms = static_cast<DWORD>(seconds * 1000UL);
    return true;
}

bool TakesValue(const wchar_t* arg) { return wcscmp(arg, L"--for") == 0 || wcscmp(arg, L"--after") == 0; }

// False on bad usage, after a line that names what is wrong.
bool ParseOptions(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i < argc; i += 2) {
        options->help = IsHelpOption(argv[i]);
        options->version = IsVersionOption(argv[i]);
        if (options->help || options->version) return true;
        if (!TakesValue(argv[i])) {
            ComplainLine(L"unknown option \"%s\"", argv[i]);
            return false;
        }
        if (i + 1 >= argc) {
            ComplainLine(L"%s needs a value", argv[i]);
            return false;
        }
        if (wcscmp(argv[i], L"--for") == 0) {
            if (!ParseSeconds(argv[i + 1], &options->limitMs)) {
                ComplainLine(L"--for takes whole seconds, not \"%s\"", argv[i + 1]);
                return false;
            }
        } else {
            options->after.push_back(argv[i + 1]);
        }
    }
    return true;
}

void WaitForDependencies(const std::vector<std::wstring>& names) {
    std::vector<std::pair<HANDLE, const std::wstring*>> events;
    for (const std::wstring& name : names) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
        if (event == nullptr) {
            ComplainLine(L"event %s not created, 0x%08lX", name.c_str(),
                         static_cast<unsigned long>(HRESULT_FROM_WIN32(GetLastError())));
            continue;
        }
        SayLine(L"waiting for %s", name.c_str());
        events.push_back({event, &name});
    }
    for (const auto& entry : events) {
        if (WaitForSingleObject(entry.first, kDependencyWaitMs) == WAIT_OBJECT_0) {
            SayLine(L"%s is set", entry.second->c_str());
        } else {
            ComplainLine(L"%s not set within %lu s; going on", entry.second->c_str(), kDependencyWaitMs / 1000);
        }
        CloseHandle(entry.first);
    }
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        ComplainLine(L"%s", kUsage);
        return kExitUsage;
    }
    if (options.help) {
        SayLine(L"%s", kUsage);
        return 0;
    }
    if (options.version) {
        printf("QORSvc.exe %s\n", SPEEDUP_STANDIN_VERSION);
        return 0;
    }
    const DWORD limitMs = options.limitMs;
    if (!InstallStopHandler()) ComplainLine(L"console handler not installed, 0x%08lX", GetLastError());

    std::vector<std::wstring> entries;
    const LONG rc = ReadLoadList(&entries);
    if (rc != ERROR_SUCCESS) {
        ComplainLine(L"load list LoadImages unreadable, 0x%08lX", static_cast<unsigned long>(HRESULT_FROM_WIN32(rc)));
        return kExitNoList;
    }
    SayLine(L"load list holds %u module(s)", static_cast<unsigned>(entries.size()));

    WaitForDependencies(options.after);
    const std::wstring hostDir = ProgramFolder();
    std::vector<HostedPlugin> running;
    for (const std::wstring& entry : entries) {
        HostedPlugin plugin;
        if (StartPlugin(hostDir, entry, &plugin)) running.push_back(plugin);
    }
    if (running.empty()) {
        ComplainLine(L"no plug-in started; exit %d", kExitNoPlugin);
        StopFinished();
        return kExitNoPlugin;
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
