// Child program of the fault matrix: a host in miniature. It loads speedup.dll
// from its own folder and drives service objects through the exports, as the
// service host does, and writes to "report.txt" beside itself what it saw,
// one key=value per line ("name.N" for the N-th cycle):
//
//   fault_child lifecycle [cycles=N] [no-start] [pipe=NAME type=message|byte]
//                         [fail-at=N] [ipc-double] [export-result=HEX]
//                         [ipc-init=N] [violation=N] [failure-out=HEX] [empty-at=N]
//                         [call=FUNCTION call-fails=N]
//   fault_child register [call=FUNCTION call-fails=N]
//
// call=FUNCTION counts the module's calls of that imported function (one of
// call_faults.h) in the first cycle's Initialize and Start, on the host's
// thread (GetWindowsDirectoryW: on every thread, until Stop), and fails the
// call-fails-th of them (0: none); the later cycles have every resource back.
//
// After every cycle it counts the process's threads, checks which sibling
// modules are loaded, and creates and closes one event: Wine hands out the
// lowest free handle slot, so a handle left open by a cycle shows as a value
// that moves.
#include <windows.h>
#include <tlhelp32.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "double_control.h"
#include "monitor_commands.h"
#include "../../standins/common/product_ids.h"
#include "shell/qor_service_event.h"
#include "shell/speedup_service.h"
#include "child_args.h"
#include "call_faults.h"
#include "child_probes.h"
#include "report_writer.h"
#include "test_support.h"

using namespace testing_support;

namespace {
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using RegisterFn = HRESULT(STDAPICALLTYPE*)();

// The key of a cycle's value: "name.N".
std::string Keyed(const char* key, int cycle) { return std::string(key) + "." + std::to_string(cycle); }

// advapi32 opens its handle of HKEY_LOCAL_MACHINE on the first use and keeps
// it for the life of the process: taken before the first measure, so that it
// is not counted against the module. Handle values step by 4.
// So do Wine's settings-file reading (its IniFileMapping key) and the first
// OutputDebugStringW (the object directory and the DBWin mutex): all three
// are held for the process from their first use.
void OpenMachineKeyOnce() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE", 0, KEY_READ, &key) == ERROR_SUCCESS) RegCloseKey(key);
    GetPrivateProfileIntW(L"none", L"none", 0, HereFile(L"none.ini").c_str());
    OutputDebugStringW(L"");
}

long long NextHandleValue() {
    HANDLE probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(probe);
    return static_cast<long long>(reinterpret_cast<ULONG_PTR>(probe));
}

// The doubles read this through SPEEDUP_DOUBLE_CONTROL: the checker double
// fails its fail-at-th call (a failing creation writes failure-out into its
// out pointer; the empty-at-th call, a creation, succeeds without an object), the IPC double answers as told (by default a
// monitor with one process that accepts every text).
DoubleControl g_control = {};

// What the monitor was told through the IPC double, per cycle.
MonitorCommands g_monitor;

void SteerDoubles(int argc, wchar_t** argv) {
    g_control.record = &CountMonitorCommands;
    g_control.owner = &g_monitor;
    g_control.failAt = ChildNumber(argc, argv, L"fail-at", 0);
    g_control.failResult = static_cast<HRESULT>(0x80070005L);
    g_control.failedCreationOut = static_cast<ULONG_PTR>(ChildNumber(argc, argv, L"failure-out", 0, 16));
    g_control.emptyCreationAt = ChildNumber(argc, argv, L"empty-at", 0);
    g_control.exportResult = static_cast<HRESULT>(ChildNumber(argc, argv, L"export-result", 0, 16));
    g_control.exportGivesObject = 1;
    g_control.initResult = ChildNumber(argc, argv, L"ipc-init", 1);
    g_control.openResult = 1;
    g_control.findResult = 1;
    g_control.pidCount = 1;
    g_control.pids[0] = 4242;
    g_control.sendResults[0] = 0;
    g_control.violationAtSend = ChildNumber(argc, argv, L"violation", 0);
    PublishControlAddress("SPEEDUP_DOUBLE_CONTROL", &g_control);
}

// The server end of the notification pipe for one cycle, listening before
// the service looks for it. PeekNamedPipe on it tells whether a client holds
// the other end: it succeeds while one does, and fails with
// ERROR_BROKEN_PIPE once the client has closed it.
HANDLE ServePipe(const wchar_t* name, bool message_type) {
    const DWORD type = message_type ? PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE : PIPE_TYPE_BYTE | PIPE_READMODE_BYTE;
    return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, type | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
}
long ClientState(HANDLE server) {
    DWORD available = 0;
    if (PeekNamedPipe(server, nullptr, 0, nullptr, &available, nullptr)) return 0;
    return static_cast<long>(GetLastError());
}

