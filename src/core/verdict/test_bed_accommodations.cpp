#include "core/verdict/test_bed_accommodations.h"

#include <wchar.h>

#include "common/bounded_string.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/record/fingerprint_record.h"

namespace {

const wchar_t* LastSeparator(const wchar_t* path) {
    const wchar_t* last = nullptr;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (IsPathSeparator(*c)) last = c;
    }
    return last;
}

// Whether the path's stream name fits (a path of at most 255 characters).
bool StreamNameFits(const wchar_t* path) {
    wchar_t name[kStreamNameCapacity];
    return BuildStreamName(path, name) != 0;
}

// '*' and '?', and '<', '>' and '"', which a listing reads as DOS wildcards.
bool HoldsPatternCharacter(const wchar_t* name) { return wcspbrk(name, L"*?<>\"") != nullptr; }

}  // namespace

const wchar_t* ListedSpelling(const wchar_t* path, wchar_t (&listed)[MAX_PATH], FileIdentity* listedFile) {
    const wchar_t* separator = LastSeparator(path);
    if (separator == nullptr || separator[1] == L'\0' || HoldsPatternCharacter(separator + 1)) return path;
    WIN32_FIND_DATAW found;
    const ExactPath exact(path);
    UniqueFind find(FindFirstFileW(exact.get(), &found));
    if (!find || wcscmp(found.cFileName, separator + 1) == 0) return path;

    const size_t folder = static_cast<size_t>(separator + 1 - path);
    if (folder >= MAX_PATH) return nullptr;
    wmemcpy(listed, path, folder);
    listed[folder] = L'\0';
    if (FAILED(AppendBounded(listed, MAX_PATH, found.cFileName))) return nullptr;
    ContentStamp givenStamp, listedStamp;
    if (!ReadContentStampOf(path, &givenStamp) || !ReadContentStampOf(listed, &listedStamp) ||
        !SameFile(givenStamp.file, listedStamp.file)) {
        return nullptr;
    }
    *listedFile = listedStamp.file;
    // A short name may leave room for the stream's name where the long one does not.
    if (!StreamNameFits(listed) && StreamNameFits(path)) return path;
    return listed;
}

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
