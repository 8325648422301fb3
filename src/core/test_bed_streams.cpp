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

void RemoveStreamLeftByRefusedCreate(const wchar_t* path) {
    // Another writer of the file, which on such a volume holds its streams
    // too, may keep the delete off for a moment.
    constexpr int kTries = 20;
    constexpr DWORD kBetweenTriesMs = 5;
    for (int i = 0; i < kTries; ++i) {
        if (DeleteEmptyStream(path) || GetLastError() != ERROR_SHARING_VIOLATION) return;
        Sleep(kBetweenTriesMs);
    }
}

bool StreamOpenWouldBeRefused(const wchar_t* path) {
    // The access and sharing of the record's stream, asked of the file: on a
    // volume that keeps share access per file the answer is the same.
    UniqueFile probe(CreateExactFile(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, OPEN_EXISTING, 0));
    return !probe && GetLastError() == ERROR_SHARING_VIOLATION;
}