// What the process held before the module was loaded.
int g_handlesBeforeLoad = 0;
int g_threadsBeforeLoad = 0;

// The call=FUNCTION of the command line, armed in the first cycle only.
struct CallFault {
    bool given = false;
    FaultedCall call = FaultedCall::kCount;
    LONG fails = 0;
    bool anyThread = false;  // a call of the work thread, counted until Stop
};

CallFault ChosenCallFault(int argc, wchar_t** argv) {
    CallFault fault;
    const wchar_t* name = ChildValue(argc, argv, L"call");
    if (name == nullptr) return fault;
    for (int i = 0; i < static_cast<int>(FaultedCall::kCount); ++i) {
        const FaultedCall call = static_cast<FaultedCall>(i);
        const char* known = FaultedCallName(call);
        if (Widen(known) != name) continue;
        fault.given = true;
        fault.call = call;
        fault.fails = ChildNumber(argc, argv, L"call-fails", 0);
        fault.anyThread = call == FaultedCall::kGetWindowsDirectoryW;
    }
    return fault;
}

long long LogBytes() {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(HereFile(L"log\\speedup.log").c_str(), GetFileExInfoStandard, &data)) return -1;
    return static_cast<long long>(data.nFileSizeLow);
}

void Cycle(GetClassObjectFn get_class_object, HMODULE module, int n, int argc, wchar_t** argv, ReportWriter& report) {
    g_control.calls = 0;
    g_monitor.Clear();
    const CallFault fault = n == 1 ? ChosenCallFault(argc, argv) : CallFault();
    const wchar_t* pipe_name = ChildValue(argc, argv, L"pipe");
    const wchar_t* pipe_type = ChildValue(argc, argv, L"type");
    HANDLE server = INVALID_HANDLE_VALUE;
    if (pipe_name != nullptr) server = ServePipe(pipe_name, pipe_type == nullptr || wcscmp(pipe_type, L"byte") != 0);
    if (pipe_name != nullptr) report.Put(Keyed("served", n), server != INVALID_HANDLE_VALUE);

    IQorServiceEvent* service = nullptr;
    const GUID any_class = {};
    report.Hex(Keyed("get", n), get_class_object(any_class, product::IID_IQorServiceEvent, reinterpret_cast<void**>(&service)));
    if (service == nullptr) return;
    // The object behind the interface is the module's CSpeedupService, built
    // by the same compiler from the same header: its fields tell what
    // Initialize took (the first-run value, the pipe).
    CSpeedupService* object = static_cast<CSpeedupService*>(service);
    if (fault.given) ArmCallFault(fault.call, fault.fails, fault.anyThread ? 0 : GetCurrentThreadId());
    report.Hex(Keyed("init", n), service->Initialize(module));
    report.Put(Keyed("handles_after_init", n), OpenHandlesOfThisProcess() - g_handlesBeforeLoad);
    report.Put(Keyed("threads_after_init", n), ThreadsOfThisProcess() - g_threadsBeforeLoad);
    report.Put(Keyed("first", n), object->m_dwFirstSpeedup);
    report.Put(Keyed("pipe", n), object->m_hNotifyPipe != nullptr);
    if (server != INVALID_HANDLE_VALUE) report.Put(Keyed("client_after_init", n), ClientState(server));
    if (!HasChildFlag(argc, argv, L"no-start")) {
        report.Hex(Keyed("start", n), service->Start());
        report.Put(Keyed("work_thread", n), object->m_hWorkThread != nullptr);
    }
    if (fault.given && !fault.anyThread) DisarmCallFaults();
    report.Hex(Keyed("stop", n), service->Stop());
    if (fault.given) {
        DisarmCallFaults();
        report.Put(Keyed("calls", n), CountedCalls(fault.call));
        report.Put(Keyed("fired", n), CallFaultFired(fault.call));
    }
    report.Hex(Keyed("uninit", n), service->Uninitialize());
    report.Put(Keyed("release", n), service->Release());
    report.Put(Keyed("adds", n), g_monitor.adds);
    report.Put(Keyed("removes", n), g_monitor.removes);
    report.Put(Keyed("log_bytes", n), LogBytes());
    if (server != INVALID_HANDLE_VALUE) {
        report.Put(Keyed("client_after_uninit", n), ClientState(server));
        CloseHandle(server);
    }
}

