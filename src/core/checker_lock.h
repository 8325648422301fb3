#pragma once
// The checker wrapper is called only under the speed core's mutex. A holder
// takes the mutex for one scope: the wait is unbounded and an abandoned mutex
// is simply taken over.
#include <windows.h>

class CheckerLock {
public:
    explicit CheckerLock(HANDLE mutex) : mutex_(mutex) { WaitForSingleObject(mutex_, INFINITE); }
    ~CheckerLock() { ReleaseMutex(mutex_); }
    CheckerLock(const CheckerLock&) = delete;
    CheckerLock& operator=(const CheckerLock&) = delete;

private:
    HANDLE mutex_;
};
