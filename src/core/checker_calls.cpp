#include "core/checker_calls.h"

#include "common/hresults.h"
#include "components/checker_wrapper.h"
#include "core/checker_lock.h"
#include "core/speedup_core.h"

namespace {

// The one guard: the wrapper and its mutex are read once, and a call is made
// only while both are there. Once the service is stopping no call starts: a
// Flush lasts as long as the checker takes to answer what it holds.
template <typename Call>
HRESULT CallLocked(CSpeedup& core, Call call) {
    HANDLE mutex = core.m_hMutex;
    WRP_CCheckerForPelion* checker = core.m_pChecker;
    if (mutex == nullptr || checker == nullptr) return hr::kPointer;
    if (core.m_stopState.IsStopping()) return hr::kAbort;
    const CheckerLock lock(mutex);
    return call(*checker);
}

}  // namespace

HRESULT CheckFileLocked(CSpeedup& core, const wchar_t* path, const BYTE* digest16) {
    return CallLocked(core, [&](WRP_CCheckerForPelion& checker) { return checker.CheckFile(path, digest16); });
}

void FlushAndCommitLocked(CSpeedup& core) {
    CallLocked(core, [](WRP_CCheckerForPelion& checker) {
        checker.Flush();
        return checker.Commit();
    });
}

void CommitLocked(CSpeedup& core) {
    CallLocked(core, [](WRP_CCheckerForPelion& checker) { return checker.Commit(); });
}

void CSpeedup::FlushChecker() {
    CallLocked(*this, [](WRP_CCheckerForPelion& checker) { return checker.Flush(); });
}
