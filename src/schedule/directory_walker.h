#pragma once
// Depth-first walk of one directory tree: samples files for submission,
// paces the rest, polls the exit event before every entry and flushes the
// checker at the end of every directory. A directory link that leads back to
// a directory on the current walk path is not entered.
#include <windows.h>

class CSpeedup;

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent);  // always 1
