// A host-like program for the lifecycle soak and the stop-latency bench. It
// runs from an install folder of its own, beside speedup.dll, its sibling
// modules, speedup.ini and log\, loads the module as the service host does and
// drives whole lifecycles:
//
//   soak_host soak N                 N cycles, each checked for what it leaves behind
//   soak_host stop-latency N MAX_MS [no-walk]
//                                    N cycles, Stop at a random moment up to MAX_MS into the
//                                    walk (no-walk: into the start-up delay, no walk at all)
//   soak_host calibrate N            one block's read and one checker call, timed N times
//   soak_host set-event NAME         sets a named event (the bench stops the monitor so)
//
// Each cycle: DllGetClassObject, Initialize (with "FirstSpeedup" set, so that
// the work thread walks at once), Start, a walk until the first verdict
// arrives on the notification pipe this program serves, Stop, Uninitialize,
// Release. Results go to "report.txt" beside the program, one key=value a line.
#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "components/mox_checker_list.h"
#include "host_fixture.h"
#include "null_callback.h"
#include "../../standins/common/product_ids.h"
#include "shell/qor_service_event.h"
#include "shell/speedup_service.h"
#include "test_support.h"
#include "child_probes.h"
#include "report_writer.h"

using namespace testing_support;

using testing_support::ThreadsOfThisProcess;

namespace {
constexpr DWORD kFirstVerdictWaitMs = 30000;
constexpr int kProbeHandles = 32;
constexpr int kWarmUpCycles = 2;
constexpr DWORD kSlowStopMs = 50;

typedef HRESULT(STDAPICALLTYPE* GetClassObjectFn)(REFCLSID, REFIID, void**);

double NowMs() {
    static LARGE_INTEGER frequency = {};
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// GetProcessHandleCount gives 0 under Wine, which hands out the lowest free
// handle slot: the value of the last of a batch of fresh handles moves as soon
// as any handle is left open among the lowest free slots.
unsigned long HandleProbe() {
    HANDLE probes[kProbeHandles] = {};
    for (HANDLE& probe : probes) probe = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const unsigned long last = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(probes[kProbeHandles - 1]));
    for (HANDLE probe : probes) {
        if (probe != nullptr) CloseHandle(probe);
    }
    return last;
}

// The open handles of this process by type, "Event:3 File:2 ...", for the
// report when a cycle left some behind (valid handle values probed one by one).
std::string OpenHandleTypes() {
    typedef LONG(NTAPI * QueryObjectFn)(HANDLE, int, void*, ULONG, ULONG*);
    QueryObjectFn query = reinterpret_cast<QueryObjectFn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    std::vector<std::pair<std::string, int>> counts;
    for (ULONG_PTR value = 4; value < 0x4000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        DWORD flags = 0;
        if (!GetHandleInformation(handle, &flags)) continue;
        std::string type = "?";
        ULONG_PTR buffer[128] = {};
        if (query != nullptr && query(handle, 2, buffer, sizeof(buffer), nullptr) >= 0) {
            const UNICODE_STRING* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
            type = Narrow(std::wstring(name->Buffer, name->Length / sizeof(wchar_t)));
        }
        bool found = false;
        for (auto& entry : counts) {
            if (entry.first == type) {
                ++entry.second;
                found = true;
            }
        }
        if (!found) counts.emplace_back(type, 1);
    }
    std::string text;
    for (const auto& entry : counts) text += (text.empty() ? "" : " ") + entry.first + ":" + std::to_string(entry.second);
    return text;
}

// The server end of the notification pipe for one cycle: a thread reads every
// message until the client closes; the first one sets an event.
class NotifyServer {
public:
    explicit NotifyServer(const std::wstring& name)
        : pipe_(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096, 65536, 0, nullptr)),
          io_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          first_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (pipe_ != INVALID_HANDLE_VALUE) thread_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~NotifyServer() {
        Finish();
        if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
        CloseHandle(io_);
        CloseHandle(stop_);
        CloseHandle(first_);
    }
    bool ok() const { return thread_ != nullptr; }
    bool WaitFirst(DWORD timeout_ms) const { return WaitForSingleObject(first_, timeout_ms) == WAIT_OBJECT_0; }
    // Ends the reader; the client is gone by now, so it has read everything.
    bool Finish() {
        if (thread_ == nullptr) return true;
        SetEvent(stop_);
        const bool ended = WaitForSingleObject(thread_, 10000) == WAIT_OBJECT_0;
        CloseHandle(thread_);
        thread_ = nullptr;
        return ended;
    }
    long lines() const { return lines_; }

private:
    static DWORD WINAPI Main(void* self) {
        static_cast<NotifyServer*>(self)->Serve();
        return 0;
    }
    // Waits for the overlapped operation; false when told to stop first.
    bool Complete(OVERLAPPED* overlapped, DWORD* bytes) {
        HANDLE waits[2] = {io_, stop_};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            CancelIo(pipe_);
            GetOverlappedResult(pipe_, overlapped, bytes, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe_, overlapped, bytes, FALSE) || GetLastError() == ERROR_MORE_DATA;
    }
    void Serve() {
        OVERLAPPED overlapped = {};
        overlapped.hEvent = io_;
        DWORD bytes = 0;
        if (!ConnectNamedPipe(pipe_, &overlapped)) {
            const DWORD error = GetLastError();
            if (error == ERROR_IO_PENDING) {
                if (!Complete(&overlapped, &bytes)) return;
            } else if (error != ERROR_PIPE_CONNECTED) {
                return;
            }
        }
        char buffer[4096];
        for (;;) {
            ResetEvent(io_);
            overlapped = OVERLAPPED();
            overlapped.hEvent = io_;
            bool done = ReadFile(pipe_, buffer, sizeof(buffer), &bytes, &overlapped) || GetLastError() == ERROR_MORE_DATA;
            if (!done && GetLastError() != ERROR_IO_PENDING) return;  // broken pipe: the client closed
            if (!done && !Complete(&overlapped, &bytes)) return;
            if (bytes == 0) continue;
            InterlockedIncrement(&lines_);
            SetEvent(first_);
        }
    }

