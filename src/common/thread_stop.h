#pragma once
// How every thread of the module is ended: by its own event, with a grace.
#include <windows.h>

// Sets the thread's event, gives the thread 1000 ms to end, else terminates it
// with exit code 1; closes and clears both handles. Either handle may be null.
// True when the thread had to be terminated.
bool StopThreadByEvent(HANDLE* thread, HANDLE* event);
