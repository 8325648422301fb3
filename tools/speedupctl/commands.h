#pragma once
#include <string>

// The tool's commands. Each takes the file arguments as given and returns the
// exit code: 0 when every file went well, 1 when some failed (a line on stderr each).
int HashCommand(int count, wchar_t** files);
// verify: 1 also when a record is stale or invalid.
int ShowCommand(int count, wchar_t** files, bool verify);
int ClearCommand(int count, wchar_t** files);
// Walks each directory tree; 1 also when a record is stale or invalid.
int AuditCommand(int count, wchar_t** roots);

void ReportFailure(const wchar_t* path, const std::wstring& reason);
