// The IPC channel against the real stand-ins: dorazi2.dll beside this test
// program and a running PelionSvc.exe.
#include <doctest/doctest.h>

#include <stdio.h>

#include "components/ipc_channel.h"
#include "shell/speedup_service.h"
#include "test_support.h"

using namespace testing_support;

namespace {
constexpr DWORD kWaitMs = 10000;

// One PelionSvc.exe, stopped through its stop event and waited for.
class MonitorProcess {
public:
    explicit MonitorProcess(const std::wstring& log) {
        wchar_t tag[64];
        _snwprintf(tag, 63, L"speedup.test.%lu.", GetCurrentProcessId());
        tag[63] = L'\0';
        const std::wstring ready = std::wstring(tag) + L"ready";
        const std::wstring stop = std::wstring(tag) + L"stop";
        ready_ = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
        stop_ = CreateEventW(nullptr, TRUE, FALSE, stop.c_str());
        std::wstring command = L"\"" + BinPath(L"PelionSvc.exe") + L"\" --log \"" + log + L"\" --ready-event " +
                               ready + L" --stop-event " + stop;
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        if (CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                           &process_)) {
            CloseHandle(process_.hThread);
        }
    }
    ~MonitorProcess() {
        if (process_.hProcess != nullptr && !Stop()) TerminateProcess(process_.hProcess, 1);
        if (process_.hProcess != nullptr) CloseHandle(process_.hProcess);
        CloseHandle(ready_);
        CloseHandle(stop_);
    }
    bool WaitReady() {
        if (process_.hProcess == nullptr) return false;
        HANDLE waits[2] = {ready_, process_.hProcess};
        return WaitForMultipleObjects(2, waits, FALSE, kWaitMs) == WAIT_OBJECT_0;
    }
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
    PROCESS_INFORMATION process_ = {};
};
}  // namespace

TEST_CASE("a PelionSvc.exe process receives the registration texts through dorazi2.dll") {
    TempDir dir(L"pelion");
    const std::wstring log = dir.file(L"pelion.log");
    MonitorProcess monitor(log);
    REQUIRE(monitor.WaitReady());

    CSpeedupService service;
    service.m_hModule = GetModuleHandleW(nullptr);  // dorazi2.dll lies beside this program
    REQUIRE(LoadIpcModule(&service) == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"add_proc_id 4242") == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"remove_proc_id 4242") == 1);
    CHECK(MOXIpcSendStringToProc(service.m_pIpc, L"add_proc_id forty") == 0);  // refused
    HMODULE ipcModule = service.m_hIpcModule;
    ReleaseIpcModule(&service);
    CHECK(service.m_pIpc == nullptr);
    CHECK(GetModuleHandleW(BinPath(L"dorazi2.dll").c_str()) == ipcModule);
    FreeLibrary(ipcModule);

    REQUIRE(monitor.Stop());
    std::string text;
    REQUIRE(ReadBytes(log, &text));
    CHECK(text.find("add_proc_id 4242\r\nregistered: 4242\r\n") != std::string::npos);
    CHECK(text.find("remove_proc_id 4242\r\nregistered:\r\n") != std::string::npos);
    CHECK(text.find("add_proc_id forty\r\n") != std::string::npos);
}
