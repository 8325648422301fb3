#include "record_inspection.h"

#include "common/exact_path.h"

namespace {

Inspection NotInspected(const std::wstring& reason) {
    Inspection result;
    result.reason = reason;
    return result;
}

Inspection WithState(RecordState state) {
    Inspection result;
    result.state = state;
    return result;
}

Inspection PathTooLong(bool fileOpens) {
    Inspection result = NotInspected(L"path longer than 255 characters, no stream possible");
    result.state = kPathTooLong;
    result.fileOpens = fileOpens;
    return result;
}

}  // namespace

UniqueFile LookAtStream(const wchar_t* path) {
    wchar_t name[kStreamNameCapacity];
    if (!BuildStreamName(path, name)) return UniqueFile();
    return UniqueFile(CreateExactFile(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
}

Inspection InspectRecord(const wchar_t* path) {
    const DWORD attributes = GetExactFileAttributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILENAME_EXCED_RANGE) return PathTooLong(false);
    if (attributes == INVALID_FILE_ATTRIBUTES) return NotInspected(ErrorText(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NotInspected(L"is a directory");

    UniqueFile stream = LookAtStream(path);
    if (!stream) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return WithState(kNoStream);
        if (error == ERROR_FILENAME_EXCED_RANGE) return PathTooLong(true);
        return NotInspected(L"cannot open the stream: " + ErrorText(error));
    }
    Inspection result;
    DWORD got = 0;
    if (!ReadFile(stream.get(), &result.record, sizeof result.record, &got, nullptr)) {
        return NotInspected(L"cannot read the stream: " + ErrorText(GetLastError()));
    }
    stream.reset();  // held for this one read, so the module's own opens rarely meet it
    if (got < sizeof result.record) {
        result.state = kShortStream;
        result.streamSize = got;
        return result;
    }
    result.check = CheckFingerprint(&result.record);
    result.state = result.check == kRecordValid ? kValidRecord : kInvalidRecord;
    return result;
}

// Meant for kInvalidRecord: check starts as kRecordValid, so an Inspection that never reached
// CheckFingerprint would read as "valid" too.
std::wstring CheckText(const Inspection& inspection) {
    switch (inspection.check) {
        case kRecordBadMagic: return L"wrong magic";
        case kRecordBadTag: return L"wrong tag";
        case kRecordBadVersion: return L"version " + std::to_wstring(inspection.record.version);
        case kRecordBadChecksum: return L"wrong checksum";
        case kRecordValid: break;
    }
    return L"valid";
}

std::wstring ShortStreamText(DWORD size) {
    return L"stream of " + std::to_wstring(size) + (size == 1 ? L" byte" : L" bytes") + L", no record";
}

// A code without a phrase keeps its number: 1117 gives "error 1117".
std::wstring ErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return L"no such file";
        case ERROR_ACCESS_DENIED: return L"access denied";
        case ERROR_SHARING_VIOLATION: return L"in use by another process";
        case ERROR_FILENAME_EXCED_RANGE: return L"path too long";
        case ERROR_DIRECTORY: return L"not a directory";
        default: break;
    }
    return L"error " + std::to_wstring(error);
}
