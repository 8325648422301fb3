// Temporary: the settings singleton until its own implementation is in the
// library. Only the fields the digest reads are of use here.
#include "schedule/speedup_policy.h"

CSpeedupPolicy::CSpeedupPolicy()
    : m_bInitialized(FALSE), m_pszIniFile(nullptr), m_hStopEvent(nullptr), m_hWatchThread(nullptr),
      m_dwOverlay(0), m_dwStartupDelay(0), m_dwTaskSleep(0), m_dwIoIdle(10) {}
CSpeedupPolicy::~CSpeedupPolicy() {}
CSpeedupPolicy* CSpeedupPolicy::Instance() {
    static CSpeedupPolicy policy;
    return &policy;
}
