#pragma once
// When the host ends: Ctrl+C, Ctrl+Break, the end of its console (closed,
// log-off, shut-down), or a time limit.
#include <windows.h>

// Installs the console handler. False when it cannot be installed.
bool InstallStopHandler();
// Blocks until a stop is asked for or limitMs has passed (INFINITE: no limit);
// returns what ended the wait, for the host's line.
const wchar_t* WaitForStop(DWORD limitMs);
// Tells a console-end handler that the plug-ins are down, so it may return
// and let the system end the process.
void StopFinished();
