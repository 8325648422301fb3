// The IPC channel against the real stand-ins: dorazi2.dll beside this test
// program and a running PelionSvc.exe.
#include <doctest/doctest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>

#include "components/ipc_channel.h"
#include "host_fixture.h"
#include "shell/speedup_service.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Bounds the waits on the helper processes, so that one that hangs gives a failed check and not a
// stuck test run.
constexpr DWORD kWaitMs = 10000;

// One PelionSvc.exe, stopped through its stop event and waited for.
class MonitorProcess {
public:
    // Both events exist before the process starts, because it is given their names on its command
    // line. The names carry this process's id, so test programs running side by side do not share
    // events. Both are manual-reset and stay set once set.
    explicit MonitorProcess(const std::wstring& log) {
        wchar_t tag[64];
        _snwprintf(tag, 63, L"speedup.test.%lu.", GetCurrentProcessId());
        // _snwprintf writes no terminator when the text fills the count it was given.
        tag[63] = L'\0';
        const std::wstring ready = std::wstring(tag) + L"ready";
        const std::wstring stop = std::wstring(tag) + L"stop";
        ready_ = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
        stop_ = CreateEventW(nullptr, TRUE, FALSE, stop.c_str());
        // CreateProcessW may write into its command line, so it needs a modifiable buffer and not
        // a literal or c_str().
        std::wstring command = L"\"" + BinPath(L"PelionSvc.exe") + L"\" --log \"" + log + L"\" --ready-event " +
                               ready + L" --stop-event " + stop;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &process_)) {
            CloseHandle(process_.hThread);
        }
    }
    // Works after an explicit Stop too: setting the event again changes nothing and the wait on an
    // ended process returns at once. Termination is left for a process that does not end in time
    // or ends with another code than 0.
    ~MonitorProcess() {
        if (process_.hProcess != nullptr && !Stop()) TerminateProcess(process_.hProcess, 1);
        if (process_.hProcess != nullptr) CloseHandle(process_.hProcess);
        CloseHandle(ready_);
        CloseHandle(stop_);
    }
    bool WaitReady() {
        if (process_.hProcess == nullptr) return false;
        // The process handle is waited on as well, so a monitor that dies at start-up is reported
        // at once and not after ten seconds. If both are signalled, the lower index wins and the
        // result is ready.
        HANDLE waits[2] = {ready_, process_.hProcess};
        return WaitForMultipleObjects(2, waits, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
    // True when the process ended within the time limit and returned 0. Needs a process that was
    // started.
    bool Stop() {
        SetEvent(stop_);
        DWORD code = 1;
        return WaitForSingleObject(process_.hProcess, kWaitMs) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(process_.hProcess, &code) && code == 0;
    }
    DWORD id() const { return process_.dwProcessId; }

private:
    HANDLE ready_;
    HANDLE stop_;
    // Stays zeroed when CreateProcessW fails; WaitReady and the destructor recognise that by the
    // null hProcess.
    PROCESS_INFORMATION process_ = {};
};

// A PelionSvc.exe that takes a text and never answers; stopped at destruction.
class SilentMonitor {
public:
    SilentMonitor() {
        // Copied under the monitor's name, since the IPC module looks for processes called
        // PelionSvc.exe.
        REQUIRE(CopyFileW(BinPath(L"silent_monitor.exe").c_str(), dir_.file(L"PelionSvc.exe").c_str(), FALSE));
        const std::wstring tag = L"speedup.silent." + std::to_wstring(GetCurrentProcessId()) + L".";
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (tag + L"ready").c_str());
        stop_ = CreateEventW(nullptr, TRUE, FALSE, (tag + L"stop").c_str());
        process_ = new Background(L"\"" + dir_.file(L"PelionSvc.exe") + L"\" " + tag + L"ready " + tag + L"stop \"" +
                                      dir_.file(L"got.txt") + L"\"",
                                  dir_.file(L"out.txt"));
        ready_ok_ = process_->running() && WaitForSingleObject(ready, kWaitMs) == WAIT_OBJECT_0;
        CloseHandle(ready);
    }
    // The process has to be gone before the members are destroyed, because the temp folder holds
    // its running image and its output files.
    ~SilentMonitor() {
        SetEvent(stop_);
        process_->WaitForExit(kWaitMs);
        delete process_;
        CloseHandle(stop_);
    }
    bool ready_ok() const { return ready_ok_; }
    DWORD id() const { return process_->pid(); }
    // The file holds the raw bytes read from the pipe, taken here as UTF-16. A terminator that was
    // sent along is part of the result.
    std::wstring Received() const {
        std::string bytes;
        ReadBytes(dir_.file(L"got.txt"), &bytes);
        return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    }

private:
    TempDir dir_{L"silent"};
    HANDLE stop_ = nullptr;
    Background* process_ = nullptr;
    bool ready_ok_ = false;
};

// Whether ToolHelp lists process `first` before process `second`.
bool ListedBefore(DWORD first, DWORD second) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    DWORD seen_first = 0;
    bool before = false;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == first) seen_first = 1;
        // The walk ends at the second process, so the answer depends on whether the first had
        // turned up by then. If the second is not listed at all, the answer is false.
        if (entry.th32ProcessID == second) {
            before = seen_first != 0;
            break;
        }
    }
    CloseHandle(snapshot);
    return before;
}

