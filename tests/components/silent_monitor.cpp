// A monitor process that takes one text and never answers, copied as
// PelionSvc.exe so that the IPC module finds it. It writes the text it read
// to OUT_FILE and waits for its stop event.
//
//   silent_monitor READY_EVENT STOP_EVENT OUT_FILE
#include <windows.h>

#include "monitor_pipe.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 100;
    wchar_t name[64];
    MonitorPipeName(GetCurrentProcessId(), name, 64);
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                                   4096, 4096, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return 2;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    if (ready == nullptr || stop == nullptr) return 3;
    SetEvent(ready);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 4;
    char text[4096];
    DWORD got = 0;
    ReadFile(pipe, text, sizeof(text), &got, nullptr);
    HANDLE out = CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(out, text, got, &written, nullptr);
    CloseHandle(out);
    WaitForSingleObject(stop, INFINITE);
    CloseHandle(pipe);
    return 0;
}
