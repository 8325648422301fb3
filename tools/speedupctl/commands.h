#pragma once
#include <string>

// The tool's commands. Each takes the file arguments as given and returns the
// exit code: 0 when every file went well, 1 when some failed (a line on stderr each).
int HashCommand(int count, wchar_t** files);
// verify: 1 also when a record is stale or invalid.
int ShowCommand(int count, wchar_t** files, bool verify);
// force: an invalid record goes too.
int ClearCommand(int count, wchar_t** files, bool force);
// Walks each directory tree; 1 also when a record is stale or invalid.
// clearStale: each stale record reported is deleted, and 1 only for what is left.
int AuditCommand(int count, wchar_t** roots, bool clearStale);

// Deletes the file's stream with the module's own call; false with the reason
// on stderr (ReportFailure).
bool DeleteRecord(const wchar_t* path);

void ReportFailure(const wchar_t* path, const std::wstring& reason);
