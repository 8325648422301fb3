#include "schedule/work_thread.h"

#include <process.h>

#include "common/thread_stop.h"
#include "log/speedup_log.h"
#include "schedule/directory_walker.h"
#include "schedule/speedup_policy.h"

namespace {
SpeedupLog* Log() { return SpeedupLog::Instance(); }

// Only WAIT_OBJECT_0 is the exit signal: a time-out and a failed wait alike
// let the schedule go on.
bool ExitSignalled(const WorkThreadFields* fields, DWORD timeoutMs) {
    return WaitForSingleObject(*fields->exitEvent, timeoutMs) == WAIT_OBJECT_0;
}

void Walk(const WorkThreadFields* fields, const wchar_t* windowsDir) {
    ScanDirectory(*fields->core, windowsDir, *fields->exitEvent);
}

bool IsReady(const WorkThreadFields* fields) {
    return fields != nullptr && *fields->core != nullptr && *fields->exitEvent != nullptr;
}

// First start after installation: walk at once, then rest. True when the
// rest ended by time-out.
bool RunFirstScan(const WorkThreadFields* fields, const wchar_t* windowsDir) {
    Log()->Write("It's the first windows scan after install!\r\n");
    Walk(fields, windowsDir);
    Log()->Write("First scan end!\r\n");
    Log()->Write("Begin sleep about 12 hours!\r\n");
    if (ExitSignalled(fields, CSpeedupPolicy::Instance()->m_dwTaskSleep)) return false;
    Log()->Write("Sleep end!\r\n");
    return true;
}

// Any later start: wait StartupDelay first. True when the delay ran out.
bool RunStartupDelay(const WorkThreadFields* fields) {
    Log()->Write("It's not the first windows scan after install!\r\n");
    Log()->Write("Delay about 20 minutes ...\r\n");
    if (ExitSignalled(fields, CSpeedupPolicy::Instance()->m_dwStartupDelay)) return false;
    Log()->Write("Delay End!\r\n");
    return true;
}

void RunScanLoop(const WorkThreadFields* fields, const wchar_t* windowsDir) {
    do {
        Log()->Write("Begin scan the Windows directory!\r\n");
        Walk(fields, windowsDir);
        Log()->Write("Scan end!\r\n");
    } while (!ExitSignalled(fields, CSpeedupPolicy::Instance()->m_dwTaskSleep));
}

void RunSchedule(const WorkThreadFields* fields, const wchar_t* windowsDir) {
    // The first-run value is read once per thread start and never cleared here.
    const bool walkOn = *fields->firstSpeedup != 0 ? RunFirstScan(fields, windowsDir) : RunStartupDelay(fields);
    if (walkOn) RunScanLoop(fields, windowsDir);
    Log()->Write("Got a exit signal!\r\n");
}

// Undoes a half-done BeginWorkThread; 0.
int FailBegin(WorkThreadFields* fields) {
    EndWorkThread(fields);
    return 0;
}
}  // namespace

int BeginWorkThread(WorkThreadFields* fields) {
    Log()->Write("BeginWorkThread ...\r\n");
    if (*fields->exitEvent == nullptr) {
        *fields->exitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (*fields->exitEvent == nullptr) {
            Log()->Write("Create exit event failed!\r\n");
            return FailBegin(fields);
        }
    }
    if (*fields->workThread != nullptr) return 1;
    *fields->workThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ScanThreadRoutine, fields, 0, nullptr));
    if (*fields->workThread == nullptr) {
        Log()->Write("Start ScanThreadRoutine failed!\r\n");
        return FailBegin(fields);
    }
    return 1;
}

int EndWorkThread(WorkThreadFields* fields) {
    Log()->Write("Start EndWorkThread...\r\n");
    // A thread stuck in a checker call that does not return is cut off past
    // the grace time; the mutexes it held are left abandoned, and every wait
    // on them takes them over. Said, since a terminate may leave a lock of the
    // process held.
    if (StopThreadByEvent(fields->workThread, fields->exitEvent)) Log()->Write("ScanThreadRoutine terminated!\r\n");
    Log()->Write("End EndWorkThread!\r\n");
    return 1;
}

unsigned __stdcall ScanThreadRoutine(void* parameter) {
    const WorkThreadFields* fields = static_cast<const WorkThreadFields*>(parameter);
    Log()->Write("ScanThreadRoutine starting ...\r\n");
    if (!IsReady(fields)) {
        Log()->Write("Private Error!\r\n");
    } else {
        wchar_t windowsDir[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryW(windowsDir, MAX_PATH);
        if (length == 0 || length > MAX_PATH) {
            Log()->Write("GetWindowsDirectoryW() failed!\r\n");
        } else {
            RunSchedule(fields, windowsDir);
        }
    }
    Log()->Write("ScanThreadRoutine end!\r\n");
    _endthreadex(0);
    return 0;
}
