// Child program of the work-thread tests. It runs from a copy in a fixture
// folder with "log" beside it, drives BeginWorkThread/EndWorkThread on a
// service object whose core is a bare CSpeedup, and stands in for the walker:
// each walk writes "walk <directory>" to the log. Which walk blocks on the
// exit event, and when the child stops the thread, the mode decides.
#include <windows.h>

#include <process.h>
#include <string.h>

#include "core/speedup_core.h"
#include "log/speedup_log.h"
#include "schedule/speedup_policy.h"
#include "schedule/work_thread.h"
#include "shell/speedup_service.h"

namespace {
constexpr DWORD kBound = 20000;

CSpeedupService* g_service = nullptr;
WorkThreadFields* Fields() { return &g_service->m_workThreadFields; }
LONG g_walks = 0;
LONG g_blockingWalk = 0;        // this walk waits for the exit event
bool g_ignoreExit = false;      // ... or for nothing that will come
HANDLE g_walkStarted = nullptr; // set when the blocking walk has begun
HANDLE g_never = nullptr;

enum Exit { kOk = 0, kBadMode = 10, kWrongArguments = 11, kTimedOut = 12, kWrongResult = 13, kNotTerminated = 14 };
int g_failure = kOk;
}  // namespace

// The walker as the thread sees it.
int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent) {
    const LONG walk = InterlockedIncrement(&g_walks);
    char narrow[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, path, -1, narrow, sizeof(narrow), nullptr, nullptr);
    SpeedupLog::Instance()->Write("walk %s\r\n", narrow);
    if (core != g_service->m_pSpeedup || exitEvent != g_service->m_hExitEvent) g_failure = kWrongArguments;
    if (walk == g_blockingWalk) {
        SetEvent(g_walkStarted);
        WaitForSingleObject(g_ignoreExit ? g_never : exitEvent, kBound);
    }
    return 1;
}

namespace {
bool WaitWalk() { return WaitForSingleObject(g_walkStarted, kBound) == WAIT_OBJECT_0; }

void Settings(DWORD startupDelay, DWORD taskSleep) {
    CSpeedupPolicy::Instance()->m_dwStartupDelay = startupDelay;
    CSpeedupPolicy::Instance()->m_dwTaskSleep = taskSleep;
}

// Begin, let walk `block` start, stop.
int RunUntilWalk(DWORD firstSpeedup, LONG block, DWORD startupDelay, DWORD taskSleep) {
    g_service->m_dwFirstSpeedup = firstSpeedup;
    g_blockingWalk = block;
    Settings(startupDelay, taskSleep);
    if (BeginWorkThread(Fields()) != 1) return kWrongResult;
    if (!WaitWalk()) return kTimedOut;
    EndWorkThread(Fields());
    return kOk;
}

unsigned __stdcall RoutineWithoutService(void*) { return ScanThreadRoutine(nullptr); }

int Run(const char* mode) {
    if (strcmp(mode, "first") == 0) return RunUntilWalk(1, 3, INFINITE, 100);
    if (strcmp(mode, "first-tasksleep0") == 0) return RunUntilWalk(1, 3, INFINITE, 0);
    if (strcmp(mode, "startup0") == 0) return RunUntilWalk(0, 1, 0, INFINITE);
    if (strcmp(mode, "first-stop-in-walk") == 0) return RunUntilWalk(1, 1, INFINITE, INFINITE);
    if (strcmp(mode, "later-stop-in-delay") == 0) {
        g_service->m_dwFirstSpeedup = 0;
        Settings(INFINITE, INFINITE);
        if (BeginWorkThread(Fields()) != 1) return kWrongResult;
        // Wherever the thread is, its delay ends on the exit event.
        EndWorkThread(Fields());
        return g_service->m_hExitEvent == nullptr && g_service->m_hWorkThread == nullptr ? kOk : kWrongResult;
    }
    if (strcmp(mode, "second-begin") == 0) {
        g_service->m_dwFirstSpeedup = 1;
        g_blockingWalk = 1;
        Settings(INFINITE, INFINITE);
        BeginWorkThread(Fields());
        if (!WaitWalk()) return kTimedOut;
        HANDLE thread = g_service->m_hWorkThread;
        HANDLE event = g_service->m_hExitEvent;
        if (BeginWorkThread(Fields()) != 1) return kWrongResult;
        if (g_service->m_hWorkThread != thread || g_service->m_hExitEvent != event) return kWrongResult;
        EndWorkThread(Fields());
        return kOk;
    }
    if (strcmp(mode, "end-unstarted") == 0) return EndWorkThread(Fields()) == 1 ? kOk : kWrongResult;
    if (strcmp(mode, "stop-start") == 0) {
        // Stop and Start on one service: a new event, a new thread, and with
        // FirstSpeedup still set, a walk at once again.
        if (RunUntilWalk(1, 1, INFINITE, INFINITE) != kOk) return kTimedOut;
        ResetEvent(g_walkStarted);
        g_walks = 0;
        return RunUntilWalk(1, 1, INFINITE, INFINITE);
    }
    if (strcmp(mode, "no-core") == 0) {
        // The thread ends by itself; its handles stay until EndWorkThread.
        CSpeedup* core = g_service->m_pSpeedup;
        g_service->m_pSpeedup = nullptr;
        BeginWorkThread(Fields());
        if (WaitForSingleObject(g_service->m_hWorkThread, kBound) != WAIT_OBJECT_0) return kTimedOut;
        if (BeginWorkThread(Fields()) != 1) return kWrongResult;  // no new thread
        EndWorkThread(Fields());
        g_service->m_pSpeedup = core;
        return RunUntilWalk(1, 1, INFINITE, INFINITE);
    }
    if (strcmp(mode, "no-service") == 0) {
        HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, RoutineWithoutService, nullptr, 0, nullptr));
        const bool ended = WaitForSingleObject(thread, kBound) == WAIT_OBJECT_0;
        CloseHandle(thread);
        return ended ? kOk : kTimedOut;
    }
    if (strcmp(mode, "stuck-walk") == 0) {
        // A walk that does not see the exit event is cut off after the grace time.
        g_ignoreExit = true;
        g_service->m_dwFirstSpeedup = 1;
        g_blockingWalk = 1;
        Settings(INFINITE, INFINITE);
        BeginWorkThread(Fields());
        if (!WaitWalk()) return kTimedOut;
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), g_service->m_hWorkThread, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        EndWorkThread(Fields());
        DWORD code = 0;
        const bool ended = WaitForSingleObject(copy, kBound) == WAIT_OBJECT_0 && GetExitCodeThread(copy, &code);
        CloseHandle(copy);
        if (!ended || code != 1) return kNotTerminated;
        return g_service->m_hWorkThread == nullptr && g_service->m_hExitEvent == nullptr ? kOk : kWrongResult;
    }
    return kBadMode;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return kBadMode;
    g_walkStarted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_service = new CSpeedupService();
    g_service->m_pSpeedup = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);  // not initialised: the stand-in walker never touches it
    const int result = Run(argv[1]);
    return g_failure != kOk ? g_failure : result;
}
