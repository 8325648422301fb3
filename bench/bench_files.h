#pragma once
// The files the Windows-side benchmarks digest, and their sizes as the tables print them.
#include <windows.h>

#include <string>
#include <vector>

// A file of size bytes of a fixed pseudo-random content; the digest's cost
// does not depend on what the bytes are.
inline bool WriteFileOfSize(const std::wstring& path, DWORD size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::vector<BYTE> data(size);
    unsigned seed = 1;
    for (BYTE& b : data) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    DWORD written = 0;
    const BOOL ok = size == 0 || WriteFile(h, data.data(), size, &written, nullptr);
    CloseHandle(h);
    return ok && written == size;
}

// "4 KB", "2 MB".
inline std::string SizeText(DWORD size) {
    char text[16];
    if (size >= 1048576) {
        wsprintfA(text, "%lu MB", size / 1048576);
    } else {
        wsprintfA(text, "%lu KB", size / 1024);
    }
    return text;
}