    HANDLE pipe_;
    HANDLE io_;
    HANDLE stop_;
    HANDLE first_;
    HANDLE thread_ = nullptr;
    volatile LONG lines_ = 0;
};

// What a cycle's part of log\speedup.log must hold, in this order, when the
// walk was under way at Stop and the work thread ended by itself.
const std::vector<std::string>& ExpectedCycleLines() {
    static const std::vector<std::string> lines = {
        "BeginApcThread OK!",
        "m_pChecker->Init OK!",
        "Speedup Initialized OK!",
        "BeginWorkThread ...",
        "ScanThreadRoutine starting ...",
        "It's the first windows scan after install!",
        "Start EndWorkThread...",
        "First scan end!",
        "Begin sleep about 12 hours!",
        "Got a exit signal!",
        "ScanThreadRoutine end!",
        "End EndWorkThread!",
        "Speedup begin uninitialize...",
        "Speedup end uninitialize!",
    };
    return lines;
}

// The first expected line missing from a cycle's lines, in order; empty when
// all are there and each of them once.
std::string MissingLine(const std::vector<std::string>& lines) {
    size_t next = 0;
    const std::vector<std::string>& expected = ExpectedCycleLines();
    for (const std::string& line : lines) {
        if (next < expected.size() && line == expected[next]) ++next;
    }
    if (next < expected.size()) return "missing:" + expected[next];
    for (const std::string& line : expected) {
        if (CountOf(lines, line) != 1) return "repeated:" + line;
    }
    return "";
}

