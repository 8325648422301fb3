#pragma once
// Whether the service is stopping: from the start of Stop, before the work
// thread's exit event is set, until the next Start. The exit event cannot tell,
// since Stop closes it. The grace Stop gives is the work thread's: work whose
// length the checker or another writer decides looks here before it starts
// and between its steps, and a verdict that arrives meanwhile does nothing.
#include <windows.h>

class StopState {
public:
    void Begin() { InterlockedExchange(&m_lStopping, 1); }
    void End() { InterlockedExchange(&m_lStopping, 0); }
    bool IsStopping() const { return m_lStopping != 0; }

    // Verdicts that arrived while stopping, counted until Stop reports them.
    void CountSetAside() { InterlockedIncrement(&m_lSetAside); }
    LONG TakeSetAside() { return InterlockedExchange(&m_lSetAside, 0); }

private:
    volatile LONG m_lStopping = 0;
    volatile LONG m_lSetAside = 0;
};
