#pragma once
// Doubles of what the walker calls: the speed core's SubmitFile, the
// wrapper's Flush and the settings. They record the walk as a list of events:
// "submit <path>" and "flush".
#include <windows.h>

#include <string>
#include <vector>

class CSpeedup;

namespace walk_doubles {

struct Recorder {
    std::vector<std::wstring> events;
    HANDLE mutex = nullptr;          // the core's mutex, which Flush must hold
    bool flushWithoutMutex = false;  // set when a Flush ran without holding it
    std::wstring stopAtSubmit;       // SubmitFile of this path sets stopEvent
    HANDLE stopEvent = nullptr;
    LONG settingsReads = 0;          // CSpeedupPolicy::Instance() calls
    LONG signalAtRead = 0;           // the read that sets readReached
    HANDLE readReached = nullptr;
};

Recorder& Record();
void Reset();
void SetSettings(DWORD overlay, DWORD ioIdle);

// A core with a wrapper and a mutex, as CSpeedup::Init leaves it.
CSpeedup* NewCore();
void DropChecker(CSpeedup* core);  // as CSpeedup::Uninit leaves it
void DeleteCore(CSpeedup* core);

}  // namespace walk_doubles
