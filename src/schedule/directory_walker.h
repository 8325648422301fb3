#pragma once
// Depth-first walk of one directory tree: samples files for submission,
// paces the rest, polls the exit event before every entry and flushes the
// checker at the end of every directory. A directory link that leads back to
// a directory on the current walk path is not entered.
#include <windows.h>

class CSpeedup;

// Pattern and child paths hold at most 519 characters: twice MAX_PATH, so
// that the walk reaches below the usual limit of the Windows directory. What
// does not fit is neither listed nor handed on.
constexpr size_t kWalkPathCapacity = 520;

// out (kWalkPathCapacity characters): directory, a backslash unless it already
// ends in one, then tail; false when any part does not fit.
bool JoinWalkPath(wchar_t* out, const wchar_t* directory, const wchar_t* tail);

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent);  // always 1
