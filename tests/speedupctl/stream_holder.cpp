// Test helper: stream_holder PATH opens PATH's "QOR" stream for reading and
// shares it for reading only, as another reader might; it prints "held" and
// keeps the stream open until its standard input ends. Exit code 0 when held.
#include <windows.h>

#include <string>

#include "common/unique_handles.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring name = std::wstring(argv[1]) + L":QOR";
    UniqueFile stream(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!stream) return 1;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "held\n", 5, &written, nullptr);
    char byte;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    return 0;
}
