#pragma once
// CSpeedup, the speed core: owns the checker wrapper and the mutex that guards
// it, registers the host with the monitor service, and receives the checker's
// verdicts through its second interface.
#include <windows.h>

#include "components/mox_checker_callback.h"
#include "core/notify_line.h"
#include "core/speedup_interface.h"
#include "core/verdict/stop_state.h"

struct IMoxIpc;
class WRP_CCheckerForPelion;

class CSpeedup : public ISpeedup, public IMoxOnlineCheckerCallBack4 {
public:
    // ioIdleMs: the pause after each block a digest reads (the settings' IoIdle),
    // read afresh for every block; borrowed, it outlives the core.
    explicit CSpeedup(const volatile DWORD* ioIdleMs);
    virtual ~CSpeedup();

    // IUnknown, shared by both interface pointers: one count, only IID_ISpeedup.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMoxOnlineCheckerCallBack4
    HRESULT STDMETHODCALLTYPE OnCheckResult(const wchar_t* path, ULONG reserved2, ULONG context, const BYTE* digest,
                                            LONG verdict, ULONG reserved6) override;

    HRESULT Init(IMoxIpc* ipc, HMODULE module);
    HRESULT Uninit();
    void SubmitFile(const wchar_t* path, HANDLE exitEvent);
    void FlushChecker();  // under the mutex; nothing without a wrapper

    IMoxOnlineCheckerCallBack4* Callback() { return this; }

    HANDLE m_hApcEvent;
    HANDLE m_hApcThread;
    HANDLE m_hMutex;
    volatile LONG m_lRefCount;
    IMoxIpc* m_pIpc;  // borrowed: the service object holds the reference and releases it
    HMODULE m_hModule;
    const volatile DWORD* const m_pdwIoIdle;  // borrowed: see the constructor
    WRP_CCheckerForPelion* m_pChecker;
    wchar_t m_szModuleDir[MAX_PATH];
    wchar_t m_szCacheFile[MAX_PATH];
    wchar_t m_szCheckerDll[MAX_PATH];
    HANDLE m_hNotifyPipe;  // borrowed: the service object opens and closes the pipe; the core only writes to it
    NotifyLink m_notifyLink;  // the pipe's name, a reopened handle, a stall
    StopState m_stopState;    // set by the service's Stop and Uninitialize, cleared by Start

private:
    enum class WrapperEnd { kDestroyOnly, kShutDown };
    enum class Unregister { kNo, kYes };
    HRESULT FailInit(HRESULT result, int registered);  // undoes a half-done Init
    void Teardown(WrapperEnd wrapperEnd, Unregister unregister);
    int InitializePath();
    int BeginApcThread();
    int EndApcThread();
};

// Module-wide counters that pace the checker's periodic flush and commit.
extern LONG g_nSubmitCount;
extern volatile LONG g_nSafeCount;
