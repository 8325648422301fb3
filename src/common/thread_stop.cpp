#include "common/thread_stop.h"

#include "common/close_and_clear.h"

namespace {
constexpr DWORD kGraceMs = 1000;
// TerminateThread only starts the termination: the thread may run on for a
// moment, and the module that holds its code may be unloaded right after.
constexpr DWORD kTerminationWaitMs = 1000;
}  // namespace

bool StopThreadByEvent(HANDLE* thread, HANDLE* event) {
    bool terminated = false;
    if (*event != nullptr) SetEvent(*event);
    if (*thread != nullptr) {
        // A failed wait counts as a time-out.
        if (WaitForSingleObject(*thread, kGraceMs) != WAIT_OBJECT_0) {
            TerminateThread(*thread, 1);
            WaitForSingleObject(*thread, kTerminationWaitMs);
            terminated = true;
        }
        CloseAndClear(thread);
    }
    CloseAndClear(event);
    return terminated;
}
