#include "schedule/work_thread.h"

#include <process.h>

#include "common/thread_stop.h"
#include "log/speedup_log.h"
#include "schedule/directory_walker.h"
#include "schedule/speedup_policy.h"
#include "shell/speedup_service.h"

namespace {
SpeedupLog* Log() { return SpeedupLog::Instance(); }

// Only WAIT_OBJECT_0 is the exit signal: a time-out and a failed wait alike
// let the schedule go on.
bool ExitSignalled(const CSpeedupService* service, DWORD timeoutMs) {
    return WaitForSingleObject(service->m_hExitEvent, timeoutMs) == WAIT_OBJECT_0;
}

void Walk(CSpeedupService* service, const wchar_t* windowsDir) {
    ScanDirectory(service->m_pSpeedup, windowsDir, service->m_hExitEvent);
}

bool IsReady(const CSpeedupService* service) {
    return service != nullptr && service->m_pSpeedup != nullptr && service->m_hExitEvent != nullptr;
}

// First start after installation: walk at once, then rest. True when the
// rest ended by time-out.
bool RunFirstScan(CSpeedupService* service, const wchar_t* windowsDir) {
    Log()->Write("It's the first windows scan after install!\r\n");
    Walk(service, windowsDir);
    Log()->Write("First scan end!\r\n");
    Log()->Write("Begin sleep about 12 hours!\r\n");
    if (ExitSignalled(service, CSpeedupPolicy::Instance()->m_dwTaskSleep)) return false;
    Log()->Write("Sleep end!\r\n");
    return true;
}

// Any later start: wait StartupDelay first. True when the delay ran out.
bool RunStartupDelay(CSpeedupService* service) {
    Log()->Write("It's not the first windows scan after install!\r\n");
    Log()->Write("Delay about 20 minutes ...\r\n");
    if (ExitSignalled(service, CSpeedupPolicy::Instance()->m_dwStartupDelay)) return false;
    Log()->Write("Delay End!\r\n");
    return true;
}

void RunScanLoop(CSpeedupService* service, const wchar_t* windowsDir) {
    do {
        Log()->Write("Begin scan the Windows directory!\r\n");
        Walk(service, windowsDir);
        Log()->Write("Scan end!\r\n");
    } while (!ExitSignalled(service, CSpeedupPolicy::Instance()->m_dwTaskSleep));
}

void RunSchedule(CSpeedupService* service, const wchar_t* windowsDir) {
    // m_dwFirstSpeedup is read once per thread start and never cleared here.
    const bool walkOn = service->m_dwFirstSpeedup != 0 ? RunFirstScan(service, windowsDir) : RunStartupDelay(service);
    if (walkOn) RunScanLoop(service, windowsDir);
    Log()->Write("Got a exit signal!\r\n");
}
}  // namespace

int BeginWorkThread(CSpeedupService* service) {
    Log()->Write("BeginWorkThread ...\r\n");
    if (service->m_hExitEvent == nullptr) {
        service->m_hExitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (service->m_hExitEvent == nullptr) {
            Log()->Write("Create exit event failed!\r\n");
            EndWorkThread(service);
            return 0;
        }
    }
    if (service->m_hWorkThread != nullptr) return 1;
    service->m_hWorkThread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ScanThreadRoutine, service, 0, nullptr));
    if (service->m_hWorkThread == nullptr) {
        Log()->Write("Start ScanThreadRoutine failed!\r\n");
        EndWorkThread(service);
        return 0;
    }
    return 1;
}

int EndWorkThread(CSpeedupService* service) {
    Log()->Write("Start EndWorkThread...\r\n");
    // A thread stuck in a file read or a checker call past the grace time is
    // cut off; the mutexes it held are left abandoned, and every wait on them
    // takes them over.
    StopThreadByEvent(&service->m_hWorkThread, &service->m_hExitEvent);
    Log()->Write("End EndWorkThread!\r\n");
    return 1;
}

unsigned __stdcall ScanThreadRoutine(void* parameter) {
    CSpeedupService* service = static_cast<CSpeedupService*>(parameter);
    Log()->Write("ScanThreadRoutine starting ...\r\n");
    if (!IsReady(service)) {
        Log()->Write("Private Error!\r\n");
    } else {
        wchar_t windowsDir[MAX_PATH] = {};
        const UINT length = GetWindowsDirectoryW(windowsDir, MAX_PATH);
        if (length == 0 || length > MAX_PATH) {
            Log()->Write("GetWindowsDirectoryW() failed!\r\n");
        } else {
            RunSchedule(service, windowsDir);
        }
    }
    Log()->Write("ScanThreadRoutine end!\r\n");
    _endthreadex(0);
    return 0;
}
