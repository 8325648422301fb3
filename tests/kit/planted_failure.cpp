// Planted into an unzipped kit by kit_test.sh, never shipped: a test that
// fails (exit code 3), one that hangs (--hang), and one that passes but leaves
// a hanging child behind (--leave).
#include <windows.h>

#include <stdio.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"--hang") {
        HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        WaitForSingleObject(never, INFINITE);
        return 0;
    }
    if (mode == L"--leave") {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(self) + L"\" --hang";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION child = {};
        if (!CreateProcessW(self, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) return 1;
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
        printf("planted: a child left running\n");
        return 0;
    }
    printf("planted: this test fails\n");
    return 3;
}
