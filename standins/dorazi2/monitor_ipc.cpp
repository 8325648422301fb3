// Stand-in of the product's IPC module dorazi2.dll. "DllGetClassObject"
// answers IID_IMoxIpc with a ready object; FindProcesses lists the running
// processes whose executable is "<name>.exe" (ToolHelp); SendString sends the
// text over that process's message-mode pipe and returns its answer.
#include <windows.h>
#include <tlhelp32.h>

#include <new>
#include <string.h>

#include "../pelionsvc/monitor_pipe.h"
#include "com_object.h"
#include "common/interface_ids.h"
#include "components/mox_ipc.h"

namespace {
constexpr DWORD kConnectWaitMs = 5000;
constexpr LONG kUnreachable = static_cast<LONG>(0x800700E9L);  // HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED)

bool SameExecutable(const wchar_t* exeFile, const wchar_t* name) {
    const wchar_t* base = wcsrchr(exeFile, L'\\');
    base = base != nullptr ? base + 1 : exeFile;
    const size_t length = wcslen(name);
    return _wcsnicmp(base, name, length) == 0 && _wcsicmp(base + length, L".exe") == 0;
}

HANDLE ConnectToMonitor(const wchar_t* pipeName) {
    const DWORD deadline = GetTickCount() + kConnectWaitMs;
    for (;;) {
        HANDLE pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        if (GetLastError() != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(deadline - now) <= 0) return INVALID_HANDLE_VALUE;
        WaitNamedPipeW(pipeName, deadline - now);
    }
}

class MonitorIpc : public ComObject<IMoxIpc, IID_IMoxIpc> {
public:
    LONG STDMETHODCALLTYPE Init(ULONG, ULONG) override {
        m_bInit = 1;
        return 1;
    }
    LONG STDMETHODCALLTYPE Uninit() override {
        m_bInit = 0;
        return 1;
    }
    LONG STDMETHODCALLTYPE Open() override {
        if (!m_bInit) return 0;
        InterlockedIncrement(&m_lOpen);
        return 1;
    }
    LONG STDMETHODCALLTYPE Reserved6() override { return 0; }
    LONG STDMETHODCALLTYPE Close() override {
        if (m_lOpen == 0) return 0;
        InterlockedDecrement(&m_lOpen);
        return 1;
    }
    LONG STDMETHODCALLTYPE Reserved8() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved9() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved10() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved11() override { return 0; }
    LONG STDMETHODCALLTYPE Reserved12() override { return 0; }
    LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) override;
    LONG STDMETHODCALLTYPE Reserved14() override { return 0; }
    LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) override;

private:
    ~MonitorIpc() override {}
    volatile LONG m_lOpen = 0;
    int m_bInit = 0;
};

LONG STDMETHODCALLTYPE MonitorIpc::FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) {
    if (name == nullptr || ids == nullptr || count == nullptr || m_lOpen == 0) return 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    ULONG found = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (found < capacity && SameExecutable(entry.szExeFile, name)) ids[found++] = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    *count = found;
    return 1;
}

LONG STDMETHODCALLTYPE MonitorIpc::SendString(ULONG processId, const wchar_t* text) {
    if (text == nullptr) return E_POINTER;
    const size_t chars = wcslen(text) + 1;
    if (chars > kMonitorRequestChars) return E_INVALIDARG;
    wchar_t pipeName[64];
    MonitorPipeName(processId, pipeName, 64);
    HANDLE pipe = ConnectToMonitor(pipeName);
    if (pipe == INVALID_HANDLE_VALUE) return kUnreachable;
    LONG answer = kUnreachable;
    DWORD mode = PIPE_READMODE_MESSAGE;
    DWORD moved = 0;
    if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
        WriteFile(pipe, text, static_cast<DWORD>(chars * sizeof(wchar_t)), &moved, nullptr) &&
        moved == chars * sizeof(wchar_t)) {
        LONG reply = 0;
        if (ReadFile(pipe, &reply, sizeof(reply), &moved, nullptr) && moved == sizeof(reply)) answer = reply;
    }
    CloseHandle(pipe);
    return answer;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!SameGuid(iid, IID_IMoxIpc)) return E_NOINTERFACE;
    MonitorIpc* ipc = new (std::nothrow) MonitorIpc();
    if (ipc == nullptr) return E_OUTOFMEMORY;
    *out = static_cast<IMoxIpc*>(ipc);
    return 0;
}
