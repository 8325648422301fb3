#pragma once
// Small probes for the child programs that tests run from staged folders.
#include <windows.h>

#include <string>

namespace testing_support {

// A file beside the running program.
std::wstring HereFile(const wchar_t* name);

// Threads of this process, from a ToolHelp snapshot; -1 when none can be taken.
int ThreadsOfThisProcess();

}  // namespace testing_support
