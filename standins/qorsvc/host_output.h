#pragma once
// One line per lifecycle step on standard output, failures on standard error,
// each flushed at once so that a watching script sees it while the host runs.
#include <windows.h>

void SayLine(const wchar_t* format, ...);
void ComplainLine(const wchar_t* format, ...);
