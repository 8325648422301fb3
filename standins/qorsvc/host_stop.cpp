/*
 * Carries a stop request from the console handler's thread to the waiting host through two
 * manual-reset events and a reason code. InstallStopHandler has to run first, since it creates
 * both events. WaitForStop then blocks on one, and StopFinished sets the other to release a
 * handler that is holding the process open.
 */
#include "host_stop.h"

namespace {
HANDLE g_stopRequested = nullptr;
HANDLE g_stopFinished = nullptr;
// -1 stands for no console event yet; 0 would not do, as it is CTRL_C_EVENT.
volatile LONG g_reason = -1;
// The system ends the process soon after a console-end handler returns, so
// that handler waits for the plug-ins to be down, a little under that limit.
constexpr DWORD kConsoleEndGraceMs = 4500;

const wchar_t* ReasonText(LONG reason) {
    switch (reason) {
        case CTRL_C_EVENT: return L"Ctrl+C";
        case CTRL_BREAK_EVENT: return L"Ctrl+Break";
        case CTRL_CLOSE_EVENT: return L"console closed";
        case CTRL_LOGOFF_EVENT: return L"log-off";
        case CTRL_SHUTDOWN_EVENT: return L"shut-down";
        default: return L"time limit reached";
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // The first event wins, and it is stored before the wake-up so that WaitForStop finds it.
    InterlockedCompareExchange(&g_reason, static_cast<LONG>(event), -1);
    SetEvent(g_stopRequested);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(g_stopFinished, kConsoleEndGraceMs);
    return TRUE;
}
}  // namespace

bool InstallStopHandler() {
    g_stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stopFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopRequested == nullptr || g_stopFinished == nullptr) return false;
    return SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != FALSE;
}

const wchar_t* WaitForStop(DWORD limitMs) {
    WaitForSingleObject(g_stopRequested, limitMs);
    return ReasonText(g_reason);
}

void StopFinished() { SetEvent(g_stopFinished); }