// Where a thread is: the code addresses found on its stack, as module+offset,
// innermost first (a scan of the stack for return addresses into the
// modules of interest, enough to name the call a slow Stop waited for).
std::string WhereIs(HANDLE thread) {
    CONTEXT context = {};
    context.ContextFlags = CONTEXT_CONTROL;
    if (SuspendThread(thread) == static_cast<DWORD>(-1)) return "?";
    const bool got = GetThreadContext(thread, &context) != 0;
    std::string where;
    if (got) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
        std::vector<MODULEENTRY32W> modules;
        MODULEENTRY32W entry = {};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
            if (_wcsicmp(entry.szModule, L"speedup.dll") == 0 || _wcsicmp(entry.szModule, L"MOXRep.DLL") == 0 ||
                _wcsicmp(entry.szModule, L"kernel32.dll") == 0 || _wcsicmp(entry.szModule, L"ntdll.dll") == 0)
                modules.push_back(entry);
        }
        CloseHandle(snapshot);
        auto name_of = [&](ULONG_PTR address) -> std::string {
            for (const MODULEENTRY32W& module : modules) {
                const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(module.modBaseAddr);
                if (address >= base && address < base + module.modBaseSize) {
                    char text[96];
                    snprintf(text, sizeof(text), "%s+%lx", Narrow(module.szModule).c_str(),
                             static_cast<unsigned long>(address - base));
                    return text;
                }
            }
            return "";
        };
        where = name_of(context.Eip);
        const ULONG_PTR* stack = reinterpret_cast<const ULONG_PTR*>(context.Esp);
        int found = 0;
        for (int i = 0; i < 2048 && found < 12; ++i) {
            ULONG_PTR value = 0;
            SIZE_T read = 0;
            if (!ReadProcessMemory(GetCurrentProcess(), stack + i, &value, sizeof(value), &read)) break;
            const std::string name = name_of(value);
            if (name.empty()) continue;
            where += (where.empty() ? "" : " ") + name;
            ++found;
        }
    }
    ResumeThread(thread);
    return where;
}

// Notes the moment a thread ends, from a thread of its own: how long after
// Stop began the work thread was gone, and where it was when that took long.
class EndWatch {
public:
    explicit EndWatch(HANDLE thread) : thread_(thread) {
        if (thread_ != nullptr) watcher_ = CreateThread(nullptr, 0, Main, this, 0, nullptr);
    }
    ~EndWatch() { Join(); }
    // The time at which the thread ended, or a negative value.
    double Join() {
        if (watcher_ != nullptr) {
            WaitForSingleObject(watcher_, 10000);
            CloseHandle(watcher_);
            watcher_ = nullptr;
        }
        return ended_at_;
    }

private:
    static DWORD WINAPI Main(void* self) {
        EndWatch* watch = static_cast<EndWatch*>(self);
        if (WaitForSingleObject(watch->thread_, kSlowStopMs) != WAIT_OBJECT_0) {
            watch->where_ = WhereIs(watch->thread_);
        }
        if (WaitForSingleObject(watch->thread_, 5000) == WAIT_OBJECT_0) watch->ended_at_ = NowMs();
        return 0;
    }

public:
    const std::string& where() const { return where_; }

private:
    std::string where_;
    HANDLE thread_;
    HANDLE watcher_ = nullptr;
    double ended_at_ = -1;
};

struct CycleResult {
    HRESULT init = 0;
    bool verdict_seen = false;
    double stop_ms = 0;
    double thread_end_ms = -1;  // from the start of Stop to the end of the work thread
    std::string slow_where;     // where the work thread was when it took longer than kSlowStopMs
    DWORD work_exit = 0xFFFFFFFF;  // exit code of the work thread; 1 means terminated
    ULONG released = 0xFFFFFFFF;
    long pipe_lines = 0;
    bool reader_ended = false;
};

class Host {
public:
    // The checker module is loaded by each Initialize and freed by each
    // Uninitialize: what a load of it left would show as a leak per cycle.
    bool Load() {
        module_ = LoadLibraryW((ExeDir() + L"\\speedup.dll").c_str());
        if (module_ == nullptr) return false;
        get_class_object_ = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        return get_class_object_ != nullptr;
    }

