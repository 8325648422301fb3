#pragma once
// The module's walk of one directory tree: samples files for submission,
// paces the rest, polls the exit event before every entry and flushes the
// checker at the end of every directory. The tree walk itself, with its path
// limit and its rule for directory links, is schedule/tree_walk.h.
#include <windows.h>

#include "schedule/tree_walk.h"

class CSpeedup;

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent);  // always 1
