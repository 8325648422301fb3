#pragma once
// The path by which a verdict reaches the record of the file it judged: the
// folder as the verdict gives it, the file's name as that folder lists it. A
// checker may answer with another spelling of the path (another case, the
// short name); where streams are kept by name beside their file (Wine's
// emulation, and ntfs-3g under Wine, whose names are case-sensitive), only
// the listed name reaches the file's own stream. On NTFS every name reaches
// the same stream.
//
// A listed name other than the one given is taken only when it opens as the
// same file as the path given (same volume serial and file index): in a
// case-sensitive folder "AB.DLL" may open "Ab.dll" and list "AB.dll". A name holding a character that a
// listing reads as a pattern is never listed. Where no spelling is known to
// reach the judged file's own stream, there is none: the record goes onto the
// judged file or nowhere.
#include <windows.h>

#include "core/content_stamp.h"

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
    const wchar_t* ListedSpelling(const wchar_t* path);

    wchar_t m_szListed[MAX_PATH];
    const wchar_t* m_pszPath;
    DWORD m_dwRefusal;
    FileIdentity m_listedFile;
};
