#pragma once
// Every call the core makes into its checker wrapper, each under the core's
// mutex. After Uninit there is neither wrapper nor mutex: each call then does
// nothing (CheckFile answers E_POINTER, as the wrapper itself would); once the
// service is stopping none starts (CheckFile answers E_ABORT).
// CSpeedup::FlushChecker, the walker's flush, is defined with them.
#include <windows.h>

class CSpeedup;

HRESULT CheckFileLocked(CSpeedup& core, const wchar_t* path, const BYTE* digest16);
void FlushAndCommitLocked(CSpeedup& core);
void CommitLocked(CSpeedup& core);
