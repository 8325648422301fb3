#pragma once
// The files the Windows-side benchmarks make, digest and remove, and their sizes as the tables print them.
#include <windows.h>
#include <stdio.h>

#include <string>
#include <vector>

// The file made again holding exactly the size bytes at data.
inline bool WriteBytes(const std::wstring& path, const void* data, DWORD size) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = size == 0 || WriteFile(h, data, size, &written, nullptr);
    CloseHandle(h);
    return ok && written == size;
}

// A file of size bytes of a fixed pseudo-random content; the digest's cost
// does not depend on what the bytes are.
inline bool WriteFileOfSize(const std::wstring& path, DWORD size) {
    std::vector<BYTE> data(size);
    unsigned seed = 1;
    for (BYTE& b : data) b = static_cast<BYTE>((seed = seed * 1103515245u + 12345u) >> 16);
    return WriteBytes(path, data.data(), size);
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

// The folder and all below it, read-only files included.
inline void RemoveFolder(const std::wstring& dir) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveFolder(path);
            } else {
                SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    RemoveDirectoryW(dir.c_str());
}

// A fresh folder %TEMP%<stem>_<process id> for one run; empty, said on stderr, when it cannot be made.
inline std::wstring MakeRunFolder(const wchar_t* stem) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t base[MAX_PATH];
    wsprintfW(base, L"%s%s_%lu", temp, stem, GetCurrentProcessId());
    if (!CreateDirectoryW(base, nullptr)) {
        fprintf(stderr, "cannot create %ls\n", base);
        return std::wstring();
    }
    return base;
}
