#pragma once
// Runs a routine under a structured-exception frame of its own that catches
// an access violation and nothing else. mingw's g++ has no __try, so the
// frame is registered on the thread's FS:[0] chain by hand (32-bit x86).
#include <windows.h>

typedef void (*GuardedRoutine)(void* context);

// 1 when the routine returned normally, 0 when an access violation inside it
// was caught: the frames above the guard were unwound (their own handlers
// ran), the chain is restored and execution resumes here. Any other
// exception passes on to the handlers outside.
int RunCatchingAccessViolation(GuardedRoutine routine, void* context);
