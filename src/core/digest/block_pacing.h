#pragma once
// What a digest's read loop does after each block: the pause that paces it,
// and the look at whether to stop. A read whose length another writer or the
// checker decides must be one that a stop cuts short.
#include <windows.h>

class BlockPacing {
public:
    // After each block read; false ends the read as stopped.
    virtual bool NextBlock() = 0;

protected:
    ~BlockPacing() = default;
};

// The walk's pace: a wait of *pauseMs (read afresh per block, so new settings
// apply at once) on the exit event; the event set ends the read.
class ExitEventPacing : public BlockPacing {
public:
    ExitEventPacing(HANDLE exitEvent, const volatile DWORD* pauseMs) : m_hExitEvent(exitEvent), m_pdwPauseMs(pauseMs) {}
    bool NextBlock() override { return WaitForSingleObject(m_hExitEvent, *m_pdwPauseMs) != WAIT_OBJECT_0; }

private:
    HANDLE m_hExitEvent;
    const volatile DWORD* m_pdwPauseMs;
};
