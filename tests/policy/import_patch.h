#pragma once
// Fault injection for the policy's child program: redirects this program's
// own imports of one function, so that the code linked into it calls a stand-in.
#include <windows.h>

// Every import of module!function by this program now goes to replacement.
// Returns the original address, or null when the program does not import it.
void* PatchImport(const char* module, const char* function, void* replacement);
