#pragma once
// One file's record as show and audit report it: the line for standard
// output, or the reason it could not be looked at.
#include <string>

enum RecordFinding {
    kFoundNoStream,
    kFoundShortStream,
    kFoundRecord,     // valid, not compared with the content
    kFoundCurrent,    // valid and the content still has its digest
    kFoundStale,      // valid, but the content's digest differs
    kFoundInvalid,
    kFoundOutOfReach,  // the path leaves no room for a stream name: a line, or past MAX_PATH RecordReport::failure
    kFoundFailure,     // see RecordReport::failure
};

struct RecordReport {
    RecordFinding finding = kFoundFailure;
    std::wstring line;     // "PATH: ...\n", unless failure is set
    std::wstring failure;  // why the file could not be looked at
};

// verify: digest the content and compare it with a valid record's digest.
RecordReport ReportRecord(const wchar_t* path, bool verify);

// A record that the module trusts but the content no longer matches, or
// bytes in the stream that are not a record: what --verify and audit flag.
inline bool IsFlagged(RecordFinding finding) { return finding == kFoundStale || finding == kFoundInvalid; }
