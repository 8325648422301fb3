#include "core/test_bed_streams.h"

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/fingerprint_record.h"

bool CoupledVolumeRefusedStream(const wchar_t* path) {
    wchar_t name[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, name)) return false;
    const DWORD everything = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    UniqueFile reader(CreateExactFile(name, GENERIC_READ, everything, OPEN_EXISTING, 0));
    if (!reader) return GetLastError() == ERROR_FILE_NOT_FOUND;
    reader.reset();
    UniqueFile writer(CreateExactFile(name, GENERIC_WRITE, everything, OPEN_EXISTING, 0));
    return !writer && GetLastError() == ERROR_SHARING_VIOLATION;
}
