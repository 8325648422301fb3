// CSpeedup::FlushChecker: the flush at the end of every directory walked.
#include "components/checker_wrapper.h"
#include "core/checker_lock.h"
#include "core/speedup_core.h"

void CSpeedup::FlushChecker() {
    if (m_pChecker == nullptr) return;
    const CheckerLock lock(m_hMutex);
    m_pChecker->Flush();
}
