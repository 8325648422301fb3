// Child program of the log tests: it runs from a copy in a fixture folder, so
// that the log lives beside it, and reports what the log did in its exit code.
#include <windows.h>

#include <string.h>

#include "log/speedup_log.h"

namespace {
// Thread routine; the tag tells the two writers' lines apart.
DWORD WINAPI WriteMany(void* tag) {
    for (int i = 0; i < 300; ++i)
        SpeedupLog::Instance()->Write("thread %s line %03d with some padding text\r\n", static_cast<const char*>(tag), i);
    return 0;
}

// Share mode 0 makes the open fail while any handle to the file is open, including one of this
// process. True therefore means that the file exists and nobody holds it; a missing file gives
// false.
bool CanOpenExclusively(const wchar_t* name) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, name);
    HANDLE f = CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc > 1 ? argv[1] : "write";
    if (strcmp(mode, "write") == 0) {
        const int a = SpeedupLog::Instance()->Write("abc <%d>!\r\n", 7);
        const int b = SpeedupLog::Instance()->WriteDetail("[%d] %s\r\n", 2, "C:\\x.dll");
        // Packs both results into one exit code: 1 from each call gives 11, and 0 from both gives
        // 0.
        return a * 10 + b;
    }
    if (strcmp(mode, "late-dir") == 0) {
        // The log is obtained before the folder is made. Swapping these steps would test a folder
        // that was there from the start.
        SpeedupLog* log = SpeedupLog::Instance();
        wchar_t path[MAX_PATH];
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        wcscpy(wcsrchr(path, L'\\') + 1, L"log");
        CreateDirectoryW(path, nullptr);
        return log->Write("late\r\n");
    }
    if (strcmp(mode, "threads") == 0) {
        HANDLE threads[2] = {CreateThread(nullptr, 0, WriteMany, const_cast<char*>("A"), 0, nullptr),
                             CreateThread(nullptr, 0, WriteMany, const_cast<char*>("B"), 0, nullptr)};
        WaitForMultipleObjects(2, threads, TRUE, 60000);
        CloseHandle(threads[0]);
        CloseHandle(threads[1]);
        return 0;
    }
    if (strcmp(mode, "held-detail") == 0) {
        const int written = SpeedupLog::Instance()->Write("never\r\n");
        // The tens digit reports that speedup.log is free, so 10 means nothing written and the
        // file released.
        return written + (CanOpenExclusively(L"log\\speedup.log") ? 10 : 0);
    }
    // An unknown mode gets a code that no test expects.
    return 100;
}
