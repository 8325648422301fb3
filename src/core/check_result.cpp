// CSpeedup::OnCheckResult: a verdict of the checker list becomes a detail log
// line, a pipe notification and, for the fingerprint and withdrawing groups,
// a written or deleted fingerprint record.
#include "common/hresults.h"
#include "common/narrow_text.h"
#include "common/unique_handles.h"
#include "components/checker_wrapper.h"
#include "core/checker_lock.h"
#include "core/digested_content.h"
#include "core/fingerprint_record.h"
#include "core/notify_line.h"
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

// A valid record is one that reads whole and verifies; the stream is closed
// before anything else touches the file.
bool TakeValidRecord(speedup::CStreamHelper& stream) {
    bool valid = false;
    if (stream.IsOpened()) {
        FingerprintRecord record;
        valid = stream.ReadRecord(&record) && VerifyFingerprint(&record);
    }
    stream.Close();
    return valid;
}

struct JudgedFile {
    const wchar_t* path;
    const ContentStamp* digested;
};

bool StillJudged(void* context) {
    const JudgedFile* judged = static_cast<const JudgedFile*>(context);
    return SameFileAndSize(judged->path, *judged->digested);
}

// The record goes only onto the content that was digested for this verdict,
// and the file is held unchanged while it is written (a file rewritten,
// replaced or gone since its digest got a record of content it no longer
// had). ERROR_SUCCESS, or the Win32 code of why no record was written.
DWORD WriteJudgedFingerprint(const wchar_t* path, const BYTE* digest) {
    UniqueFile hold;
    ContentStamp digested;
    const DWORD unchanged = HoldDigestedContent(path, digest, &hold, &digested);
    if (unchanged != ERROR_SUCCESS) return unchanged;
    if (WriteFingerprint(path, digest)) return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION) return error;
    // A volume that keeps share access per file rather than per stream
    // (ntfs-3g under Wine) refuses the stream to the hold's own file. There
    // the stream's handle, which shares nothing, keeps writers off the file
    // instead: the record goes in only if the file is still the one digested
    // once the stream is open.
    hold.reset();
    JudgedFile judged = {path, &digested};
    if (WriteFingerprintIf(path, digest, StillJudged, &judged)) return ERROR_SUCCESS;
    return GetLastError();
}
}  // namespace

HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                  const BYTE* digest, LONG verdict, ULONG reserved6) {
    speedup::CStreamHelper stream(path, 0);
    if (path == nullptr || context == 0 || digest == nullptr) return hr::kOk;

    const bool hasValidRecord = TakeValidRecord(stream);
    const NarrowText narrowPath = ToNarrowName(path);

    SpeedupLog::Instance()->WriteDetail("[%d] %s\r\n", static_cast<int>(verdict), narrowPath.c_str());
    SendNotifyLine(&m_hNotifyPipe, &m_notifyLink, L"[%d] %s\n", static_cast<int>(verdict), path);

    if (IsFingerprintVerdict(verdict)) {
        if (CountFingerprintVerdict()) {
            // After Uninit there is neither wrapper nor mutex: nothing to commit.
            HANDLE mutex = m_hMutex;
            WRP_CCheckerForPelion* checker = m_pChecker;
            if (mutex != nullptr && checker != nullptr) {
                const CheckerLock lock(mutex);
                checker->Commit();
            }
        }
        if (hasValidRecord) {
            ForgetDigest(path, digest);
            return hr::kOk;
        }
        const DWORD failure = WriteJudgedFingerprint(path, digest);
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
        ForgetDigest(path, digest);
        if (hasValidRecord) DeleteFingerprint(path);
    }
    return hr::kOk;
}
