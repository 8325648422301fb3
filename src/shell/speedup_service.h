#pragma once
// CSpeedupService, the object through which the host drives the plug-in:
// Initialize, Start, Stop, Uninitialize. It owns the speed core, the IPC
// interface, the notification pipe and the work thread's handles.
#include <windows.h>

#include "schedule/work_thread.h"
#include "shell/qor_service_event.h"

class CSpeedup;
struct IMoxIpc;

class CSpeedupService : public IQorServiceEvent {
public:
    CSpeedupService();
    virtual ~CSpeedupService();
    CSpeedupService(const CSpeedupService&) = delete;  // the work thread holds the addresses of its fields
    CSpeedupService& operator=(const CSpeedupService&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Initialize(HMODULE hostModule) override;
    HRESULT STDMETHODCALLTYPE GetName(wchar_t* name) override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Reserved1() override;
    HRESULT STDMETHODCALLTYPE Reserved2() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Uninitialize() override;

    HANDLE m_hExitEvent;
    HANDLE m_hWorkThread;
    DWORD m_dwFirstSpeedup;
    BOOL m_bInitialized;
    HANDLE m_hNotifyPipe;
    volatile LONG m_lRefCount;
    CSpeedup* m_pSpeedup;
    IMoxIpc* m_pIpc;
    HMODULE m_hIpcModule;
    HMODULE m_hModule;
    LONG m_nOsSupported;
    // The start of the settings watcher that this object's Initialize made
    // (0: none, or Stop has ended it); see StopOwnWatcher.
    DWORD m_dwOwnWatcher;
    // The addresses of m_hExitEvent, m_hWorkThread, m_pSpeedup and
    // m_dwFirstSpeedup, as the work thread takes them.
    WorkThreadFields m_workThreadFields;

private:
    HRESULT FailInitialize(HRESULT result);  // undoes a half-done Initialize
    int IsSupportedOs();
    bool HoldsAnything() const;
    void StopOwnWatcher();
    void ReportVerdictsSetAside();  // the line at the end of Stop and of Uninitialize
    int ReadFirstSpeedup(DWORD* value);
    int OpenNotifyPipe();
};
