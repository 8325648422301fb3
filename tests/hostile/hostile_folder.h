#pragma once
// The install folder of hostile_host: the program, speedup.dll, qor.dll, the
// hostile checker as MOXRep.DLL, the IPC double as dorazi2.dll, speedup.ini
// (every file drawn, no pacing, no start-up delay) and log\. And the seed a
// run uses: the environment variable's when it is set, else a fresh one.
#include <doctest/doctest.h>
#include <windows.h>

#include <stdlib.h>

#include <map>
#include <string>

#include "staged_child.h"
#include "test_support.h"

namespace testing_support {

struct HostileFolder : StagedChild {
    HostileFolder() : StagedChild(L"hostile", L"hostile_host.exe") {
        staged_ = Exists(exe);
        for (const wchar_t* file : {L"speedup.dll", L"qor.dll"}) staged_ = Stage(file) && staged_;
        staged_ = Stage(BinPath(L"hostile_checker\\MOXRep.DLL"), L"MOXRep.DLL") && staged_;
        staged_ = Stage(BinPath(L"ipc_double\\dorazi2.dll"), L"dorazi2.dll") && staged_;
        staged_ = WriteBytes(dir.file(L"speedup.ini"), "[Performance]\r\nOverlay=32768\r\nIoIdle=0\r\nStartupDelay=0\r\n") && staged_;
        staged_ = MakeLogFolder() && staged_;
    }
    bool staged() const { return staged_; }

private:
    bool staged_ = false;
};

inline unsigned SeedFrom(const char* variable) {
    char text[32];
    const DWORD length = GetEnvironmentVariableA(variable, text, sizeof(text));
    if (length > 0 && length < sizeof(text)) return static_cast<unsigned>(strtoul(text, nullptr, 10));
    return (GetTickCount() ^ (GetCurrentProcessId() << 16)) % 1000000000u + 1;
}

// One run of the host in `mode` from a fresh folder, with the seed that
// `variable` gives (told, so that a failing run can be run again) and the
// product key cleared before and after; the host's report, and the seed in
// *used when that is given.
inline std::map<std::string, std::string> RunSeeded(const wchar_t* mode, const char* variable,
                                                    unsigned* used = nullptr) {
    const unsigned seed = SeedFrom(variable);
    if (used != nullptr) *used = seed;
    MESSAGE("seed " << seed << " (" << variable << "=" << seed << " runs it again)");
    DeleteKeyTree(kProductKey);
    HostileFolder folder;
    REQUIRE(folder.staged());
    std::map<std::string, std::string> r = folder.Run(std::wstring(mode) + L" seed=" + std::to_wstring(seed), 180000);
    DeleteKeyTree(kProductKey);
    return r;
}

}  // namespace testing_support