// Argument and result slot of SendOnThread. The result may be read once the thread has ended.
struct Sending {
    IMoxIpc* ipc;
    const wchar_t* text;
    int result;
};
DWORD WINAPI SendOnThread(void* parameter) {
    Sending* sending = static_cast<Sending*>(parameter);
    sending->result = MOXIpcSendStringToProc(sending->ipc, sending->text);
    return 0;
}

std::string MonitorLog(const std::wstring& log) {
    std::string text;
    ReadBytes(log, &text);
    return text;
}
}  // namespace

TEST_CASE("a PelionSvc.exe process receives the registration texts through dorazi2.dll") {
    TempDir dir(L"pelion");
    const std::wstring log = dir.file(L"pelion.log");
    MonitorProcess monitor(log);
    REQUIRE(monitor.WaitReady());

    CSpeedupService service;
    service.m_hModule = GetModuleHandleW(nullptr);  // dorazi2.dll lies beside this program
    REQUIRE(LoadIpcModule(service.m_hModule, &service.m_hIpcModule, &service.m_pIpc) == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"add_proc_id 4242") == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"remove_proc_id 4242") == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"add_proc_id forty") == 0);  // refused
    // Kept because ReleaseIpcModule leaves the module loaded: the handle is compared with the
    // loaded module and then freed here.
    HMODULE ipcModule = service.m_hIpcModule;
    ReleaseIpcModule(&service.m_pIpc);
    CHECK(service.m_pIpc == nullptr);
    CHECK(GetModuleHandleW(BinPath(L"dorazi2.dll").c_str()) == ipcModule);
    FreeLibrary(ipcModule);

    // The monitor is stopped before its log is read, so the log is complete.
    REQUIRE(monitor.Stop());
    std::string text;
    REQUIRE(ReadBytes(log, &text));
    CHECK(text.find("add_proc_id 4242\r\nregistered: 4242\r\n") != std::string::npos);
    // After the removal the list of registered processes is empty, so nothing follows the colon.
    CHECK(text.find("remove_proc_id 4242\r\nregistered:\r\n") != std::string::npos);
    CHECK(text.find("add_proc_id forty\r\n") != std::string::npos);
}

TEST_CASE("a monitor that never answers holds a send up for the bound only, and the next monitor gets its text") {
    TempDir dir(L"pelion");
    const std::wstring log = dir.file(L"pelion.log");
    SilentMonitor silent;
    REQUIRE(silent.ready_ok());
    MonitorProcess monitor(log);
    REQUIRE(monitor.WaitReady());
    // Start order does not guarantee ToolHelp's order. Were the answering monitor asked first, the
    // test would not show that a send gets past a silent one.
    REQUIRE(ListedBefore(silent.id(), monitor.id()));  // the IPC module asks the silent one first

    CSpeedupService service;
    service.m_hModule = GetModuleHandleW(nullptr);
    REQUIRE(LoadIpcModule(service.m_hModule, &service.m_hIpcModule, &service.m_pIpc) == 1);
    Sending sending = {service.m_pIpc, L"add_proc_id 4242", -1};
    const DWORD began = GetTickCount();
    // Sent on a thread of its own, so that an endless send shows up as a wait that times out.
    HANDLE thread = CreateThread(nullptr, 0, &SendOnThread, &sending, 0, nullptr);
    REQUIRE(thread != nullptr);
    // Far past the bound: a send that waits for the silent monitor's answer
    // without limit is still waiting.
    REQUIRE(WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0);
    CloseHandle(thread);
    MESSAGE("the send took " << (GetTickCount() - began) << " ms");
    CHECK(sending.result == 1);  // the answering monitor accepted it
    // Sixteen characters and the terminator make 17, so the terminator must have been sent too.
    CHECK(silent.Received() == std::wstring(L"add_proc_id 4242", 17));
    HMODULE ipcModule = service.m_hIpcModule;
    ReleaseIpcModule(&service.m_pIpc);
    FreeLibrary(ipcModule);
    REQUIRE(monitor.Stop());
    CHECK(MonitorLog(log).find("add_proc_id 4242\r\nregistered: 4242\r\n") != std::string::npos);
}

TEST_CASE("an idle client of the monitor holds up no registration") {
    TempDir dir(L"pelion");
    const std::wstring log = dir.file(L"pelion.log");
    MonitorProcess monitor(log);
    REQUIRE(monitor.WaitReady());
    const std::wstring pipe = L"\\\\.\\pipe\\PelionSvc." + std::to_wstring(monitor.id());
    // Connects to the monitor's pipe and writes nothing. The handle stays open until both sends
    // are done, so the monitor has to serve them beside this client.
    HANDLE idle = CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(idle != INVALID_HANDLE_VALUE);

    CSpeedupService service;
    service.m_hModule = GetModuleHandleW(nullptr);
    REQUIRE(LoadIpcModule(service.m_hModule, &service.m_hIpcModule, &service.m_pIpc) == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"add_proc_id 4242") == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"remove_proc_id 4242") == 1);
    HMODULE ipcModule = service.m_hIpcModule;
    ReleaseIpcModule(&service.m_pIpc);
    FreeLibrary(ipcModule);
    CloseHandle(idle);
    REQUIRE(monitor.Stop());
    const std::string text = MonitorLog(log);
    CHECK(text.find("add_proc_id 4242\r\nregistered: 4242\r\n") != std::string::npos);
    CHECK(text.find("remove_proc_id 4242\r\nregistered:\r\n") != std::string::npos);
}