    // One lifecycle; delay_ms > 0 waits that long into the walk before Stop.
    // Without a walk the thread waits out its start-up delay until Stop.
    CycleResult Cycle(const std::wstring& pipe_name, DWORD delay_ms, bool walk = true) {
        CycleResult result;
        if (walk) {
            SetDword(kProductKey, L"FirstSpeedup", 1);
        } else {
            DeleteValue(kProductKey, L"FirstSpeedup");
        }
        NotifyServer server(pipe_name);
        IQorServiceEvent* event = nullptr;
        result.init = get_class_object_(product::IID_IQorServiceEvent, product::IID_IQorServiceEvent, reinterpret_cast<void**>(&event));
        if (FAILED(result.init) || event == nullptr) return result;
        result.init = event->Initialize(module_);
        event->Start();
        HANDLE work_thread = DuplicateOf(static_cast<CSpeedupService*>(event)->m_hWorkThread);
        result.verdict_seen = walk && server.ok() && server.WaitFirst(kFirstVerdictWaitMs);
        if (delay_ms > 0) Sleep(delay_ms);  // a random moment of the walk, not a synchronisation
        EndWatch watch(work_thread);
        const double before = NowMs();
        event->Stop();
        result.stop_ms = NowMs() - before;
        const double ended_at = watch.Join();
        if (ended_at >= 0) result.thread_end_ms = ended_at - before;
        result.slow_where = watch.where();
        if (work_thread != nullptr) {
            WaitForSingleObject(work_thread, 5000);  // a terminated thread ends asynchronously
            GetExitCodeThread(work_thread, &result.work_exit);
            CloseHandle(work_thread);
        }
        event->Uninitialize();
        result.reader_ended = server.Finish();
        result.pipe_lines = server.lines();
        result.released = event->Release();
        return result;
    }

private:
    static HANDLE DuplicateOf(HANDLE handle) {
        HANDLE copy = nullptr;
        if (handle == nullptr) return nullptr;
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        return copy;
    }

    HMODULE module_ = nullptr;
    GetClassObjectFn get_class_object_ = nullptr;
};

std::wstring PipeName() { return L"\\\\.\\pipe\\speedup-soak-" + std::to_wstring(GetCurrentProcessId()); }

void SetUpRegistry(const std::wstring& pipe_name) {
    SetDword(kProductKey, L"SP_Log", 1);
    SetString(kProductKey, L"SP_Param3", pipe_name);
}

void CleanUpRegistry() {
    DeleteValue(kProductKey, L"SP_Log");
    DeleteValue(kProductKey, L"SP_Param3");
    DeleteValue(kProductKey, L"FirstSpeedup");
}

