#pragma once
// The form of a path in which Win32 takes every name as it stands. A full
// path ("X:\..." or "\\server\share\...") shorter than MAX_PATH gets the
// "\\?\" prefix, so that "nul.dll", "com1.dll" or "dir." (trailing dots and
// spaces) address the entry of that name, not a device or a sibling. Every
// other path is handed on as it is: a relative one, one holding "/", "." or
// ".." or an empty name, one already in a device or "\\?\" form, and one of
// MAX_PATH characters or more, which so keeps the limit XP sets: XP neither
// lists nor opens such a path, and the opens below refuse it everywhere.
#include <windows.h>

class ExactPath {
public:
    explicit ExactPath(const wchar_t* path);
    ExactPath(const ExactPath&) = delete;
    ExactPath& operator=(const ExactPath&) = delete;
    const wchar_t* get() const { return m_pszPath; }

private:
    static constexpr size_t kPrefixedCapacity = MAX_PATH + 8;  // "\\?\UNC\" adds six characters, "\\?\" four
    wchar_t m_szPrefixed[kPrefixedCapacity];
    const wchar_t* m_pszPath;
};

// '/' separates the names of a path as '\' does.
inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// "X:\..." or "\\..." (either separator): a path that names the same file
// whatever the current directory.
bool IsFullPath(const wchar_t* path);

// CreateFileW (no security attributes, no template) on the exact form of the
// path. A plain long path fails with ERROR_FILENAME_EXCED_RANGE, as XP fails
// it, before the system sees it. A handle that is not a disk file or directory
// (a device, a pipe) is closed again and the call fails with ERROR_OPEN_FAILED.
// INVALID_HANDLE_VALUE on failure, the last error telling why.
HANDLE CreateExactFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags);

// GetFileAttributesW on the exact form of the path; a plain long path fails
// with ERROR_FILENAME_EXCED_RANGE (INVALID_FILE_ATTRIBUTES).
DWORD GetExactFileAttributes(const wchar_t* path);
