#include "common/exact_path.h"

#include <wchar.h>

#include "common/bounded_string.h"

namespace {

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

bool IsDotName(const wchar_t* name, size_t length) {
    return (length == 1 && name[0] == L'.') || (length == 2 && name[0] == L'.' && name[1] == L'.');
}

// True when no name after the path's root is empty, "." or "..", and no "/"
// appears: such a path means the same with the prefix as without it. A final
// backslash is allowed.
bool NamesStandAsTheyAre(const wchar_t* names) {
    if (wcschr(names, L'/') != nullptr) return false;
    const wchar_t* name = names;
    while (*name != L'\0') {
        const wchar_t* end = wcschr(name, L'\\');
        const size_t length = end != nullptr ? static_cast<size_t>(end - name) : wcslen(name);
        if (length == 0 || IsDotName(name, length)) return false;
        if (end == nullptr) break;
        name = end + 1;
    }
    return true;
}

// "X:\..." or "\\...", spelt with backslashes.
bool IsBackslashedFullPath(const wchar_t* path) {
    return (IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') || (path[0] == L'\\' && path[1] == L'\\');
}

// "\\.\..." and "\\?\...": already the form the system takes as it is.
bool IsDeviceOrPrefixed(const wchar_t* path) { return (path[2] == L'.' || path[2] == L'?') && path[3] == L'\\'; }

// A path of MAX_PATH characters or more (a relative one: joined to the
// current directory) that is not in the "\\?\" form. XP refuses to open it;
// a system that takes it (Wine) re-reads its names as in a short plain path,
// so "d.\x.dll" opens "d\x.dll" and "nul.dll" the device.
bool IsPlainLongPath(const wchar_t* path) {
    if (path == nullptr || wcsncmp(path, L"\\\\?\\", 4) == 0) return false;
    if (wcslen(path) >= MAX_PATH) return true;
    if (IsBackslashedFullPath(path)) return false;
    // A relative path is opened below the current directory: their joined
    // length counts. (Its full name cannot tell: "CON.DLL" gives "\\.\CON".)
    if (path[0] != L'\\' && !(IsDriveLetter(path[0]) && path[1] == L':')) {
        const DWORD current = GetCurrentDirectoryW(0, nullptr);  // the terminator included
        return current + wcslen(path) >= MAX_PATH;
    }
    return GetFullPathNameW(path, 0, nullptr, nullptr) > MAX_PATH;
}

}  // namespace

bool IsFullPath(const wchar_t* path) {
    return (IsDriveLetter(path[0]) && path[1] == L':' && IsPathSeparator(path[2])) ||
           (IsPathSeparator(path[0]) && IsPathSeparator(path[1]));
}

ExactPath::ExactPath(const wchar_t* path) : m_pszPath(path) {
    m_szPrefixed[0] = L'\0';
    if (path == nullptr || wcslen(path) >= MAX_PATH) return;
    const wchar_t* prefix = nullptr;
    const wchar_t* rest = nullptr;
    if (IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\') {
        prefix = L"\\\\?\\";
        rest = path;
        if (!NamesStandAsTheyAre(path + 3)) return;
    } else if (path[0] == L'\\' && path[1] == L'\\' && path[2] != L'\0' && !IsDeviceOrPrefixed(path)) {
        prefix = L"\\\\?\\UNC\\";
        rest = path + 2;
        if (!NamesStandAsTheyAre(rest)) return;
    } else {
        return;
    }
    if (FAILED(CopyBounded(m_szPrefixed, kPrefixedCapacity, prefix)) ||
        FAILED(AppendBounded(m_szPrefixed, kPrefixedCapacity, rest))) {
        return;
    }
    m_pszPath = m_szPrefixed;
}

HANDLE CreateExactFile(const wchar_t* path, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    // Handed on plain, such a path would name another file or a device where
    // the system takes it; XP refuses it, and so does every open here.
    if (IsPlainLongPath(path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_HANDLE_VALUE;
    }
    const ExactPath exact(path);
    HANDLE h = CreateFileW(exact.get(), access, share, nullptr, disposition, flags, nullptr);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    // Only a disk file is read, written or digested; a device opened here is let go at once.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_OPEN_FAILED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

DWORD GetExactFileAttributes(const wchar_t* path) {
    if (IsPlainLongPath(path)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return INVALID_FILE_ATTRIBUTES;
    }
    const ExactPath exact(path);
    return GetFileAttributesW(exact.get());
}
