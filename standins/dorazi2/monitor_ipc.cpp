// Stand-in of the product's IPC module dorazi2.dll. "DllGetClassObject"
// answers IID_IMoxIpc with a ready object; FindProcesses lists the running
// processes whose executable is "<name>.exe" (ToolHelp); SendString sends the
// text over that process's message-mode pipe and returns its answer. Both the
// connect and the exchange are bounded, so that a monitor that hangs costs the
// caller at most that long.
#include <windows.h>
#include <tlhelp32.h>

#include <new>
#include <string.h>

#include "com_object.h"
#include "monitor_pipe.h"
#include "product_ids.h"
#include "product_interfaces.h"
#include "scoped_handle.h"

namespace {
// A SendString call can use this limit up and then the exchange limit as well, so it takes about
// 10 seconds (5000 + 5000 ms) at worst.
constexpr DWORD kConnectWaitMs = 5000;
constexpr DWORD kExchangeWaitMs = 5000;  // the text out and the answer back
constexpr LONG kUnreachable = static_cast<LONG>(0x800700E9L);  // HRESULT_FROM_WIN32(ERROR_PIPE_NOT_CONNECTED)

// Case is ignored and exactly ".exe" must follow the name: for "tool", "Tool.exe" matches but
// "tool2.exe" does not, because "2.exe" is left over. base + length stays inside the string, since
// the first comparison has already matched that many characters.
bool SameExecutable(const wchar_t* exeFile, const wchar_t* name) {
    const wchar_t* base = wcsrchr(exeFile, L'\\');
    base = base != nullptr ? base + 1 : exeFile;
    const size_t length = wcslen(name);
    return _wcsnicmp(base, name, length) == 0 && _wcsicmp(base + length, L".exe") == 0;
}

// Milliseconds left until deadline, 0 once it has passed.
DWORD Left(DWORD deadline) {
    // The tick count wraps at 32 bits, so the unsigned difference is read as signed: deadline 0x10
    // with tick count 0xFFFFFFF0 gives 32 ms left, where a plain comparison would call the
    // deadline passed.
    const LONG left = static_cast<LONG>(deadline - GetTickCount());
    return left > 0 ? static_cast<DWORD>(left) : 0;
}

HANDLE ConnectToMonitor(const wchar_t* pipeName) {
    const DWORD deadline = GetTickCount() + kConnectWaitMs;
    for (;;) {
        HANDLE pipe = CreateFileW(pipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) return pipe;
        // Only a pipe whose instances are all taken is worth waiting for; any other error, such as
        // no pipe of that name, ends the attempt at once.
        if (GetLastError() != ERROR_PIPE_BUSY) return INVALID_HANDLE_VALUE;
        const DWORD left = Left(deadline);
        // This also keeps 0 from reaching WaitNamedPipeW, where it would mean the server's default
        // time-out.
        if (left == 0) return INVALID_HANDLE_VALUE;
        // The result is not needed: another client may take the freed instance first, so the loop
        // has to try the open again either way.
        WaitNamedPipeW(pipeName, left);
    }
}

// One overlapped write or read of exactly `bytes`, finished by the deadline;
// one still pending then is cancelled and its end awaited.
bool Transfer(HANDLE pipe, bool write, void* buffer, DWORD bytes, DWORD deadline) {
    ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.valid()) return false;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event.get();
    DWORD moved = 0;
    const BOOL started = write ? WriteFile(pipe, buffer, bytes, nullptr, &overlapped)
                               : ReadFile(pipe, buffer, bytes, nullptr, &overlapped);
    bool done = false;
    if (started || GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(overlapped.hEvent, Left(deadline)) == WAIT_OBJECT_0) {
            done = GetOverlappedResult(pipe, &overlapped, &moved, FALSE) && moved == bytes;
        } else {
            CancelIo(pipe);
            GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
        }
    }
    return done;
}

class MonitorIpc : public ComObject<product::IMoxIpc, product::IID_IMoxIpc> {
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
    LONG STDMETHODCALLTYPE Close() override {
        if (m_lOpen == 0) return 0;
        InterlockedDecrement(&m_lOpen);
        return 1;
    }
    LONG STDMETHODCALLTYPE FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) override;
    LONG STDMETHODCALLTYPE SendString(ULONG processId, const wchar_t* text) override;

private:
    ~MonitorIpc() override {}
    volatile LONG m_lOpen = 0;
    int m_bInit = 0;
};

LONG STDMETHODCALLTYPE MonitorIpc::FindProcesses(const wchar_t* name, ULONG capacity, ULONG* ids, ULONG* count) {
    // Needs a successful Open, which in turn needs Init. On a 0 return *count is left untouched.
    if (name == nullptr || ids == nullptr || count == nullptr || m_lOpen == 0) return 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    ULONG found = 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // Matches beyond capacity are dropped without notice, so a count equal to capacity may
        // mean that more are running. No match at all still returns 1, with a count of 0.
        if (found < capacity && SameExecutable(entry.szExeFile, name)) ids[found++] = entry.th32ProcessID;
    }
    CloseHandle(snapshot);
    *count = found;
    return 1;
}

LONG STDMETHODCALLTYPE MonitorIpc::SendString(ULONG processId, const wchar_t* text) {
    if (text == nullptr) return E_POINTER;
    // The terminator is counted and sent, so the longest accepted text has 1023 characters.
    const size_t chars = wcslen(text) + 1;
    if (chars > kMonitorRequestChars) return E_INVALIDARG;
    wchar_t pipeName[64];
    MonitorPipeName(processId, pipeName, 64);
    HANDLE pipe = ConnectToMonitor(pipeName);
    if (pipe == INVALID_HANDLE_VALUE) return kUnreachable;
    LONG answer = kUnreachable;
    // A client handle starts in byte mode; message mode makes one read return one answer.
    DWORD mode = PIPE_READMODE_MESSAGE;
    const DWORD deadline = GetTickCount() + kExchangeWaitMs;
    LONG reply = 0;
    if (SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr) &&
        Transfer(pipe, true, const_cast<wchar_t*>(text), static_cast<DWORD>(chars * sizeof(wchar_t)), deadline) &&
        Transfer(pipe, false, &reply, sizeof(reply), deadline))
        answer = reply;
    CloseHandle(pipe);
    return answer;
}
}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, product::IID_IMoxIpc)) return E_NOINTERFACE;
    MonitorIpc* ipc = new (std::nothrow) MonitorIpc();
    if (ipc == nullptr) return E_OUTOFMEMORY;
    *out = static_cast<product::IMoxIpc*>(ipc);
    return 0;
}
