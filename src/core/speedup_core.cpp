#include "core/speedup_core.h"

#include <process.h>
#include <wchar.h>

#include <new>

#include "common/beside_host.h"
#include "common/bounded_string.h"
#include "common/close_and_clear.h"
#include "common/hresults.h"
#include "common/interface_ids.h"
#include "common/thread_stop.h"
#include "components/checker_wrapper.h"
#include "components/ipc_channel.h"
#include "log/speedup_log.h"

CSpeedup::CSpeedup(const volatile DWORD* ioIdleMs)
    : m_hApcEvent(nullptr),
      m_hApcThread(nullptr),
      m_hMutex(nullptr),
      m_lRefCount(0),
      m_pIpc(nullptr),
      m_hModule(nullptr),
      m_pdwIoIdle(ioIdleMs),
      m_pChecker(nullptr),
      m_szModuleDir{},
      m_szCacheFile{},
      m_szCheckerDll{},
      m_hNotifyPipe(nullptr),
      m_notifyLink(),
      m_stopState() {}

// Releases nothing else: Uninit, or the failure path of Init, has done so. A
// pipe handle the core reopened itself is closed by ClearNotifyPipe, or here
// for a core that was never given to a service.
CSpeedup::~CSpeedup() {
    CloseAndClear(&m_notifyLink.reopened);
}

HRESULT STDMETHODCALLTYPE CSpeedup::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return hr::kInvalidArg;
    if (!SameGuid(iid, IID_ISpeedup)) return hr::kFail;  // not E_NOINTERFACE: callers rely on this code
    *out = static_cast<ISpeedup*>(this);
    static_cast<ISpeedup*>(this)->AddRef();
    return hr::kOk;
}

ULONG STDMETHODCALLTYPE CSpeedup::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_lRefCount)); }

ULONG STDMETHODCALLTYPE CSpeedup::Release() {
    const LONG count = InterlockedDecrement(&m_lRefCount);
    if (count == 0) delete this;
    return static_cast<ULONG>(count);
}

// ---------------------------------------------------------------------------
// Start-up and tear-down: monitor registration, mutex, APC thread, paths and
// the checker wrapper.

namespace {
constexpr size_t kCommandCapacity = 64;
constexpr wchar_t kCacheFileName[] = L"speedup.cache";
constexpr wchar_t kCheckerDllName[] = L"MOXRep.DLL";

// "add_proc_id %d" / "remove_proc_id %d" with the host's process id; 1 when
// a monitor process accepted it.
int SendProcessCommand(IMoxIpc* ipc, const wchar_t* format) {
    wchar_t command[kCommandCapacity] = {};
    FormatBounded(command, kCommandCapacity, format, static_cast<int>(GetCurrentProcessId()));
    return MOXIpcSendStringToProc(ipc, command);
}

// Waits alertably so that procedure calls queued to the thread can run; ends
// when its event is set. A failed wait ends it too rather than spinning.
unsigned __stdcall ApcThreadRoutine(void* event) {
    if (event != nullptr) {
        while (WaitForSingleObjectEx(static_cast<HANDLE>(event), INFINITE, TRUE) == WAIT_IO_COMPLETION) {
        }
    }
    _endthreadex(0);
    return 0;
}
}  // namespace

HRESULT CSpeedup::Init(IMoxIpc* ipc, HMODULE module) {
    int registered = 0;
    SpeedupLog* log = SpeedupLog::Instance();

    if (ipc == nullptr) {
        log->Write("IPC instance is nil!\r\n");
        return FailInit(hr::kFail, registered);
    }
    m_hModule = module;
    m_pIpc = ipc;

    if (SendProcessCommand(m_pIpc, L"add_proc_id %d")) {
        log->Write("MOXIpcSendStringToProc OK!\r\n");
        registered = 1;
    }

    m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (m_hMutex == nullptr) return FailInit(hr::kFail, registered);

    if (!BeginApcThread()) {
        log->Write("BeginApcThread failed!\r\n");
        return FailInit(hr::kFail, registered);
    }
    log->Write("BeginApcThread OK!\r\n");

    m_pChecker = new (std::nothrow) WRP_CCheckerForPelion();
    if (m_pChecker == nullptr) {
        log->Write("Out of memory! <new WRP_CCheckerForPelion()>\r\n");
        return FailInit(hr::kFail, registered);
    }

    if (!InitializePath()) {
        log->Write("InitializePath failed!\r\n");
        return FailInit(hr::kFail, registered);
    }

    const HRESULT checker = m_pChecker->Init(Callback(), m_szCheckerDll, m_szCacheFile);
    if (FAILED(checker)) {
        log->Write("Checker Init method failed!\r\n");
        return FailInit(checker, registered);
    }
    log->Write("m_pChecker->Init OK!\r\n");
    return hr::kOk;
}

// A failed Init leaves no wrapper, thread, event or mutex. The wrapper's own
// Init has undone its work, so it is destroyed without Uninit; the process is
// unregistered only when this Init registered it.
HRESULT CSpeedup::FailInit(HRESULT result, int registered) {
    Teardown(WrapperEnd::kDestroyOnly, registered ? Unregister::kYes : Unregister::kNo);
    return result;
}

HRESULT CSpeedup::Uninit() {
    Teardown(WrapperEnd::kShutDown, Unregister::kYes);
    m_hModule = nullptr;
    m_pIpc = nullptr;
    return hr::kOk;
}

// What Init started, in the order of stopping: the wrapper, the monitor
// registration, the APC thread, the mutex.
void CSpeedup::Teardown(WrapperEnd wrapperEnd, Unregister unregister) {
    if (m_pChecker != nullptr) {
        if (wrapperEnd == WrapperEnd::kShutDown) m_pChecker->Uninit();
        delete m_pChecker;
        m_pChecker = nullptr;
    }
    if (unregister == Unregister::kYes && m_pIpc != nullptr) SendProcessCommand(m_pIpc, L"remove_proc_id %d");
    EndApcThread();
    CloseAndClear(&m_hMutex);
}

// The directory is the host executable's, not this module's.
int CSpeedup::InitializePath() {
    if (!PathBesideHost(nullptr, m_szModuleDir, MAX_PATH, L"\\", FullModuleName::kRefused, NameWithoutBackslash::kRefused))
        return 0;

    if (FAILED(CopyBounded(m_szCacheFile, MAX_PATH, m_szModuleDir))) return 0;
    if (FAILED(AppendBounded(m_szCacheFile, MAX_PATH, kCacheFileName))) return 0;
    if (FAILED(CopyBounded(m_szCheckerDll, MAX_PATH, m_szModuleDir))) return 0;
    if (FAILED(AppendBounded(m_szCheckerDll, MAX_PATH, kCheckerDllName))) return 0;
    return 1;
}

int CSpeedup::BeginApcThread() {
    m_hApcEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_hApcEvent == nullptr) return 0;
    m_hApcThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ApcThreadRoutine, m_hApcEvent, 0, nullptr));
    if (m_hApcThread == nullptr) {
        CloseAndClear(&m_hApcEvent);
        return 0;
    }
    return 1;
}

int CSpeedup::EndApcThread() {
    StopThreadByEvent(&m_hApcThread, &m_hApcEvent);
    return 1;
}
