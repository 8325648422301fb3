#pragma once
// Helpers for tests that run a host-like child program in a folder of its
// own, beside the stand-ins of the product's modules: background stand-in
// processes, the monitor service, the child's report and its log lines.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "staged_child.h"  // InOrder, CountOf
#include "test_support.h"

namespace testing_support {

// A program running for one test, its standard output and error in a file.
// Terminated at destruction if it still runs.
class Background {
public:
    Background(const std::wstring& command_line, const std::wstring& output);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool running() const { return process_.hProcess != nullptr; }
    DWORD pid() const { return process_.dwProcessId; }
    bool WaitForExit(DWORD timeout_ms) const;
    DWORD ExitCode() const;  // STILL_ACTIVE while it runs
    void Stop();
    std::string Output() const;

private:
    std::wstring output_;
    PROCESS_INFORMATION process_ = {};
};

// The monitor-service stand-in PelionSvc.exe with a log of its own, ready when
// built and stopped by its event at destruction. Tests that start it take the
// "monitor_service" lock: the IPC module finds every running PelionSvc.exe.
class Monitor {
public:
    Monitor();
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    bool ready_ok() const { return ready_ok_; }
    std::string Log() const;

private:
    TempDir dir_{L"pelion"};
    HANDLE stop_ = nullptr;
    Background* process_ = nullptr;
    bool ready_ok_ = false;
};

}  // namespace testing_support
