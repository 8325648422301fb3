// CSpeedup::SubmitFile: one sampled file from the walker, filtered by its
// extension, digested, and handed to the checker under the core's mutex.
#include "core/file_submission.h"

#include <wchar.h>

#include "common/narrow_text.h"
#include "core/checker_calls.h"
#include "core/digest/awaiting_digests.h"
#include "core/digest/content_stamp.h"
#include "core/digest/file_hash.h"
#include "core/speedup_core.h"
#include "log/speedup_log.h"

// Successful submissions since the module was loaded, 0 to 21; the work thread
// alone touches it.
LONG g_nSubmitCount = 0;

namespace {
constexpr DWORD kSkipPauseMs = 1000;
constexpr LONG kPeriodicAt = 20;  // before the increment: the 21st success, then every 22nd
constexpr LONG kCountLimit = 21;

const wchar_t* const kCandidateExtensions[] = {L".exe", L".dll", L".ocx"};

// A skipped file costs a pause, cut short when the service stops.
void PauseOn(HANDLE exitEvent) { WaitForSingleObject(exitEvent, kSkipPauseMs); }

}  // namespace

int IsCandidateExtension(const wchar_t* extension) {
    if (extension == nullptr) return 0;
    for (const wchar_t* candidate : kCandidateExtensions) {
        if (_wcsicmp(extension, candidate) == 0) return 1;
    }
    return 0;
}

void CSpeedup::SubmitFile(const wchar_t* path, HANDLE exitEvent) {
    if (m_pChecker == nullptr || exitEvent == nullptr || path == nullptr) return;

    // The last dot of the whole path, so "a.b\readme" is not a candidate.
    const wchar_t* dot = wcsrchr(path, L'.');
    if (dot == nullptr || !IsCandidateExtension(dot)) {
        PauseOn(exitEvent);
        return;
    }

    BYTE digest[16] = {};
    int error = 0;
    ContentStamp stamp;
    if (!GetFileHash(exitEvent, digest, path, &error, m_pdwIoIdle, &stamp)) {
        const DWORD lastError = GetLastError();
        SpeedupLog::Instance()->Write("Get File hash failed %s <%d %d>!\r\n", ToNarrowName(path).c_str(),
                                      static_cast<int>(lastError), error);
        return;
    }

    // Kept before the checker hears of the file: its verdict may come on
    // another thread before CheckFile returns.
    KeepAwaitingDigest(stamp, digest);
    const HRESULT checked = CheckFileLocked(*this, path, digest);
    if (FAILED(checked)) {
        if (stamp.taken) ForgetAwaitingDigest(stamp.file, digest);
        return;
    }

    if (g_nSubmitCount == kPeriodicAt) FlushAndCommitLocked(*this);
    if (++g_nSubmitCount > kCountLimit) g_nSubmitCount = 0;
}
