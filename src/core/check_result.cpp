// CSpeedup::OnCheckResult: a verdict of the checker list becomes a detail log
// line, a pipe notification and, for the fingerprint and withdrawing groups,
// a written or deleted fingerprint record.
#include "common/hresults.h"
#include "common/narrow_text.h"
#include "components/checker_wrapper.h"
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
}  // namespace

HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context,
                                                  const BYTE* digest, LONG verdict, ULONG reserved6) {
    speedup::CStreamHelper stream(path, 0);
    if (path == nullptr || context == 0 || digest == nullptr) return hr::kOk;

    const bool hasValidRecord = TakeValidRecord(stream);
    const NarrowText narrowPath = ToNarrow(path);

    SpeedupLog::Instance()->WriteDetail("[%d] %s\r\n", static_cast<int>(verdict), narrowPath.c_str());
    SendNotifyLine(&m_hNotifyPipe, L"[%d] %s\n", static_cast<int>(verdict), path);

    if (IsFingerprintVerdict(verdict)) {
        if (CountFingerprintVerdict()) {
            // After Uninit there is neither wrapper nor mutex: nothing to commit.
            HANDLE mutex = m_hMutex;
            WRP_CCheckerForPelion* checker = m_pChecker;
            if (mutex != nullptr && checker != nullptr) {
                WaitForSingleObject(mutex, INFINITE);
                checker->Commit();
                ReleaseMutex(mutex);
            }
        }
        if (hasValidRecord) return hr::kOk;
        if (!WriteFingerprint(path, digest)) {
            const int lastError = static_cast<int>(GetLastError());
            SpeedupLog::Instance()->Write("Write fingerprint failed %s <%d>!\r\n", narrowPath.c_str(), lastError);
            SendNotifyLine(&m_hNotifyPipe, L"[%d] %s write failed <%d>!\n", static_cast<int>(verdict), path, lastError);
        }
    } else if (IsWithdrawingVerdict(verdict)) {
        if (hasValidRecord) DeleteFingerprint(path);
    }
    return hr::kOk;
}