// Lines of the log written since the last call.
class LogReader {
public:
    std::vector<std::string> Next() {
        const std::vector<std::string> all = LogLines(ExeDir() + L"\\log\\speedup.log");
        std::vector<std::string> fresh(all.begin() + std::min(seen_, all.size()), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    size_t seen_ = 0;
};

int Soak(int cycles) {
    ReportWriter report;
    Host host;
    if (!host.Load()) {
        report.Put("loaded", 0);
        return 1;
    }
    report.Put("loaded", 1);
    const std::wstring pipe_name = PipeName();
    SetUpRegistry(pipe_name);
    LogReader log;
    log.Next();  // what earlier runs left in the log
    const int threads_before = ThreadsOfThisProcess();
    report.Put("threads_before", threads_before);
    report.Put("probe_before", HandleProbe());
    // The first cycles open what lives for the process: the log files and
    // their lock, the IPC module, and a lock's semaphore that has appeared at
    // the second cycle. From the second cycle on, every cycle must leave the
    // same handles by type and the same free slots.
    unsigned long probe_reference = 0;
    std::string types_reference;
    int failed = 0, handle_growth = 0, thread_growth = 0, incomplete_logs = 0, terminated = 0, no_verdict = 0;
    double stop_max = 0, stop_sum = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const CycleResult r = host.Cycle(pipe_name, 0);
        const unsigned long probe = HandleProbe();
        const std::string types = OpenHandleTypes();
        if (cycle <= kWarmUpCycles) {
            types_reference = types;
            probe_reference = probe;
        }
        const bool handles_same = probe == probe_reference && types == types_reference;
        const int threads_left = ThreadsOfThisProcess() - threads_before;
        const std::string missing = MissingLine(log.Next());
        const std::string key = "cycle." + std::to_string(cycle) + ".";
        const bool ok = r.init == S_OK && r.verdict_seen && r.work_exit == 0 && r.released == 0 && r.reader_ended &&
                        handles_same && threads_left == 0 && missing.empty();
        if (!ok || cycle <= 2 || cycle == cycles) {
            report.Hex(key + "init", r.init);
            report.Put(key + "verdict_seen", r.verdict_seen);
            report.Put(key + "work_exit", r.work_exit);
            report.Put(key + "released", r.released);
            report.Put(key + "reader_ended", r.reader_ended);
            report.Put(key + "probe", probe);
            report.Text(key + "handles", types);
            report.Put(key + "threads_left", threads_left);
            report.Put(key + "pipe_lines", r.pipe_lines);
            report.Ms(key + "stop_ms", r.stop_ms);
            report.Text(key + "log", missing.empty() ? "complete" : missing);
        }
        failed += ok ? 0 : 1;
        handle_growth += handles_same ? 0 : 1;
        thread_growth += threads_left != 0 ? 1 : 0;
        incomplete_logs += missing.empty() ? 0 : 1;
        terminated += r.work_exit != 0 ? 1 : 0;
        no_verdict += r.verdict_seen ? 0 : 1;
        stop_max = std::max(stop_max, r.stop_ms);
        stop_sum += r.stop_ms;
        report.Save();
    }
    CleanUpRegistry();
    report.Put("cycles", cycles);
    report.Put("failed_cycles", failed);
    report.Put("handle_growth_cycles", handle_growth);
    report.Put("thread_growth_cycles", thread_growth);
    report.Put("incomplete_log_cycles", incomplete_logs);
    report.Put("terminated_cycles", terminated);
    report.Put("no_verdict_cycles", no_verdict);
    report.Ms("stop_mean_ms", cycles > 0 ? stop_sum / cycles : 0);
    report.Ms("stop_max_ms", stop_max);
    return 0;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void Distribution(ReportWriter& report, const std::string& name, const std::vector<double>& values) {
    report.Ms(name + "_min_ms", Percentile(values, 0));
    report.Ms(name + "_median_ms", Percentile(values, 0.5));
    report.Ms(name + "_p90_ms", Percentile(values, 0.9));
    report.Ms(name + "_p99_ms", Percentile(values, 0.99));
    report.Ms(name + "_max_ms", Percentile(values, 1));
}

int StopLatency(int cycles, DWORD max_delay_ms, bool walk) {
    ReportWriter report;
    Host host;
    if (!host.Load()) return 1;
    const std::wstring pipe_name = PipeName();
    SetUpRegistry(pipe_name);
    srand(GetTickCount());
    std::vector<double> stops, ends;
    int terminated = 0, no_verdict = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const DWORD delay = 1 + static_cast<DWORD>(rand()) % (max_delay_ms > 0 ? max_delay_ms : 1);
        const CycleResult r = host.Cycle(pipe_name, delay, walk);
        stops.push_back(r.stop_ms);
        if (r.thread_end_ms >= 0) ends.push_back(r.thread_end_ms);
        if (!r.slow_where.empty()) {
            report.Ms("slow." + std::to_string(cycle) + ".ms", r.thread_end_ms);
            report.Text("slow." + std::to_string(cycle) + ".stack", r.slow_where);
        }
        terminated += r.work_exit != 0 ? 1 : 0;
        no_verdict += r.verdict_seen ? 0 : 1;
    }
    CleanUpRegistry();
    report.Put("cycles", cycles);
    report.Put("terminated_cycles", terminated);
    report.Put("no_verdict_cycles", no_verdict);
    Distribution(report, "stop", stops);
    report.Put("thread_end_samples", static_cast<long long>(ends.size()));
    Distribution(report, "thread_end", ends);
    return 0;
}

// Files of the Windows directory's system folder, the walk's own material.
std::vector<std::wstring> SystemFiles(size_t count) {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((std::wstring(folder) + L"\\*.dll").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return files;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && data.nFileSizeLow >= 4096)
            files.push_back(std::wstring(folder) + L"\\" + data.cFileName);
    } while (files.size() < count && FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

// The parts of the bound on Stop that are not settings: one 4096-byte read of
// a file (open, read, close) and one checker call (a request and the flush
// that answers it, or the commit that writes the checker's cache) through the
// checker module beside this program.
int Calibrate(int count) {
    ReportWriter report;
    const std::vector<std::wstring> files = SystemFiles(static_cast<size_t>(count));
    std::vector<double> reads;
    char block[4096];
    for (const std::wstring& file : files) {
        const double before = NowMs();
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD got = 0;
        if (handle != INVALID_HANDLE_VALUE) {
            ReadFile(handle, block, sizeof(block), &got, nullptr);
            CloseHandle(handle);
        }
        reads.push_back(NowMs() - before);
    }
    report.Put("read_samples", static_cast<long long>(reads.size()));
    Distribution(report, "block_read", reads);

    HMODULE checker = LoadLibraryW((ExeDir() + L"\\MOXRep.DLL").c_str());
    typedef HRESULT(STDAPICALLTYPE * GetClsidFn)(const wchar_t*, GUID*);
    GetClsidFn get_clsid = checker ? reinterpret_cast<GetClsidFn>(reinterpret_cast<void*>(GetProcAddress(checker, "DllGetCLSID"))) : nullptr;
    GetClassObjectFn get_object =
        checker ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(checker, "DllGetClassObject"))) : nullptr;
    GUID clsid = {};
    IMoxCheckerList* list = nullptr;
    if (get_clsid == nullptr || get_object == nullptr || FAILED(get_clsid(product::kProgIdCheckerList, &clsid)) ||
        FAILED(get_object(clsid, product::IID_IMoxCheckerList, reinterpret_cast<void**>(&list))) || list == nullptr) {
        report.Put("checker_loaded", 0);
        return 1;
    }
    report.Put("checker_loaded", 1);
    NullCallback callback;
    list->SetParam(L"md5_cache_file", (ExeDir() + L"\\calibrate.cache").c_str());
    list->SetParam(L"md5_enable_cache", L"1");
    list->Init();
    list->SetCallback(&callback);
    // As submission does: a request and its flush, and every 22nd time the
    // commit that writes the checker's cache file.
    std::vector<double> calls, commits;
    for (int i = 0; i < count; ++i) {
        const std::wstring& file = files.empty() ? std::wstring(L"C:\\x.dll") : files[i % files.size()];
        const BYTE digest[16] = {static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 3, 4};
        double before = NowMs();
        list->CheckFile(file.c_str(), digest, 0, 0);
        list->Flush();
        calls.push_back(NowMs() - before);
        if (i % 22 == 21) {
            before = NowMs();
            list->Commit();
            commits.push_back(NowMs() - before);
        }
    }
    list->SetCallback(nullptr);
    list->Release();
    FreeLibrary(checker);
    Distribution(report, "commit", commits);
    Distribution(report, "checker_call", calls);
    return 0;
}
// Loads and frees one module of the folder N times: the handles it leaves.
int LoadUnload(const wchar_t* name, int count) {
    ReportWriter report;
    report.Text("before", OpenHandleTypes());
    const unsigned long probe_before = HandleProbe();
    int loaded = 0;
    for (int i = 0; i < count; ++i) {
        HMODULE module = LoadLibraryW((ExeDir() + L"\\" + name).c_str());
        if (module == nullptr) continue;
        ++loaded;
        FreeLibrary(module);
    }
    report.Put("loaded", loaded);
    report.Put("probe_growth", static_cast<long long>(HandleProbe()) - static_cast<long long>(probe_before));
    report.Text("after", OpenHandleTypes());
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* mode = argc > 1 ? argv[1] : L"soak";
    const int count = argc > 2 ? _wtoi(argv[2]) : 20;
    if (wcscmp(mode, L"soak") == 0) return Soak(count);
    if (wcscmp(mode, L"stop-latency") == 0)
        return StopLatency(count, argc > 3 ? _wtoi(argv[3]) : 500, !(argc > 4 && wcscmp(argv[4], L"no-walk") == 0));
    if (wcscmp(mode, L"calibrate") == 0) return Calibrate(count);
    if (wcscmp(mode, L"set-event") == 0 && argc > 2) {
        HANDLE named = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        const bool set = named != nullptr && SetEvent(named);
        if (named != nullptr) CloseHandle(named);
        return set ? 0 : 1;
    }
    if (wcscmp(mode, L"load-unload") == 0) return LoadUnload(argc > 3 ? argv[3] : L"speedup.dll", count);
    return 100;
}
