#include "core/record_path.h"

#include <wchar.h>

#include "common/bounded_string.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"

namespace {

constexpr size_t kStreamSuffix = 4;  // ":QOR"

// The last separator: '/' separates as '\' does.
const wchar_t* LastSeparator(const wchar_t* path) {
    const wchar_t* last = nullptr;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') last = c;
    }
    return last;
}

// '*' and '?', and '<', '>' and '"', which a listing reads as DOS wildcards.
bool HoldsPatternCharacter(const wchar_t* name) { return wcspbrk(name, L"*?<>\"") != nullptr; }

}  // namespace

RecordPath::RecordPath(const wchar_t* path)
    : m_pszPath(nullptr), m_dwRefusal(ERROR_INVALID_NAME), m_listedFile() {
    m_szListed[0] = L'\0';
    if (path == nullptr || !IsFullPath(path)) return;
    m_dwRefusal = ERROR_ALREADY_EXISTS;
    const wchar_t* spelling = ListedSpelling(path);
    if (spelling == nullptr) return;
    m_pszPath = spelling;
    m_dwRefusal = ERROR_SUCCESS;
}

// The path as given when the folder lists its name so, or cannot list it; the
// folder joined with the listed name when both open as one file; else null.
const wchar_t* RecordPath::ListedSpelling(const wchar_t* path) {
    const wchar_t* separator = LastSeparator(path);
    if (separator == nullptr || separator[1] == L'\0' || HoldsPatternCharacter(separator + 1)) return path;
    WIN32_FIND_DATAW found;
    const ExactPath exact(path);
    UniqueFind find(FindFirstFileW(exact.get(), &found));
    if (!find || wcscmp(found.cFileName, separator + 1) == 0) return path;

    const size_t folder = static_cast<size_t>(separator + 1 - path);
    if (folder >= MAX_PATH) return nullptr;
    wmemcpy(m_szListed, path, folder);
    m_szListed[folder] = L'\0';
    if (FAILED(AppendBounded(m_szListed, MAX_PATH, found.cFileName))) return nullptr;
    ContentStamp given, listed;
    if (!ReadContentStampOf(path, &given) || !ReadContentStampOf(m_szListed, &listed) ||
        !SameFile(given.file, listed.file)) {
        return nullptr;
    }
    m_listedFile = listed.file;
    // A short name may leave room for the stream's name where the long one does not.
    if (wcslen(m_szListed) + kStreamSuffix >= MAX_PATH && wcslen(path) + kStreamSuffix < MAX_PATH) return path;
    return m_szListed;
}
