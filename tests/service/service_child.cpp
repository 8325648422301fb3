// Child program of the service tests. It runs from a copy in a fixture folder
// (the log, the checker DLL and the cache file live beside the host
// executable) and writes what it saw to "report.txt" beside itself, one
// key=value per line.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "bare_core.h"
#include "common/hresults.h"
#include "components/checker_wrapper.h"
#include "double_control.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"
#include "shell/speedup_service.h"
#include "speedup_doubles.h"
#include "child_args.h"
#include "child_probes.h"
#include "report_writer.h"
#include "thread_locale.h"

using namespace testing_support;

namespace {
std::wstring Joined(doubles::CallLog& log) {
    std::wstring all;
    for (const std::wstring& call : log.Calls()) all += (all.empty() ? L"" : L"|") + call;
    return all;
}

// Whether the file named by "SP_Param3" can be opened exclusively, i.e. the
// service holds no handle on it.
bool PipeTargetFree() {
    wchar_t name[256] = {};
    DWORD size = sizeof(name) - sizeof(wchar_t);
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Velmora\\AntiVirus", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegQueryValueExW(key, L"SP_Param3", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(key);
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

// One file through the running core: submitted, then the checker flushed
// under the core's mutex so that its verdict has arrived on return.
void SubmitThroughCore(CSpeedupService* service, const wchar_t* path, ReportWriter& report) {
    CSpeedup* core = service->m_pSpeedup;
    if (core == nullptr) return;
    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    core->SubmitFile(path, exit_event);
    WaitForSingleObject(core->m_hMutex, INFINITE);
    report.Hex("flush", core->m_pChecker->Flush());
    ReleaseMutex(core->m_hMutex);
    CloseHandle(exit_event);
}

// A MOXRep.DLL that is the fault-injecting checker double: its list.Init, the
// fifth call it sees, fails.
DoubleControl g_control = {};
void IgnoreCall(DoubleControl*, const wchar_t*) {}
void FailCheckerListInit() {
    g_control.record = IgnoreCall;
    g_control.failAt = 5;
    g_control.failResult = static_cast<HRESULT>(0x80070005L);
    PublishControlAddress("SPEEDUP_DOUBLE_CONTROL", &g_control);
}

// Initialize .. Uninitialize on a service object, in the host's order unless
// told otherwise ("twice", "start", "skip-stop"; "again": Initialize .. Uninitialize
// once more on the same object).
int Lifecycle(int argc, wchar_t** argv) {
    ReportWriter report;
    if (HasChildFlag(argc, argv, L"fail-list-init")) FailCheckerListInit();
    report.Put("pid", GetCurrentProcessId());
    const int threads_before = ThreadsOfThisProcess();
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();

    const HRESULT init = service->Initialize(GetModuleHandleW(nullptr));
    report.Hex("init", init);
    report.Put("initialized", service->m_bInitialized);
    report.Put("first", service->m_dwFirstSpeedup);
    report.Put("pipe", service->m_hNotifyPipe != nullptr);
    report.Put("core", service->m_pSpeedup != nullptr);
    report.Put("ipc", service->m_pIpc != nullptr);
    report.Put("core_pipe_same", service->m_pSpeedup != nullptr &&
                                     service->m_pSpeedup->m_hNotifyPipe == service->m_hNotifyPipe);
    // The core's digests pause by the settings' own IoIdle, so that a changed setting applies at once.
    report.Put("core_paced_by_settings", service->m_pSpeedup != nullptr &&
                                             service->m_pSpeedup->m_pdwIoIdle == &CSpeedupPolicy::Instance()->m_dwIoIdle);
    report.Put("moxrep_loaded_after_init", GetModuleHandleW(L"MOXRep.DLL") != nullptr);
    if (HasChildFlag(argc, argv, L"probe-file")) report.Put("file_free", PipeTargetFree());
    if (const wchar_t* path = ChildValue(argc, argv, L"submit")) SubmitThroughCore(service, path, report);
    if (HasChildFlag(argc, argv, L"twice")) {
        CSpeedup* core = service->m_pSpeedup;
        HANDLE pipe = service->m_hNotifyPipe;
        report.Hex("second_init", service->Initialize(GetModuleHandleW(nullptr)));
        report.Put("second_kept", service->m_pSpeedup == core && service->m_hNotifyPipe == pipe &&
                                      service->m_bInitialized == 1);
    }
    if (HasChildFlag(argc, argv, L"start")) {
        report.Hex("start", service->Start());
        report.Put("work_thread", service->m_hWorkThread != nullptr);
    }
    if (!HasChildFlag(argc, argv, L"skip-stop")) report.Hex("stop", service->Stop());
    report.Hex("uninit", service->Uninitialize());
    report.Put("work_thread_after", service->m_hWorkThread != nullptr || service->m_hExitEvent != nullptr);
    if (HasChildFlag(argc, argv, L"skip-stop")) report.Hex("stop", service->Stop());
    report.Put("initialized_after", service->m_bInitialized);
    report.Put("core_after", service->m_pSpeedup != nullptr);
    report.Put("ipc_after", service->m_pIpc != nullptr);
    report.Put("pipe_after", service->m_hNotifyPipe != nullptr);
    if (HasChildFlag(argc, argv, L"again")) {
        // A second life of the same object, after the registry has changed.
        report.Hex("again_init", service->Initialize(GetModuleHandleW(nullptr)));
        report.Put("again_first", service->m_dwFirstSpeedup);
        service->Stop();
        service->Uninitialize();
    }
    report.Put("dorazi2_loaded", GetModuleHandleW(L"dorazi2.dll") != nullptr);
    report.Put("moxrep_loaded", GetModuleHandleW(L"MOXRep.DLL") != nullptr);
    report.Put("threads_left", ThreadsOfThisProcess() - threads_before);
    report.Hex("uninit_again", service->Uninitialize());
    report.Put("release", service->Release());
    return 0;
}

// The OS gate: with a later Windows the object stays in Created, and Stop
// leaves the settings watcher that someone else started alone.
int OsGate() {
    ReportWriter report;
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    GetVersionExW(&version);
    report.Put("major", version.dwMajorVersion);
    CSpeedupPolicy::Instance()->Initialize();
    CSpeedupService* service = new CSpeedupService();
    service->AddRef();
    report.Hex("init", service->Initialize(GetModuleHandleW(nullptr)));
    report.Hex("start", service->Start());
    report.Put("work_thread", service->m_hWorkThread != nullptr);
    report.Hex("stop", service->Stop());
    report.Put("watcher_kept", CSpeedupPolicy::Instance()->m_hWatchThread != nullptr);
    report.Hex("uninit", service->Uninitialize());
    report.Put("supported", service->m_nOsSupported);
    service->Release();
    CSpeedupPolicy::Instance()->Uninitialize();
    return 0;
}

// The speed core alone, with a recording IPC object: what is sent when Init
// succeeds or fails beside this copy ("refuse": the monitor refuses texts).
int CoreInit(int argc, wchar_t** argv) {
    ReportWriter report;
    report.Put("pid", GetCurrentProcessId());
    doubles::RecordingIpc ipc;
    ipc.accept = !HasChildFlag(argc, argv, L"refuse");
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->AddRef();
    const HRESULT init = core->Init(doubles::ForModule(&ipc), GetModuleHandleW(nullptr));
    report.Hex("init", init);
    report.Text("sent_by_init", Joined(ipc.sent));
    report.Put("left_open", core->m_pChecker != nullptr || core->m_hMutex != nullptr ||
                                core->m_hApcThread != nullptr || core->m_hApcEvent != nullptr);
    report.Put("moxrep_loaded", GetModuleHandleW(L"MOXRep.DLL") != nullptr);
    if (SUCCEEDED(init)) {
        core->Uninit();
        report.Text("sent", Joined(ipc.sent));
    }
    core->Release();
    return 0;
}

bool PutFile(const std::wstring& path, const char* content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(file);
    return ok != 0;
}

// A name with line ends, a line of its own and other control characters;
// no such file exists.
const wchar_t kForgedName[] = L"forged\r\n[2000-01-01 00:00:00] Speedup end uninitialize!\r\nnext\x01\x1b\t\n.exe";

// Log lines of submission and verdicts: a file that cannot be digested, a
// verdict on a path too long for a stream, a plain verdict, verdicts on files
// changed since their digest, and a name that holds control characters.
int LogLines(int argc, wchar_t** argv) {
    ReportWriter report;
    doubles::RecordingCheckerList list;
    doubles::BareCore bare(&list);
    CSpeedup* core = bare.core;
    HANDLE exit_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const BYTE digest[16] = {1, 2, 3};

    const std::wstring missing = HereFile(L"missing.exe");
    core->SubmitFile(missing.c_str(), exit_event);
    report.Put("checks", list.checks);

    std::wstring long_path = HereFile(L"");
    while (long_path.size() < 252) long_path += L'q';
    long_path += L".dll";
    report.Text("long_path", long_path);
    core->Callback()->OnCheckResult(long_path.c_str(), 0, 1, digest, 2, 0);
    core->Callback()->OnCheckResult(HereFile(L"plain.dll").c_str(), 0, 1, digest, -7, 0);

    // Digested, then rewritten with another size or deleted before the verdict.
    const std::wstring rewritten = HereFile(L"rewritten.dll");
    const std::wstring deleted = HereFile(L"deleted.dll");
    for (const std::wstring& path : {rewritten, deleted}) {
        PutFile(path, "content");
        core->SubmitFile(path.c_str(), exit_event);
        BYTE judged[16];
        memcpy(judged, list.last_digest, 16);
        if (path == rewritten) PutFile(path, "other content");
        if (path == deleted) DeleteFileW(path.c_str());
        core->Callback()->OnCheckResult(path.c_str(), 0, 1, judged, 2, 0);
    }
    report.Put("checks_after_changes", list.checks);

    const std::wstring forged = HereFile(kForgedName);
    core->SubmitFile(forged.c_str(), exit_event);
    core->Callback()->OnCheckResult(forged.c_str(), 0, 1, digest, 2, 0);

    // Names whose best-fit look-alikes would forge a path in the log, logged
    // in code page 1252, which the rows of the test are written for.
    {
        const ScopedThreadLocale english(kUsEnglish);
        report.Put("lookalike_code_page", english.set() ? ThreadCodePage() : 0);
        for (const wchar_t* name : {L"system32\xFF3Ckernel32.dll", L"evil\x2215..\x2215notepad.exe",
                                    L"\x0416\x0443\x0440\x043d\x0430\x043b.dll"}) {
            core->Callback()->OnCheckResult(HereFile(name).c_str(), 0, 1, digest, 1, 0);
        }
    }
    CloseHandle(exit_event);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"lifecycle";
    if (wcscmp(mode, L"lifecycle") == 0) return Lifecycle(argc, argv);
    if (wcscmp(mode, L"os-gate") == 0) return OsGate();
    if (wcscmp(mode, L"core-init") == 0) return CoreInit(argc, argv);
    if (wcscmp(mode, L"log-lines") == 0) return LogLines(argc, argv);
    return 100;
}