int Lifecycle(int argc, wchar_t** argv) {
    ReportWriter report;
    if (HasChildFlag(argc, argv, L"ipc-double") || ChildValue(argc, argv, L"fail-at") != nullptr || ChildValue(argc, argv, L"empty-at") != nullptr)
        SteerDoubles(argc, argv);
    OpenMachineKeyOnce();
    const long long handle_before_load = NextHandleValue();
    const int handles_before_load = OpenHandlesOfThisProcess();
    const int threads_before = ThreadsOfThisProcess();
    g_handlesBeforeLoad = handles_before_load;
    g_threadsBeforeLoad = threads_before;
    HMODULE module = LoadLibraryW(HereFile(L"speedup.dll").c_str());
    report.Put("load_error", module == nullptr ? static_cast<long long>(GetLastError()) : 0);
    if (module != nullptr && ChildValue(argc, argv, L"call") != nullptr) report.Put("faults_installed", InstallCallFaults(module));
    if (module != nullptr) {
        GetClassObjectFn get_class_object =
            reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
        const int cycles = static_cast<int>(ChildNumber(argc, argv, L"cycles", 3));
        for (int n = 1; n <= cycles; ++n) {
            Cycle(get_class_object, module, n, argc, argv, report);
            report.Put(Keyed("threads_left", n), ThreadsOfThisProcess() - threads_before);
            report.Put(Keyed("moxrep_loaded", n), GetModuleHandleW(L"MOXRep.DLL") != nullptr);
            report.Put(Keyed("handle", n), NextHandleValue());
            report.Put(Keyed("handles", n), OpenHandlesOfThisProcess() - handles_before_load);
        }
        report.Put("dorazi2_loaded", GetModuleHandleW(L"dorazi2.dll") != nullptr);
        report.Put("freed", FreeLibrary(module) != FALSE);
    }
    report.Put("speedup_loaded", GetModuleHandleW(L"speedup.dll") != nullptr);
    report.Put("slots_left_by_load", (NextHandleValue() - handle_before_load) / 4);
    report.Put("handles_left_by_load", OpenHandlesOfThisProcess() - handles_before_load);
    report.Put("qor_loaded", GetModuleHandleW(L"qor.dll") != nullptr);
    report.Put("threads_at_end", ThreadsOfThisProcess() - threads_before);
    return 0;
}

int Register(int argc, wchar_t** argv) {
    ReportWriter report;
    OpenMachineKeyOnce();
    const long long handle_before = NextHandleValue();
    const int handles_before = OpenHandlesOfThisProcess();
    HMODULE module = LoadLibraryW(HereFile(L"speedup.dll").c_str());
    report.Put("load_error", module == nullptr ? static_cast<long long>(GetLastError()) : 0);
    if (module == nullptr) return 0;
    RegisterFn do_register = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
    // The first call only, when a call is to fail.
    const CallFault fault = ChosenCallFault(argc, argv);
    if (fault.given) {
        report.Put("faults_installed", InstallCallFaults(module));
        ArmCallFault(fault.call, fault.fails, GetCurrentThreadId());
    }
    // Twice: the second call must find what the first left, and leave no more open.
    const int handles_before_first = OpenHandlesOfThisProcess();
    const HRESULT first = do_register();
    const long long handle_after_first = NextHandleValue();
    const int handles_after_first = OpenHandlesOfThisProcess();
    if (fault.given) {
        DisarmCallFaults();
        report.Put(Keyed("calls", 1), CountedCalls(fault.call));
        report.Put(Keyed("fired", 1), CallFaultFired(fault.call));
    }
    const HRESULT second = do_register();
    report.Hex(Keyed("register", 1), first);
    report.Hex(Keyed("register", 2), second);
    report.Put("first_left_open", handles_after_first - handles_before_first);
    report.Put("handle_moved", NextHandleValue() != handle_after_first);
    FreeLibrary(module);
    report.Put("speedup_loaded", GetModuleHandleW(L"speedup.dll") != nullptr);
    report.Put("slots_left_by_load", (NextHandleValue() - handle_before) / 4);
    report.Put("handles_left_by_load", OpenHandlesOfThisProcess() - handles_before);
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const wchar_t* mode = argc > 1 ? argv[1] : L"lifecycle";
    if (wcscmp(mode, L"lifecycle") == 0) return Lifecycle(argc, argv);
    if (wcscmp(mode, L"register") == 0) return Register(argc, argv);
    return 100;
}
