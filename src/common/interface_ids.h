#pragma once
// Interface identifiers of the module and of the product's components.
// Compared over all 16 bytes.
#include <windows.h>

extern const GUID IID_IQorServiceEvent;     // {D01225B5-2E6E-4B26-824E-96AA8944B06F}
extern const GUID IID_ISpeedup;             // {2DDE5BB0-BDA6-4BB2-89E8-2462FD10AC12}
extern const GUID IID_IMoxCheckerList;      // {6C48B055-3715-4CDD-82A1-E9CE12578E25}
extern const GUID IID_IMoxLocalMD5Writer;   // {4A94B6C5-53BF-4AD8-BEB0-1DAA15408093}
extern const GUID IID_IMoxIpc;              // {578F6902-DBEC-44A3-B9E3-EBBECB9908EC}

bool SameGuid(const GUID& a, const GUID& b);
