#include "core/digest/content_stamp.h"

#include "common/exact_path.h"
#include "common/unique_handles.h"

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.volumeSerial == b.volumeSerial && a.indexHigh == b.indexHigh && a.indexLow == b.indexLow;
}

bool ReadContentStamp(HANDLE file, ContentStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION info;
    stamp->taken = false;
    if (!GetFileInformationByHandle(file, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    stamp->file.volumeSerial = info.dwVolumeSerialNumber;
    stamp->file.indexHigh = info.nFileIndexHigh;
    stamp->file.indexLow = info.nFileIndexLow;
    stamp->sizeHigh = info.nFileSizeHigh;
    stamp->sizeLow = info.nFileSizeLow;
    stamp->lastWrite = info.ftLastWriteTime;
    stamp->taken = true;
    return true;
}

bool ReadContentStampOf(const wchar_t* path, ContentStamp* stamp) {
    stamp->taken = false;
    UniqueFile file(CreateExactFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    return file && ReadContentStamp(file.get(), stamp);
}

bool SameFileAndSize(const ContentStamp& a, const ContentStamp& b) {
    return SameFile(a.file, b.file) && a.sizeHigh == b.sizeHigh && a.sizeLow == b.sizeLow;
}

bool SameStamp(const ContentStamp& a, const ContentStamp& b) {
    return SameFileAndSize(a, b) && a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
           a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime;
}
