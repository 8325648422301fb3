// A host for the hostile checker and for the host's call orders. It runs from
// an install folder of its own, beside speedup.dll, qor.dll, the hostile
// checker as MOXRep.DLL and the IPC double as dorazi2.dll (a monitor that
// takes every text and counts each "add_proc_id" and "remove_proc_id"), and
// loads and frees the module as the service host does:
//
//   hostile_host checker seed=N [cycles=K]
//       K lifecycles (5 unless told), each ending another way while the checker
//       answers: Stop inside a big burst of verdicts in a Flush, or in a
//       Commit; Uninitialize alone, or the last Release alone, inside a burst;
//       Stop while only the checker's own threads answer. Then the tree's
//       records, its decoys and everything outside it are checked.
//   hostile_host orders [seed=N]
//       every order of up to four of Initialize, Start, Stop and Uninitialize,
//       each at once and, where a walk starts, with every later call made once
//       the walk is under way (the checker has had a file); then Release,
//       DllCanUnloadNow and FreeLibrary. The checker answers mildly, seeded.
//
// Its current directory is play\cwd, where relative names lead. Results go to
// "report.txt" beside it, one key=value a line, saved as it goes, so that a
// host that hangs or crashes leaves the step it was at.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../standins/common/product_ids.h"
#include "child_args.h"
#include "child_probes.h"
#include "double_control.h"
#include "hostile_control.h"
#include "hostile_tree.h"
#include "message_pipe.h"
#include "monitor_commands.h"
#include "report_writer.h"
#include "shell/qor_service_event.h"
#include "shell/speedup_service.h"
#include "staged_child.h"
#include "test_support.h"

using namespace testing_support;

namespace {
using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

constexpr DWORD kBurstWaitMs = 30000;
constexpr DWORD kWalkWaitMs = 20000;
constexpr DWORD kThreadEndWaitMs = 5000;
// Verdicts given before each ending (every one of them acted on), and the
// burst that the ending meets.
constexpr LONG kPlenty = 1000;
constexpr LONG kBigBurst = 3000;

MonitorCommands g_sent;
DoubleControl g_monitor = {};
HostileControl g_checker = {};

void SteerDoubles(const hostile::PlayGround& ground) {
    g_monitor.record = CountMonitorCommands;
    g_monitor.owner = &g_sent;
    g_monitor.exportGivesObject = 1;
    g_monitor.initResult = 1;
    g_monitor.openResult = 1;
    g_monitor.findResult = 1;
    g_monitor.pidCount = 1;
    g_monitor.pids[0] = 4242;
    g_monitor.sendResults[0] = 0;
    PublishControlAddress("SPEEDUP_DOUBLE_CONTROL", &g_monitor);
    g_checker.forms = ground.forms().data();
    g_checker.formCount = static_cast<LONG>(ground.forms().size());
    g_checker.guardDigest = ground.guard_digest();
    g_checker.burstBegun = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_checker.plenty = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_checker.checked = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    PublishControlAddress("SPEEDUP_HOSTILE_CONTROL", &g_checker);
}

std::wstring PipeName() { return L"\\\\.\\pipe\\speedup-hostile-" + std::to_wstring(GetCurrentProcessId()); }

// Lines of the log written since the last call.
class LogReader {
public:
    std::vector<std::string> Next() {
        const std::vector<std::string> all = LogLines(HereFile(L"log\\speedup.log"));
        std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }

private:
    size_t seen_ = 0;
};

// How each start of the work thread ended: "clean" when every start has its
// own end line, each before the "End EndWorkThread!" that followed, and no
// line says the thread was terminated.
std::string WorkThreadEnds(const std::vector<std::string>& lines) {
    int running = 0;
    for (const std::string& line : lines) {
        if (line == "ScanThreadRoutine terminated!") return "terminated (its line)";
        if (line == "ScanThreadRoutine starting ...") ++running;
        if (line == "ScanThreadRoutine end!") --running;
        if (line == "End EndWorkThread!" && running > 0) return "no \"ScanThreadRoutine end!\" before \"End EndWorkThread!\"";
    }
    return running == 0 ? "clean" : "a start without its end line";
}

// A verdict without a path is dropped before anything is logged or sent:
// a line that names none (msvcrt formats a null string as "(null)") is one
// that was not.
bool NamesNullPath(const std::wstring& message) { return message.find(L"(null)") != std::wstring::npos; }

HANDLE DuplicateOf(HANDLE handle) {
    HANDLE copy = nullptr;
    if (handle != nullptr) DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return copy;
}

// One load of the module: the service object, its calls, and at the end the
// last Release, DllCanUnloadNow and FreeLibrary, with what each gave.
class Loaded {
public:
    Loaded() : module_(LoadLibraryW(HereFile(L"speedup.dll").c_str())) {
        if (module_ == nullptr) return;
        const GUID any_class = {};
        GetClassObjectFn get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
        if (get != nullptr) get(any_class, product::IID_IQorServiceEvent, reinterpret_cast<void**>(&service_));
    }
    ~Loaded() {
        if (work_ != nullptr) CloseHandle(work_);
    }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    bool ok() const { return service_ != nullptr; }
    IQorServiceEvent* service() const { return service_; }
    HMODULE module() const { return module_; }
    // The work thread of the last Start that made one (a copy of its handle).
    void NoteWorkThread() {
        HANDLE now = static_cast<CSpeedupService*>(service_)->m_hWorkThread;
        if (now == nullptr) return;
        if (work_ != nullptr) CloseHandle(work_);
        work_ = DuplicateOf(now);
    }
    bool has_work_thread() const { return static_cast<CSpeedupService*>(service_)->m_hWorkThread != nullptr; }

