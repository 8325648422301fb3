#include "common/directory_identity.h"

#include "common/exact_path.h"
#include "common/unique_handles.h"

bool ReadDirectoryId(const wchar_t* path, DirectoryId* id) {
    // Backup semantics open a directory; without FILE_FLAG_OPEN_REPARSE_POINT
    // a junction or symbolic link is followed to its target.
    UniqueFile directory(CreateExactFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    BY_HANDLE_FILE_INFORMATION info;
    if (!directory || !GetFileInformationByHandle(directory.get(), &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->indexHigh = info.nFileIndexHigh;
    id->indexLow = info.nFileIndexLow;
    return true;
}
