// CSpeedup::OnCheckResult: a verdict of the checker list becomes a detail log
// line, a pipe notification and, for the fingerprint and withdrawing groups,
// a written or deleted fingerprint record.
#include <string.h>

#include "common/hresults.h"
#include "common/narrow_text.h"
#include "common/unique_handles.h"
#include "core/awaiting_digests.h"
#include "core/checker_calls.h"
#include "core/content_hold.h"
#include "core/fingerprint_record.h"
#include "core/notify_line.h"
#include "core/record_path.h"
#include "core/speedup_core.h"
#include "log/speedup_log.h"

// Fingerprint verdicts since the module was loaded, 0 to 19. Verdicts may
// arrive on several threads at once, so it moves by compare-and-swap only.
volatile LONG g_nSafeCount = 0;

namespace {
constexpr LONG kCommitEvery = 20;

bool IsFingerprintVerdict(LONG verdict) { return verdict == 2 || verdict == 4; }
bool IsWithdrawingVerdict(LONG verdict) { return (verdict >= -6 && verdict <= -1) || verdict == 3; }

// Counts one fingerprint verdict; true for the one that completes twenty.
bool CountFingerprintVerdict() {
    for (;;) {
        const LONG seen = g_nSafeCount;
        const LONG next = seen + 1 >= kCommitEvery ? 0 : seen + 1;
        if (InterlockedCompareExchange(&g_nSafeCount, next, seen) == seen) return next == 0;
    }
}

// A valid record is one that reads whole and verifies; its digest goes to
// *digest. The stream is closed before anything else touches the file.
bool ReadsAsValidRecord(speedup::CStreamHelper& stream, BYTE* digest) {
    bool valid = false;
    if (stream.IsOpened()) {
        FingerprintRecord record;
        valid = stream.ReadRecord(&record) && VerifyFingerprint(&record);
        if (valid) memcpy(digest, record.digest, 16);
    }
    stream.Close();
    return valid;
}

// A final verdict that writes nothing lets its kept digest go. A digest that
// the file's valid record holds was taken from that record, so nothing was
// kept for it, and the fingerprinted file is left untouched.
void ForgetUnlessFromRecord(const wchar_t* path, const BYTE* digest, bool hasValidRecord, const BYTE* recorded) {
    if (hasValidRecord && memcmp(recorded, digest, 16) == 0) return;
    ForgetAwaitingDigestOf(path, digest);
}

struct JudgedFile {
    const wchar_t* path;
    const ContentStamp* held;
};

bool StillJudged(void* context) {
    const JudgedFile* judged = static_cast<const JudgedFile*>(context);
    ContentStamp now;
    return ReadContentStampOf(judged->path, &now) && SameFileAndSize(now, *judged->held);
}

// The record goes only onto content that is the verdict's, and the file is
// held unchanged while it is written (a file rewritten, replaced or gone
// since its digest got a record of content it no longer had). ERROR_SUCCESS,
// or the Win32 code of why no record was written.
DWORD WriteJudgedFingerprint(const wchar_t* path, const wchar_t* recordPath, const BYTE* digest) {
    UniqueFile hold;
    ContentStamp held;
    const DWORD unchanged = HoldJudgedContent(path, digest, &hold, &held);
    if (unchanged != ERROR_SUCCESS) return unchanged;
    if (WriteFingerprint(recordPath, digest)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    // Refused: by another operation that holds the stream (32 on any volume),
    // or, on a volume that keeps share access per file rather than per stream
    // (ntfs-3g under Wine), by the hold itself. Only in that second case is
    // the hold let go: the stream's own handle, which shares nothing, then
    // keeps writers off the file in its place, and the record goes in only
    // if the file is still the one held once the stream is open.
    if (error != ERROR_SHARING_VIOLATION || !StreamRefusedByFileHold(recordPath)) return error;
    hold.reset();
    JudgedFile judged = {path, &held};
    if (WriteFingerprintIf(recordPath, digest, StillJudged, &judged)) return ERROR_SUCCESS;
    return GetLastError();
}
}  // namespace

HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                  const BYTE* digest, LONG verdict, ULONG reserved6) {
    // The record of the file the verdict names, whatever spelling of its path it gives.
    const RecordPath recordPath(path, IsFingerprintVerdict(verdict) || IsWithdrawingVerdict(verdict));
    speedup::CStreamHelper stream(recordPath.get(), 0);
    if (path == nullptr || context == 0 || digest == nullptr) return hr::kOk;

    BYTE recorded[16];
    const bool hasValidRecord = ReadsAsValidRecord(stream, recorded);
    const NarrowText narrowPath = ToNarrowName(path);

    SpeedupLog::Instance()->WriteDetail("[%d] %s\r\n", static_cast<int>(verdict), narrowPath.c_str());
    SendNotifyLine(&m_hNotifyPipe, &m_notifyLink, L"[%d] %s\n", static_cast<int>(verdict), path);

    if (IsFingerprintVerdict(verdict)) {
        if (CountFingerprintVerdict()) CommitLocked(*this);
        if (hasValidRecord) {
            ForgetUnlessFromRecord(path, digest, hasValidRecord, recorded);
            return hr::kOk;
        }
        const DWORD failure = WriteJudgedFingerprint(path, recordPath.get(), digest);
        if (failure != ERROR_SUCCESS) {
            const int code = static_cast<int>(failure);
            SpeedupLog::Instance()->Write("Write fingerprint failed %s <%d>!\r\n", narrowPath.c_str(), code);
            SendNotifyLine(&m_hNotifyPipe, &m_notifyLink, L"[%d] %s write failed <%d>!\n", static_cast<int>(verdict),
                           path, code);
        }
        return hr::kOk;
    }
    // A withdrawing verdict is final for this digest; any other code (pending
    // and the like) may be followed by the one that fingerprints the file.
    if (IsWithdrawingVerdict(verdict)) {
        ForgetUnlessFromRecord(path, digest, hasValidRecord, recorded);
        if (hasValidRecord) DeleteFingerprint(recordPath.get());
    }
    return hr::kOk;
}
