#include "core/record_path.h"

#include <wchar.h>

#include "common/bounded_string.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"

RecordPath::RecordPath(const wchar_t* path, bool lookUp) : m_pszPath(path) {
    m_szListed[0] = L'\0';
    if (path == nullptr || !lookUp) return;
    const wchar_t* slash = wcsrchr(path, L'\\');
    // A pattern would list some other file.
    if (slash == nullptr || slash[1] == L'\0' || wcspbrk(slash + 1, L"*?") != nullptr) return;
    WIN32_FIND_DATAW found;
    const ExactPath exact(path);
    UniqueFind find(FindFirstFileW(exact.get(), &found));
    if (!find || wcscmp(found.cFileName, slash + 1) == 0) return;
    const size_t folder = static_cast<size_t>(slash + 1 - path);
    if (folder >= MAX_PATH) return;
    wmemcpy(m_szListed, path, folder);
    m_szListed[folder] = L'\0';
    if (FAILED(AppendBounded(m_szListed, MAX_PATH, found.cFileName))) return;
    // A short name may leave room for the stream's name where the long one does not.
    const size_t streamSuffix = 4;  // ":QOR"
    if (wcslen(m_szListed) + streamSuffix >= MAX_PATH && wcslen(path) + streamSuffix < MAX_PATH) return;
    m_pszPath = m_szListed;
}
