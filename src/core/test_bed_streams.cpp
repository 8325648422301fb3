#include "core/test_bed_streams.h"

#include <wchar.h>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/fingerprint_record.h"

namespace {

const wchar_t* NameOf(const wchar_t* path) {
    const wchar_t* name = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (*c == L'\\' || *c == L'/') name = c + 1;
    }
    return name;
}

}  // namespace

bool SiblingStreamOfAnotherFile(const wchar_t* path) {
    wchar_t stream[kStreamNameCapacity];
    if (path == nullptr || !BuildStreamName(path, stream)) return false;
    if (wcspbrk(NameOf(path), L"*?<>\"") != nullptr) return false;
    WIN32_FIND_DATAW found;
    const ExactPath exact(stream);
    UniqueFind find(FindFirstFileW(exact.get(), &found));
    if (!find) return false;
    // Only a sibling shows a ':' in its name; it is this file's when spelled exactly so.
    return wcschr(found.cFileName, L':') != nullptr && wcscmp(found.cFileName, NameOf(stream)) != 0;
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
