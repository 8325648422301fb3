#pragma once
// Holds a Win32 mutex for one scope. The waits are unbounded and their result
// is not examined: an abandoned mutex is simply taken over, and a thread that
// owns the mutex already takes it again at once.
#include <windows.h>

class MutexHold {
public:
    explicit MutexHold(HANDLE mutex) : mutex_(mutex) { WaitForSingleObject(mutex_, INFINITE); }
    ~MutexHold() { ReleaseMutex(mutex_); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    HANDLE mutex_;
};
