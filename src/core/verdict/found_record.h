#pragma once
// The record a verdict finds on the file it judged, looked at before it acts:
// a fingerprint verdict writes none over a valid one, a withdrawing verdict
// deletes only a valid one.
#include <windows.h>

class RecordPath;

struct FoundRecord {
    bool valid;
    BYTE digest[16];  // the record's, when valid
};

// A valid record is one that reads whole and verifies. The stream is closed
// before anything else touches the file; a record path that reaches no
// stream of the judged file has no record.
FoundRecord FindValidRecord(const RecordPath& recordPath);

// A final verdict that writes nothing lets its kept digest go. A digest that
// the file's valid record holds was taken from that record, so nothing was
// kept for it, and the fingerprinted file is left untouched.
void ForgetUnlessFromRecord(const wchar_t* path, const BYTE* digest16, const FoundRecord& found);
