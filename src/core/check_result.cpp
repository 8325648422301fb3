// CSpeedup::OnCheckResult: a verdict of the checker list becomes a detail log
// line, a pipe notification and, for the fingerprint and withdrawing groups,
// a written or deleted fingerprint record.
#include "common/hresults.h"
#include "common/narrow_text.h"
#include "core/checker_calls.h"
#include "core/notify_line.h"
#include "core/record/fingerprint_record.h"
#include "core/speedup_core.h"
#include "core/verdict/found_record.h"
#include "core/verdict/judged_fingerprint.h"
#include "core/verdict/record_path.h"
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

}  // namespace

HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                  const BYTE* digest, LONG verdict, ULONG reserved6) {
    if (path == nullptr || context == 0 || digest == nullptr) return hr::kOk;
    // A verdict that arrives once the service is stopping writes nothing: the
    // grace is the work thread's. A record not written is a digest not cached;
    // one not deleted still holds its file's digest, judged again next walk.
    if (m_stopState.IsStopping()) {
        m_stopState.CountSetAside();
        return hr::kOk;
    }
    const bool fingerprint = IsFingerprintVerdict(verdict);
    const bool withdrawing = IsWithdrawingVerdict(verdict);

    // The record of the file the verdict names, whatever spelling of its path
    // it gives; a verdict of neither group looks at none.
    const RecordPath recordPath(fingerprint || withdrawing ? path : nullptr);
    const FoundRecord found = FindValidRecord(recordPath);

    const NarrowText narrowPath = ToNarrowName(path);
    SpeedupLog::Instance()->WriteDetail("[%d] %s\r\n", static_cast<int>(verdict), narrowPath.c_str());
    SendNotifyLine(&m_hNotifyPipe, &m_notifyLink, L"[%d] %s\n", static_cast<int>(verdict), path);

    if (fingerprint) {
        if (CountFingerprintVerdict()) CommitLocked(*this);
        if (found.valid) {
            ForgetUnlessFromRecord(path, digest, found);
            return hr::kOk;
        }
        const DWORD failure = WriteJudgedFingerprint(path, recordPath, digest, m_stopState);
        if (failure == ERROR_OPERATION_ABORTED && m_stopState.IsStopping()) {
            m_stopState.CountSetAside();
            return hr::kOk;
        }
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
    if (withdrawing) {
        ForgetUnlessFromRecord(path, digest, found);
        if (found.valid) DeleteFingerprint(recordPath.get());
    }
    return hr::kOk;
}
