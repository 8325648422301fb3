#pragma once
// One message of a message-mode pipe, read whole: a message longer than the
// buffer comes in parts (ERROR_MORE_DATA), each appended until the last. The
// notification pipe's listener reads with it, and so do the tests that stand
// where the listener would.
#include <windows.h>

#include <string>

constexpr DWORD kPipeReadBytes = 4096;

// The message as UTF-16, the sender's terminator included; false when the
// read fails (the client has gone, the pipe was disconnected).
inline bool ReadPipeMessage(HANDLE pipe, std::wstring* message) {
    message->clear();
    std::string bytes;
    char buffer[kPipeReadBytes];
    for (;;) {
        DWORD got = 0;
        const BOOL ok = ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr);
        bytes.append(buffer, got);
        if (ok) break;
        if (GetLastError() != ERROR_MORE_DATA) return false;
    }
    message->assign(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
    return true;
}
