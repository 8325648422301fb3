// Test-only definitions of the core, wrapper, loader and settings members the
// walker's program links, so that the walk is observed without a checker.
#include "walk_doubles.h"

#include "components/checker_wrapper.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"

namespace walk_doubles {
namespace {
// One recording shared by the whole program: the doubled SubmitFile, Flush and Instance write to
// it, and Record() hands out the same object.
Recorder g_record;
}

Recorder& Record() { return g_record; }

// Leaves the mutex field alone, since it follows the life of the core: a Reset after NewCore does
// not make the next Flush look unlocked.
void Reset() {
    Recorder& r = g_record;
    r.events.clear();
    r.flushWithoutMutex = false;
    r.stopAtSubmit.clear();
    r.stopEvent = nullptr;
    r.settingsReads = 0;
    r.signalAtRead = 0;
    r.readReached = nullptr;
}

// Instance() counts as a read here too, so the count is zeroed last. Arm signalAtRead after this
// call, or this read may itself set the event.
void SetSettings(DWORD overlay, DWORD ioIdle) {
    CSpeedupPolicy* policy = CSpeedupPolicy::Instance();
    policy->m_dwOverlay = overlay;
    policy->m_dwIoIdle = ioIdle;
    g_record.settingsReads = 0;
}

CSpeedup* NewCore() {
    CSpeedup* core = new CSpeedup(&CSpeedupPolicy::Instance()->m_dwIoIdle);
    core->m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    core->m_pChecker = new WRP_CCheckerForPelion();
    g_record.mutex = core->m_hMutex;
    return core;
}

// The null pointer makes the later delete in DeleteCore harmless.
void DropChecker(CSpeedup* core) {
    delete core->m_pChecker;
    core->m_pChecker = nullptr;
}

void DeleteCore(CSpeedup* core) {
    delete core->m_pChecker;
    CloseHandle(core->m_hMutex);
    g_record.mutex = nullptr;
    delete core;
}

}  // namespace walk_doubles

using walk_doubles::Record;

CSpeedup::CSpeedup(const volatile DWORD* ioIdleMs)
    : m_hApcEvent(nullptr), m_hApcThread(nullptr), m_hMutex(nullptr), m_lRefCount(0), m_pIpc(nullptr),
      m_hModule(nullptr), m_pdwIoIdle(ioIdleMs), m_pChecker(nullptr), m_szModuleDir{}, m_szCacheFile{}, m_szCheckerDll{},
      m_hNotifyPipe(nullptr), m_notifyLink() {}
CSpeedup::~CSpeedup() = default;
HRESULT STDMETHODCALLTYPE CSpeedup::QueryInterface(REFIID, void**) { return E_NOINTERFACE; }
ULONG STDMETHODCALLTYPE CSpeedup::AddRef() { return 1; }
ULONG STDMETHODCALLTYPE CSpeedup::Release() { return 1; }
HRESULT STDMETHODCALLTYPE CSpeedup::OnCheckResult(const wchar_t*, ULONG, ULONG, const BYTE*, LONG, ULONG) {
    return S_OK;
}

// Recorded before the stop is signalled, so the submit that triggers it is in the list. An empty
// stopAtSubmit turns this off.
void CSpeedup::SubmitFile(const wchar_t* path, HANDLE exitEvent) {
    Record().events.push_back(std::wstring(L"submit ") + path);
    if (!Record().stopAtSubmit.empty() && Record().stopAtSubmit == path) SetEvent(Record().stopEvent);
}

CQORUseComDll_v2::CQORUseComDll_v2() : m_hDll(nullptr) {}
CQORUseComDll_v2::~CQORUseComDll_v2() = default;

WRP_CCheckerForPelion::WRP_CCheckerForPelion()
    : m_strCheckerDll(nullptr), m_pCheckerList(nullptr), m_pMd5Writer(nullptr), m_bInit(0) {}
WRP_CCheckerForPelion::~WRP_CCheckerForPelion() = default;

HRESULT WRP_CCheckerForPelion::Flush() {
    // Releasing succeeds only for the owner; take it back at once.
    if (ReleaseMutex(Record().mutex)) {
        // Ownership counts per thread: the release drops one level and this wait restores it,
        // keeping the caller's own ReleaseMutex balanced.
        WaitForSingleObject(Record().mutex, INFINITE);
    } else {
        Record().flushWithoutMutex = true;
    }
    Record().events.push_back(L"flush");
    return S_OK;
}

// Linked with the core's other locked calls; the walker makes neither.
HRESULT WRP_CCheckerForPelion::CheckFile(const wchar_t*, const BYTE*) { return S_OK; }
HRESULT WRP_CCheckerForPelion::Commit() { return S_OK; }

CSpeedupPolicy::CSpeedupPolicy()
    : m_bInitialized(0), m_pszIniFile(nullptr), m_hStopEvent(nullptr), m_hWatchThread(nullptr), m_dwOverlay(0),
      m_dwStartupDelay(1200000), m_dwTaskSleep(43200000), m_dwIoIdle(10) {}
CSpeedupPolicy::~CSpeedupPolicy() = default;

CSpeedupPolicy* CSpeedupPolicy::Instance() {
    static CSpeedupPolicy policy;
    walk_doubles::Recorder& r = Record();
    // The increment returns the new count, so with signalAtRead 3 the third read sets the event,
    // and 0 matches none.
    const LONG reads = InterlockedIncrement(&r.settingsReads);
    if (reads == r.signalAtRead && r.readReached != nullptr) SetEvent(r.readReached);
    return &policy;
}