    struct End {
        ULONG released = 0xFFFFFFFF;
        HRESULT can_unload = E_FAIL;
        bool freed = false;
        DWORD work_exit = 0;  // 0 also when no work thread ran
    };
    End Finish() {
        End end;
        end.released = service_->Release();
        CanUnloadNowFn can_unload = reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
        end.can_unload = can_unload != nullptr ? can_unload() : E_FAIL;
        if (end.can_unload == S_OK) end.freed = FreeLibrary(module_) != FALSE;
        if (work_ != nullptr) {
            WaitForSingleObject(work_, kThreadEndWaitMs);  // a terminated thread ends asynchronously
            GetExitCodeThread(work_, &end.work_exit);
        }
        return end;
    }

private:
    HMODULE module_;
    IQorServiceEvent* service_ = nullptr;
    HANDLE work_ = nullptr;
};

// What must hold once the module is freed; empty when it does.
std::string LeftBehind(const Loaded::End& end, int threads_left, LONG adds, LONG removes, const std::string& ends) {
    if (end.released != 0) return "Release gave " + std::to_string(end.released);
    if (end.can_unload != S_OK) return "DllCanUnloadNow did not answer S_OK";
    if (!end.freed) return "FreeLibrary failed";
    if (GetModuleHandleW(L"speedup.dll") != nullptr) return "speedup.dll still loaded";
    if (GetModuleHandleW(L"MOXRep.DLL") != nullptr) return "MOXRep.DLL still loaded";
    if (threads_left != 0) return std::to_string(threads_left) + " threads left";
    if (adds != removes) return std::to_string(adds) + " add_proc_id, " + std::to_string(removes) + " remove_proc_id";
    if (end.work_exit != 0) return "the work thread's exit code is " + std::to_string(end.work_exit);
    if (ends != "clean") return "work thread: " + ends;
    return "";
}

// ---------------------------------------------------------------------------
// checker

enum Ending { kStopInFlush, kStopInCommit, kUninitializeInFlush, kReleaseInFlush, kStopWhileWorkersAnswer };
const char* const kEndingNames[] = {"stop in a Flush's burst", "stop in a Commit's burst", "uninitialize in a Flush's burst",
                                    "last release in a Flush's burst", "stop while the checker's threads answer"};

int Checker(int argc, wchar_t** argv) {
    ReportWriter report;
    const unsigned seed = static_cast<unsigned>(ChildNumber(argc, argv, L"seed", 1));
    const int cycles = static_cast<int>(ChildNumber(argc, argv, L"cycles", 5));
    report.Put("seed", seed);
    hostile::PlayGround ground(ExeDir());
    report.Put("ground_ready", ground.ready());
    report.Put("forms", static_cast<long long>(ground.forms().size()));
    for (const std::string& skipped : ground.skipped()) report.Text("skipped", skipped);
    report.Save();
    if (!ground.ready()) return 1;
    SetCurrentDirectoryW(ground.cwd().c_str());
    const hostile::Snapshot outside = ground.Outside();
    const hostile::Snapshot decoys = ground.Decoys();
    SteerDoubles(ground);
    SetDword(kProductKey, L"SP_Log", 1);
    SetString(kProductKey, L"SP_Param3", PipeName());

    LogReader log;
    log.Next();
    int failed = 0;
    long long null_lines = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        const std::string key = "cycle." + std::to_string(cycle) + ".";
        const Ending ending = static_cast<Ending>((cycle - 1) % 5);
        g_checker.seed = seed + static_cast<unsigned>(cycle);
        g_checker.workers = 3;
        g_checker.flushBurst = 40;
        g_checker.bigBurst = ending == kStopWhileWorkersAnswer ? 0 : kBigBurst;
        g_checker.bigBurstInCommit = ending == kStopInCommit;
        g_checker.plentyAt = kPlenty;
        g_checker.flushes = g_checker.commits = g_checker.delivered = 0;
        ResetEvent(g_checker.burstBegun);
        ResetEvent(g_checker.plenty);
        g_sent.Clear();
        const LONG join_timeouts = g_checker.joinTimeouts;
        report.Text(key + "ending", kEndingNames[ending]);
        report.Put(key + "seed", g_checker.seed);

        const int threads_before = ThreadsOfThisProcess();
        SetDword(kProductKey, L"FirstSpeedup", 1);
        Loaded::End end;
        {
            doubles::MessagePipe pipe(PipeName(), doubles::MessagePipe::kExactName);
            pipe.Listen();
            Loaded loaded;
            if (!loaded.ok()) return 2;
            IQorServiceEvent* service = loaded.service();
            report.Hex(key + "init", service->Initialize(loaded.module()));
            service->Start();
            loaded.NoteWorkThread();
            HANDLE awaited = ending == kStopWhileWorkersAnswer ? g_checker.plenty : g_checker.burstBegun;
            report.Put(key + "answering", WaitForSingleObject(awaited, kBurstWaitMs) == WAIT_OBJECT_0);
            report.Put(key + "before_ending", g_checker.delivered);
            report.Text(key + "step", "ending");
            report.Save();
            if (ending != kUninitializeInFlush && ending != kReleaseInFlush) service->Stop();
            report.Text(key + "step", "uninitialize");
            report.Save();
            if (ending != kReleaseInFlush) service->Uninitialize();
            report.Text(key + "step", "release");
            report.Save();
            end = loaded.Finish();
            pipe.Stop();
            const std::vector<std::wstring> messages = pipe.Messages();
            report.Put(key + "pipe_lines", static_cast<long long>(messages.size()));
            null_lines += std::count_if(messages.begin(), messages.end(), NamesNullPath);
        }
        const int threads_left = ThreadsOfThisProcess() - threads_before;
        const std::string ends = WorkThreadEnds(log.Next());
        const std::string left = LeftBehind(end, threads_left, g_sent.adds, g_sent.removes, ends);
        report.Put(key + "delivered", g_checker.delivered);
        report.Put(key + "join_timeouts", g_checker.joinTimeouts - join_timeouts);
        report.Put(key + "work_exit", end.work_exit);
        report.Text(key + "work_thread", ends);
        report.Text(key + "left", left.empty() ? "nothing" : left);
        failed += left.empty() && g_checker.joinTimeouts == join_timeouts ? 0 : 1;
        report.Text(key + "step", "done");
        report.Save();
    }
    DeleteValue(kProductKey, L"FirstSpeedup");
    DeleteValue(kProductKey, L"SP_Param3");
    report.Put("failed_cycles", failed);
    for (const std::string& line : LogLines(HereFile(L"log\\speedup2.log"))) null_lines += line.find("(null)") != std::string::npos;
    report.Put("null_path_lines", null_lines);
    report.Put("big_bursts", g_checker.bigBursts);
    report.Put("lists", g_checker.listsMade);
    report.Put("lists_freed", g_checker.listsFreed);
    report.Put("records", ground.Records());
    const std::vector<std::string> wrong = ground.WrongRecords();
    report.Put("wrong_records", static_cast<long long>(wrong.size()));
    for (size_t i = 0; i < wrong.size() && i < 20; ++i) report.Text("wrong." + std::to_string(i), wrong[i]);
    // Every entry that changed, came or went, as "what.N=entry: before -> after"; the count.
    auto compare = [&](const hostile::Snapshot& before, const hostile::Snapshot& after, const char* what) {
        int changed = 0;
        for (const auto& entry : after) {
            auto was = before.find(entry.first);
            if (was != before.end() && was->second == entry.second) continue;
            report.Text(std::string(what) + "." + std::to_string(changed++),
                        Narrow(entry.first) + ": " + (was == before.end() ? "new " : was->second + " -> ") + entry.second);
        }
        for (const auto& entry : before) {
            if (after.find(entry.first) == after.end())
                report.Text(std::string(what) + "." + std::to_string(changed++), Narrow(entry.first) + ": gone");
        }
        return changed;
    };
    report.Put("outside_changed", compare(outside, ground.Outside(), "outside"));
    report.Put("decoys_changed", compare(decoys, ground.Decoys(), "decoy"));
    SetCurrentDirectoryW(ExeDir().c_str());
    return 0;
}

