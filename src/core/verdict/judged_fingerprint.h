#pragma once
// How a fingerprint verdict's record goes in: only onto content that is the
// verdict's, on the file that was judged, held unchanged while it is written.
#include <windows.h>

#include "core/verdict/stop_state.h"

class RecordPath;

// ERROR_SUCCESS, or the Win32 code of why no record was written: the record
// path's refusal, ERROR_FILE_INVALID (1006) when the content is not the
// verdict's or the file at the path is no longer the one judged, 2 for a file
// gone, 32 for one in use, ERROR_OPERATION_ABORTED when the service began to
// stop during the digest.
DWORD WriteJudgedFingerprint(const wchar_t* path, const RecordPath& recordPath, const BYTE* digest16,
                             const StopState& stop);
