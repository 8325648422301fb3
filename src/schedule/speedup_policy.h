#pragma once
// CSpeedupPolicy: the process-wide scan settings from "speedup.ini" (section
// "Performance") beside the host executable, re-read by a watcher thread when
// the file's creation or last-write time changes.
#include <windows.h>

class CSpeedupPolicy {
public:
    static CSpeedupPolicy* Instance();

    int Initialize();     // 1 on success, 0 on failure (everything released)
    void Uninitialize();  // stops the watcher, releases path and handles
    int ReadSettings();   // always 1
    int IsIniFileChanged();
    // Which start of the watcher is running, 0 when none: an owner that
    // started one stops that one and no later one.
    DWORD RunningWatcher() const;

    virtual ~CSpeedupPolicy();

    BOOL m_bInitialized;
    wchar_t* m_pszIniFile;
    HANDLE m_hStopEvent;
    HANDLE m_hWatchThread;
    // Aligned 32-bit values, written and read whole without a lock.
    volatile DWORD m_dwOverlay;
    volatile DWORD m_dwStartupDelay;
    volatile DWORD m_dwTaskSleep;
    volatile DWORD m_dwIoIdle;
    DWORD m_dwWatchStarts;  // watchers started so far

private:
    CSpeedupPolicy();
    int FailInitialize();  // undoes a half-done Initialize; 0
};

unsigned __stdcall PolicyThreadRoutine(void* policy);
