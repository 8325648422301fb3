#pragma once
// The hold a fingerprint verdict takes on its file while the record goes in,
// and the test that the held content is the content the verdict judged.
#include <windows.h>

#include "common/unique_handles.h"
#include "core/digest/content_stamp.h"

class BlockPacing;

// Opens the file at path, any name of it, so that nobody may write, delete or
// rename it while its record goes in (the record's stream has a sharing of its
// own), and finds its digest by the file's identity and the verdict's digest.
// Kept with the stamp the file still shows: the content is the one digested.
// Otherwise (the memory gave it up, an earlier life of the host, never
// submitted here, or the file touched or rewritten since) the held file is
// digested now, at pacing's pace, and must give the verdict's digest.
// ERROR_SUCCESS with *hold open and *held the held file's stamp; otherwise a
// Win32 code: ERROR_FILE_INVALID when the content is not the verdict's (or a
// directory, or over the digest's size limit), ERROR_OPERATION_ABORTED when
// pacing stopped the digest, else the open's or the read's own (2 for a file
// that is gone, 32 for one in use).
DWORD HoldJudgedContent(const wchar_t* path, const BYTE* digest16, BlockPacing& pacing, UniqueFile* hold,
                        ContentStamp* held);

// Whether an open file's content has the digest given, read at pacing's pace:
// ERROR_SUCCESS, or a code as HoldJudgedContent gives it.
DWORD ContentDigestsAs(HANDLE file, const BYTE* digest16, BlockPacing& pacing);
