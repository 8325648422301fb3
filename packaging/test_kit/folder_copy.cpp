/*
 * Copies a folder tree depth first, making each target folder before anything goes into it. The
 * first failure ends the whole copy with false, and what was copied by then stays.
 */
#include "folder_copy.h"

#include <windows.h>

#include "common/unique_handles.h"

bool MakeFolders(const std::wstring& path) {
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    const size_t slash = path.find_last_of(L"\\/");
    // Ends the climb at a drive root: for "C:\kit" the last slash is at 2 with ':' before it, so
    // "C:" is never tried as a folder.
    if (slash == std::wstring::npos || slash == 0 || path[slash - 1] == L':') return false;
    if (!MakeFolders(path.substr(0, slash))) return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool CopyFolder(const std::wstring& source, const std::wstring& target) {
    if (!MakeFolders(target)) return false;
    WIN32_FIND_DATAW found;
    UniqueFind find(FindFirstFileW((source + L"\\*").c_str(), &found));
    if (!find) return false;
    do {
        const std::wstring name = found.cFileName;
        // Following these two entries would recurse without end.
        if (name == L"." || name == L"..") continue;
        const std::wstring from = source + L"\\" + name;
        const std::wstring to = target + L"\\" + name;
        // FALSE lets CopyFileW overwrite a file already in the target.
        const bool ok = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? CopyFolder(from, to)
                                                                             : CopyFileW(from.c_str(), to.c_str(), FALSE) != 0;
        if (!ok) return false;
    } while (FindNextFileW(find.get(), &found));
    return true;
}
