#pragma once
// qor.dll, the product's checksum library, bound when the tool runs rather
// than when Windows loads it, so that a missing library gets a line that says
// so instead of the loader's bare failure.
#include <string>

// true once the module's code can call qorCRCFromBuffer; else false with a
// one-line reason. Every command that reads or deletes a record needs it.
bool BindChecksumLibrary(std::wstring* reason);