// ---------------------------------------------------------------------------
// orders

enum Call { kInitialize, kStart, kStop, kUninitialize };
const char* const kCallNames[] = {"Initialize", "Start", "Stop", "Uninitialize"};

struct Order {
    std::vector<Call> calls;
    bool mid_walk;
};

std::string NameOf(const Order& order) {
    std::string name;
    for (Call call : order.calls) name += std::string(name.empty() ? "" : ", ") + kCallNames[call];
    if (name.empty()) name = "no call";
    return name + (order.mid_walk ? " (mid-walk)" : " (at once)");
}

// Every sequence of up to four calls; the mid-walk form only where a Start
// can follow an Initialize.
std::vector<Order> EveryOrder() {
    std::vector<Order> orders;
    for (int length = 0; length <= 4; ++length) {
        int count = 1;
        for (int i = 0; i < length; ++i) count *= 4;
        for (int n = 0; n < count; ++n) {
            Order order{{}, false};
            bool initialized = false, walks = false;
            for (int i = 0, rest = n; i < length; ++i, rest /= 4) {
                const Call call = static_cast<Call>(rest % 4);
                order.calls.push_back(call);
                initialized = call == kInitialize || (initialized && call != kUninitialize);
                walks = walks || (call == kStart && initialized);
            }
            orders.push_back(order);
            if (walks) {
                order.mid_walk = true;
                orders.push_back(order);
            }
        }
    }
    return orders;
}

