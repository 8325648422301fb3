#pragma once
// The work thread: first walk at once after installation, otherwise after
// StartupDelay; then a walk every TaskSleep. Every wait is on the exit event.
#include <windows.h>

class CSpeedupService;

int BeginWorkThread(CSpeedupService* service);  // 1 when the thread runs
int EndWorkThread(CSpeedupService* service);    // always 1
unsigned __stdcall ScanThreadRoutine(void* service);
