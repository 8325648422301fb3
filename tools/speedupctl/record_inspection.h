#pragma once
// What a file's "QOR" stream holds, as the module would judge it, with the
// reason when the stream cannot be looked at.
#include <windows.h>

#include <string>

#include "core/fingerprint_record.h"

enum RecordState {
    kNoRecord,       // no stream, or one shorter than a record
    kValidRecord,
    kInvalidRecord,  // see Inspection::check
    kNotInspected,   // see Inspection::reason
};

struct Inspection {
    RecordState state = kNotInspected;
    FingerprintCheck check = kRecordValid;
    FingerprintRecord record = {};
    DWORD streamSize = 0;
    std::wstring reason;
};

Inspection InspectRecord(const wchar_t* path);

std::wstring CheckText(const Inspection& inspection);  // which test an invalid record fails
std::wstring ErrorText(DWORD error);                   // a Win32 error as a short phrase
