#pragma once
// Small probes for the child programs that tests run from staged folders.
#include <windows.h>

#include <string>

namespace testing_support {

// A file beside the running program.
std::wstring HereFile(const wchar_t* name);

// Threads of this process, from a ToolHelp snapshot; -1 when none can be taken.
int ThreadsOfThisProcess();

// Handles open in this process, each handle value tried in turn (Wine's
// GetProcessHandleCount answers 0): a handle left open shows whatever slot
// it took, also one above a free slot.
int OpenHandlesOfThisProcess();

}  // namespace testing_support
