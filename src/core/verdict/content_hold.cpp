#include "core/verdict/content_hold.h"

#include <string.h>

#include "common/exact_path.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/file_hash.h"

DWORD ContentDigestsAs(HANDLE file, const BYTE* digest16, BlockPacing& pacing) {
    BYTE now[16];
    int error = kHashOk;
    if (DigestOpenFile(file, pacing, now, &error)) {
        return memcmp(now, digest16, 16) == 0 ? ERROR_SUCCESS : ERROR_FILE_INVALID;
    }
    if (error == kHashTooLarge) return ERROR_FILE_INVALID;
    if (error == kHashStopped) return ERROR_OPERATION_ABORTED;
    const DWORD failed = GetLastError();
    return failed != ERROR_SUCCESS ? failed : ERROR_READ_FAULT;
}

DWORD HoldJudgedContent(const wchar_t* path, const BYTE* digest16, BlockPacing& pacing, UniqueFile* hold,
                        ContentStamp* held) {
    hold->reset();
    held->taken = false;
    if (path == nullptr || digest16 == nullptr) return ERROR_FILE_INVALID;
    // Backup semantics open a directory too, which then shows as changed
    // rather than as a refused open. Sharing reading only: no writer, no
    // delete, no rename until the hold is closed.
    hold->reset(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS));
    if (!hold->valid()) return GetLastError();
    DWORD result = ERROR_FILE_INVALID;
    ContentStamp digested;
    if (ReadContentStamp(hold->get(), held)) {
        const bool unchanged = ClaimAwaitingDigest(held->file, digest16, &digested) && SameStamp(*held, digested);
        // A file only touched, or rewritten with the same bytes, still has the judged content.
        result = unchanged ? ERROR_SUCCESS : ContentDigestsAs(hold->get(), digest16, pacing);
    }
    if (result != ERROR_SUCCESS) hold->reset();
    return result;
}
