#include "record_inspection.h"

namespace {

Inspection NotInspected(const std::wstring& reason) {
    Inspection result;
    result.reason = reason;
    return result;
}

}  // namespace

Inspection InspectRecord(const wchar_t* path) {
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return NotInspected(ErrorText(GetLastError()));
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return NotInspected(L"is a directory");

    // The module's own open: full access, no sharing.
    speedup::CStreamHelper stream;
    if (!stream.Open(path)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            Inspection result;
            result.state = kNoRecord;
            return result;
        }
        if (error == ERROR_FILENAME_EXCED_RANGE) return NotInspected(L"path longer than 255 characters, no stream possible");
        return NotInspected(L"cannot open the stream: " + ErrorText(error));
    }
    Inspection result;
    result.streamSize = GetFileSize(stream.Handle(), nullptr);
    if (result.streamSize < sizeof(FingerprintRecord)) {
        result.state = kNoRecord;
        return result;
    }
    if (!stream.ReadRecord(&result.record)) return NotInspected(L"cannot read the stream: " + ErrorText(GetLastError()));
    result.check = CheckFingerprint(&result.record);
    result.state = result.check == kRecordValid ? kValidRecord : kInvalidRecord;
    return result;
}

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

std::wstring ErrorText(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return L"no such file";
        case ERROR_ACCESS_DENIED: return L"access denied";
        case ERROR_SHARING_VIOLATION: return L"in use by another process";
        case ERROR_FILENAME_EXCED_RANGE: return L"path too long";
        default: break;
    }
    return L"error " + std::to_wstring(error);
}
