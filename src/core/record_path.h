#pragma once
// The path by which a verdict reaches its file's record: the folder as the
// verdict gives it, the file's name as that folder lists it. A checker may
// answer with another spelling of the path (another case, the short name);
// where streams are kept by name beside their file (Wine's emulation, and
// ntfs-3g under Wine, whose names are case-sensitive), only the listed name
// reaches the file's own stream. On NTFS every name reaches the same stream.
#include <windows.h>

class RecordPath {
public:
    // Without lookUp the path is taken as given: the look-up lists the folder
    // (a scan of it under Wine), which a verdict that neither writes nor
    // deletes a record does not pay. A null path stays null.
    RecordPath(const wchar_t* path, bool lookUp);
    RecordPath(const RecordPath&) = delete;
    RecordPath& operator=(const RecordPath&) = delete;
    // The path given when the folder does not list the name, or when the
    // listed name would leave no room for the stream's name and the given
    // one does.
    const wchar_t* get() const { return m_pszPath; }

private:
    wchar_t m_szListed[MAX_PATH];
    const wchar_t* m_pszPath;
};
