#pragma once
// The work thread: first walk at once after installation, otherwise after
// StartupDelay; then a walk every TaskSleep. Every wait is on the exit event.
#include <windows.h>

class CSpeedup;

// The fields of the thread's owner (the service object) that the thread and
// its start and end use, by address: Begin and End fill and clear the two
// handles, and the thread reads the core, the event and the first-run value
// from the owner at each use. The owner keeps this beside them.
struct WorkThreadFields {
    HANDLE* exitEvent;
    HANDLE* workThread;
    CSpeedup* const* core;
    const DWORD* firstSpeedup;
};

int BeginWorkThread(WorkThreadFields* fields);  // 1 when the thread runs
int EndWorkThread(WorkThreadFields* fields);    // always 1
unsigned __stdcall ScanThreadRoutine(void* fields);  // a WorkThreadFields*
