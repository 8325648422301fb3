#include "core/verdict/record_path.h"

#include "common/exact_path.h"
#include "core/verdict/test_bed_accommodations.h"

RecordPath::RecordPath(const wchar_t* path)
    : m_pszPath(nullptr), m_dwRefusal(ERROR_INVALID_NAME), m_listedFile() {
    m_szListed[0] = L'\0';
    if (path == nullptr || !IsFullPath(path)) return;
    m_dwRefusal = ERROR_ALREADY_EXISTS;
    const wchar_t* spelling = ListedSpelling(path, m_szListed, &m_listedFile);
    if (spelling == nullptr) return;
    m_pszPath = spelling;
    m_dwRefusal = ERROR_SUCCESS;
}
