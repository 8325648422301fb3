#pragma once
// What a file's "QOR" stream holds, as the module would judge it, with the
// reason when the stream cannot be looked at.
#include <windows.h>

#include <string>

#include "common/unique_handles.h"
#include "core/record/fingerprint_record.h"

enum RecordState {
    kNoStream,
    kShortStream,    // fewer bytes than a record: Inspection::streamSize
    kValidRecord,
    kInvalidRecord,  // see Inspection::check
    kPathTooLong,    // no stream name fits: the module never records the file
    kNotInspected,   // see Inspection::reason
};

struct Inspection {
    RecordState state = kNotInspected;
    FingerprintCheck check = kRecordValid;
    FingerprintRecord record = {};
    DWORD streamSize = 0;
    bool fileOpens = false;  // kPathTooLong: the file itself opens (256 to 259 characters)
    std::wstring reason;
};

// Opens the file's stream read-only with every kind of sharing: looking needs
// no write access, and it does not stop others who hold or open the stream
// with sharing. Empty with the last error set on failure.
UniqueFile LookAtStream(const wchar_t* path);

Inspection InspectRecord(const wchar_t* path);

std::wstring CheckText(const Inspection& inspection);  // which test an invalid record fails
std::wstring ShortStreamText(DWORD size);              // "stream of 31 bytes, no record"
std::wstring ErrorText(DWORD error);                   // a Win32 error as a short phrase
