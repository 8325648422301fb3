#pragma once
// The path by which a verdict reaches the record of the file it judged: a
// full path only, spelled as ListedSpelling gives it (the folder as the
// verdict gives it, the file's name as that folder lists it; see
// test_bed_accommodations.h). Where no spelling is known to reach the judged
// file's own stream, there is none: the record goes onto the judged file or
// nowhere.
#include <windows.h>

#include "core/digest/content_stamp.h"  // FileIdentity

class RecordPath {
public:
    // Lists the folder; a null path stays null.
    explicit RecordPath(const wchar_t* path);
    RecordPath(const RecordPath&) = delete;
    RecordPath& operator=(const RecordPath&) = delete;
    // The spelling to use, or null when none reaches the judged file's stream.
    const wchar_t* get() const { return m_pszPath; }
    // Why get() is null: ERROR_INVALID_NAME for a path that is not a full one
    // (relative, or rooted without a drive: it would name a file below the
    // host's current directory, which no walk submitted), ERROR_ALREADY_EXISTS
    // when the record's name is another file's.
    DWORD Refusal() const { return m_dwRefusal; }
    // The file the listed name was found to open as, when get() is that name
    // rather than the path given: a hold taken by the path given must be on it.
    const FileIdentity* ListedFile() const { return m_pszPath == m_szListed ? &m_listedFile : nullptr; }

private:
    wchar_t m_szListed[MAX_PATH];
    const wchar_t* m_pszPath;
    DWORD m_dwRefusal;
    FileIdentity m_listedFile;
};
