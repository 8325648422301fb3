#pragma once
// Optional diagnostic log: two narrow-text files in the "log" folder beside the
// host executable, switched on by the registry value "SP_Log".
#include <windows.h>

#include <stdio.h>  // __MINGW_PRINTF_FORMAT: msvcrt's printf, checked by GCC and clang alike

class SpeedupLog {
public:
    // The one log of the process; the first call decides whether it is active.
    static SpeedupLog* Instance();

    // Appends "[YYYY-MM-DD hh:mm:ss] " and the formatted text to speedup.log.
    // 1 when written, 0 when the log is off or the text could not be built.
    int Write(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));
    // The same, for speedup2.log (the per-file detail lines).
    int WriteDetail(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)));

    constexpr SpeedupLog() = default;

private:
    void Initialize();
    void FailInitialize();  // undoes a half-done Initialize
    void Teardown();
    int WriteLine(HANDLE target, const char* format, va_list args);
    static void TeardownAtUnload();

    HANDLE m_hLogFile = nullptr;
    HANDLE m_hDetailFile = nullptr;
    BOOL m_bEnabled = 0;
    HANDLE m_hMutex = nullptr;
};