std::string RunOrder(const Order& order, LogReader& log) {
    g_sent.Clear();
    const int threads_before = ThreadsOfThisProcess();
    Loaded::End end;
    std::string stalled;
    {
        Loaded loaded;
        if (!loaded.ok()) return "the module did not load";
        IQorServiceEvent* service = loaded.service();
        for (Call call : order.calls) {
            switch (call) {
                case kInitialize: service->Initialize(loaded.module()); break;
                case kStart:
                    ResetEvent(g_checker.checked);
                    service->Start();
                    loaded.NoteWorkThread();
                    if (order.mid_walk && loaded.has_work_thread() && WaitForSingleObject(g_checker.checked, kWalkWaitMs) != WAIT_OBJECT_0)
                        stalled = "the walk did not reach the checker";
                    break;
                case kStop: service->Stop(); break;
                case kUninitialize: service->Uninitialize(); break;
            }
        }
        end = loaded.Finish();
    }
    const std::string left = LeftBehind(end, ThreadsOfThisProcess() - threads_before, g_sent.adds, g_sent.removes, WorkThreadEnds(log.Next()));
    return left.empty() ? stalled : left;
}

int Orders(int argc, wchar_t** argv) {
    ReportWriter report;
    const unsigned seed = static_cast<unsigned>(ChildNumber(argc, argv, L"seed", 1));
    hostile::PlayGround ground(ExeDir());
    if (!ground.ready()) return 1;
    SetCurrentDirectoryW(ground.cwd().c_str());
    SteerDoubles(ground);
    g_checker.seed = seed;
    g_checker.workers = 1;
    g_checker.flushBurst = 3;
    SetDword(kProductKey, L"SP_Log", 1);
    SetDword(kProductKey, L"FirstSpeedup", 1);
    std::vector<Order> orders = EveryOrder();
    report.Put("orders_in_all", static_cast<long long>(orders.size()));
    LogReader log;
    log.Next();
    int run = 0, failed = 0;
    for (const Order& order : orders) {
        report.Text("running", NameOf(order));
        report.Save();
        const std::string left = RunOrder(order, log);
        ++run;
        if (!left.empty()) report.Text("failed." + std::to_string(failed++), NameOf(order) + ": " + left);
    }
    DeleteValue(kProductKey, L"FirstSpeedup");
    report.Text("running", "done");
    report.Put("orders_run", run);
    report.Put("failed_orders", failed);
    SetCurrentDirectoryW(ExeDir().c_str());
    return 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const wchar_t* mode = argc > 1 ? argv[1] : L"";
    if (wcscmp(mode, L"checker") == 0) return Checker(argc, argv);
    if (wcscmp(mode, L"orders") == 0) return Orders(argc, argv);
    return 100;
}
