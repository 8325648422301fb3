// Initialize, Start, Stop and Uninitialize of the service object, behind the
// OS gate: the plug-in works only where the major version is below 6.
#include <new>

#include "common/close_and_clear.h"
#include "common/hresults.h"
#include "components/ipc_channel.h"
#include "core/notify_line.h"
#include "core/speedup_core.h"
#include "log/speedup_log.h"
#include "schedule/speedup_policy.h"
#include "schedule/work_thread.h"
#include "shell/speedup_service.h"

HRESULT STDMETHODCALLTYPE CSpeedupService::Initialize(HMODULE hostModule) {
    // A repeat on a running object would overwrite the core, the IPC
    // interface and the pipe under the work thread: refuse it, touch nothing.
    if (m_bInitialized) return hr::kFail;

    m_hModule = hostModule;
    SpeedupLog* log = SpeedupLog::Instance();

    if (!IsSupportedOs()) {
        log->Write("Unsupport OS version!\r\n");
        return FailInitialize(hr::kFail);
    }
    CSpeedupPolicy* policy = CSpeedupPolicy::Instance();
    const bool watching = policy->RunningWatcher() != 0;
    if (!policy->Initialize()) {
        log->Write("CSpeedupPolicy Initialize failed!\r\n");
        return FailInitialize(hr::kFail);
    }
    if (!watching) m_dwOwnWatcher = policy->RunningWatcher();
    if (!LoadIpcModule(m_hModule, &m_hIpcModule, &m_pIpc)) {
        log->Write("IPC Module Initialize failed!\r\n");
        return FailInitialize(hr::kFail);
    }
    m_pSpeedup = new (std::nothrow) CSpeedup(&policy->m_dwIoIdle);
    if (m_pSpeedup == nullptr) {
        log->Write("Out of memory! <new CSpeedup()>\r\n");
        return FailInitialize(hr::kFail);
    }
    m_pSpeedup->AddRef();
    const HRESULT core = m_pSpeedup->Init(m_pIpc, m_hModule);
    if (FAILED(core)) {
        log->Write("Speed Core Initialize failed!\r\n");
        return FailInitialize(core);
    }
    // No value now means no first run, whatever an earlier life of the object read.
    m_dwFirstSpeedup = 0;
    ReadFirstSpeedup(&m_dwFirstSpeedup);
    OpenNotifyPipe();
    m_bInitialized = 1;
    log->Write("Speedup Initialized OK!\r\n");
    return hr::kOk;
}

// A failed Initialize leaves no thread behind: the settings watcher it started
// is stopped again. A loaded IPC module stays loaded; the core undid its own
// partial work before failing.
HRESULT CSpeedupService::FailInitialize(HRESULT result) {
    StopOwnWatcher();
    ReleaseIpcModule(&m_pIpc);
    ReleaseAndClear(&m_pSpeedup);
    return result;
}

HRESULT STDMETHODCALLTYPE CSpeedupService::Start() {
    if (IsSupportedOs() && m_bInitialized) {
        m_pSpeedup->m_stopState.End();
        BeginWorkThread(&m_workThreadFields);
    }
    return hr::kOk;
}

// The core is stopping before the work thread hears of it: from then on a
// verdict does nothing, so the work thread's Flush ends whatever the checker
// delivers and the grace is the thread's own.
HRESULT STDMETHODCALLTYPE CSpeedupService::Stop() {
    if (!IsSupportedOs()) return hr::kOk;
    if (m_bInitialized) {
        m_pSpeedup->m_stopState.Begin();
        EndWorkThread(&m_workThreadFields);
    }
    CSpeedupPolicy::Instance()->Uninitialize();
    m_dwOwnWatcher = 0;
    ReportVerdictsSetAside();
    return hr::kOk;
}

void CSpeedupService::ReportVerdictsSetAside() {
    if (m_pSpeedup == nullptr) return;
    const LONG setAside = m_pSpeedup->m_stopState.TakeSetAside();
    if (setAside != 0) {
        SpeedupLog::Instance()->Write("Verdicts set aside while stopping: %d\r\n", static_cast<int>(setAside));
    }
}

HRESULT STDMETHODCALLTYPE CSpeedupService::Uninitialize() {
    if (!IsSupportedOs()) return hr::kOk;
    SpeedupLog* log = SpeedupLog::Instance();
    log->Write("Speedup begin uninitialize...\r\n");

    // A host that skipped Stop would leave the work thread walking with the
    // core released below, and the settings watcher running: end them first.
    // Verdicts from here on (the checker's last answers) do nothing.
    if (m_pSpeedup != nullptr) m_pSpeedup->m_stopState.Begin();
    if (m_hWorkThread != nullptr || m_hExitEvent != nullptr) EndWorkThread(&m_workThreadFields);
    StopOwnWatcher();

    // The core stops using its copy first, also one it reopened itself after
    // a break (and closes that); a line being written finishes before the close.
    if (m_pSpeedup != nullptr) ClearNotifyPipe(&m_pSpeedup->m_hNotifyPipe, &m_pSpeedup->m_notifyLink);
    CloseAndClear(&m_hNotifyPipe);
    if (m_pSpeedup != nullptr) {
        m_pSpeedup->Uninit();
        // The checker's last answers, given while its list was released.
        ReportVerdictsSetAside();
        ReleaseAndClear(&m_pSpeedup);
    }
    ReleaseIpcModule(&m_pIpc);
    m_bInitialized = 0;
    log->Write("Speedup end uninitialize!\r\n");
    return hr::kOk;
}

// Whether the object still holds something that Stop or Uninitialize would end.
bool CSpeedupService::HoldsAnything() const {
    return m_bInitialized || m_hWorkThread != nullptr || m_hExitEvent != nullptr || m_hNotifyPipe != nullptr ||
           m_pSpeedup != nullptr || m_pIpc != nullptr || m_dwOwnWatcher != 0;
}

// Stops the settings watcher only when the one running is the one this
// object started: a later object's watcher, or one this object merely found
// running, is not its to stop.
void CSpeedupService::StopOwnWatcher() {
    CSpeedupPolicy* policy = CSpeedupPolicy::Instance();
    if (m_dwOwnWatcher != 0 && policy->RunningWatcher() == m_dwOwnWatcher) policy->Uninitialize();
    m_dwOwnWatcher = 0;
}

// Worked out once per object. A failed GetVersionExW leaves the major version
// 0, which counts as supported.
int CSpeedupService::IsSupportedOs() {
    if (m_nOsSupported != -1) return m_nOsSupported;
    OSVERSIONINFOEXW info = {};
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info));
    m_nOsSupported = info.dwMajorVersion < 6 ? 1 : 0;
    return m_nOsSupported;
}
