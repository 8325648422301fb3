// The fault matrix: every sibling module missing, every export missing, every
// configuration call failing in turn, the IPC module faulting, the pipe
// missing or refusing message mode, no log folder, a garbage speedup.ini and
// registry values of the wrong type or size. Each row runs in a miniature
// host (fault_child) that loads speedup.dll from a folder staged for the row
// and runs three service lifecycles; every row states the log lines, what the
// host is told, and checks that no thread, module or handle is left behind.
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "staged_child.h"
#include "test_support.h"

using namespace testing_support;

namespace {
const int kCycles = 3;
const char kOk[] = "00000000";
const char kFail[] = "80004005";
// No handle may outlive the module: loading and unloading speedup.dll leaves
// every slot as it was.
const char kSlotsLeftByLoad[] = "0";
const wchar_t kLoadListKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc\\Parameters";

const std::vector<std::string> kUpAndDown = {
    "BeginApcThread OK!",     "m_pChecker->Init OK!",   "Speedup Initialized OK!",       "BeginWorkThread ...",
    "ScanThreadRoutine end!", "End EndWorkThread!",     "Speedup begin uninitialize...", "Speedup end uninitialize!"};
const std::vector<std::string> kCheckerFails = {"BeginApcThread OK!", "Checker Init method failed!",
                                                "Speed Core Initialize failed!"};

std::string Bytes(const std::wstring& text, bool terminated = true) {
    std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + (terminated ? 1 : 0)) * 2);
    return bytes;
}
std::string Dword(DWORD value, size_t size = 4) {
    std::string bytes(reinterpret_cast<const char*>(&value), 4);
    bytes.resize(size, '\0');
    return bytes;
}

struct RegValue {
    const wchar_t* name = nullptr;
    DWORD type = 0;
    std::string bytes;
    bool stored_as_given = false;  // no terminator added, as Windows stores a string
};

// One row: how the folder and the registry are prepared, what the child is
// asked, and what must come out.
struct Row {
    std::string name;
    // The folder: the file of the bin folder staged under each name (null: none).
    const wchar_t* qor = L"qor.dll";
    const wchar_t* ipc = L"dorazi2.dll";
    const wchar_t* checker = L"MOXRep.DLL";
    bool log_folder = true;
    const char* ini = nullptr;  // speedup.ini content
    std::vector<RegValue> registry;
    std::wstring args = L"lifecycle";
    // Outcome.
    long load_error = 0;  // LoadLibrary of speedup.dll
    const char* init = kOk;
    std::vector<std::string> lines = kUpAndDown;  // per cycle, in this order
    std::vector<std::string> absent;              // lines that must not occur
    bool log_off = false;                          // no log file at all
    bool ipc_stays = true;                         // dorazi2.dll still loaded at the end
    const char* pipe = "0";
    int client_held = -1;  // whether the service holds the child's pipe after Initialize (-1: no pipe served)
    const char* first = "0";
    bool first_stays = false;  // FirstSpeedup still in the registry afterwards

    explicit Row(std::string n) : name(std::move(n)) {}
    Row& Qor(const wchar_t* f) { qor = f; return *this; }
    Row& Ipc(const wchar_t* f) { ipc = f; return *this; }
    Row& Checker(const wchar_t* f) { checker = f; return *this; }
    Row& NoLogFolder() { log_folder = false; return *this; }
    Row& Ini(const char* text) { ini = text; return *this; }
    Row& Value(const wchar_t* n, DWORD t, const std::string& b) { registry.push_back(RegValue{n, t, b}); return *this; }
    Row& StoredValue(const wchar_t* n, DWORD t, const std::string& b) {
        registry.push_back(RegValue{n, t, b, true});
        return *this;
    }
    Row& Args(const std::wstring& a) { args = L"lifecycle " + a; return *this; }
    Row& LoadError(long e) { load_error = e; return *this; }
    Row& Init(const char* hr) { init = hr; return *this; }
    Row& Lines(std::vector<std::string> l) { lines = std::move(l); return *this; }
    Row& Absent(std::vector<std::string> l) { absent = std::move(l); return *this; }
    Row& LogOff() { log_off = true; lines.clear(); return *this; }
    Row& IpcGone() { ipc_stays = false; return *this; }
    Row& Pipe(const char* p) { pipe = p; return *this; }
    Row& ClientHeld(bool held) { client_held = held ? 1 : 0; return *this; }
    Row& First(const char* f, bool stays) { first = f; first_stays = stays; return *this; }
};

std::vector<std::string> Repeated(const std::vector<std::string>& lines, int times) {
    std::vector<std::string> all;
    for (int i = 0; i < times; ++i) all.insert(all.end(), lines.begin(), lines.end());
    return all;
}

std::string Key(const char* key, int cycle) { return std::string(key) + "." + std::to_string(cycle); }

// Product key as the row wants it: the log on unless the row says otherwise.
void PrepareRegistry(const Row& row) {
    DeleteKeyTree(kProductKey);
    SetDword(kProductKey, L"SP_Log", 1);
    for (const RegValue& v : row.registry) {
        const DWORD size = static_cast<DWORD>(v.bytes.size());
        if (v.stored_as_given) {
            REQUIRE(SetStoredBytes(kProductKey, v.name, v.bytes.data(), size, v.type));
        } else {
            SetBinary(kProductKey, v.name, v.bytes.data(), size, v.type);
        }
    }
}

// Wine binds an import that the DLL does not export to a stub instead of
// failing the load as Windows does.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

void RunRow(const Row& row) {
    CAPTURE(row.name);
    PrepareRegistry(row);
    StagedChild child(L"fault", L"fault_child.exe");
    child.run_in_folder = true;
    REQUIRE(child.Stage(L"speedup.dll"));
    if (row.qor != nullptr) REQUIRE(child.Stage(row.qor, L"qor.dll"));
    if (row.ipc != nullptr) REQUIRE(child.Stage(row.ipc, L"dorazi2.dll"));
    if (row.checker != nullptr) REQUIRE(child.Stage(row.checker, L"MOXRep.DLL"));
    if (row.log_folder) child.MakeLogFolder();
    if (row.ini != nullptr) WriteBytes(child.dir.file(L"speedup.ini"), row.ini);

    std::map<std::string, std::string> r = child.Run(row.args);
    CHECK(r["exit"] == "0");
    CHECK(r["load_error"] == std::to_string(row.load_error));
    const bool loaded = row.load_error == 0;
    for (int n = 1; loaded && n <= kCycles; ++n) {
        CAPTURE(n);
        CHECK(r[Key("get", n)] == kOk);
        CHECK(r[Key("init", n)] == row.init);
        CHECK(r[Key("pipe", n)] == row.pipe);
        if (n == 1) CHECK(r[Key("first", n)] == row.first);
        if (r.count(Key("start", n)) != 0) CHECK(r[Key("start", n)] == kOk);
        CHECK(r[Key("stop", n)] == kOk);
        CHECK(r[Key("uninit", n)] == kOk);
        CHECK(r[Key("release", n)] == "0");
        if (row.client_held >= 0) {
            CHECK(r[Key("served", n)] == "1");
            CHECK((r[Key("client_after_init", n)] == "0") == (row.client_held == 1));
            CHECK(r[Key("client_after_uninit", n)] != "0");  // the client end is closed
        }
        // Nothing left behind by the cycle.
        CHECK(r[Key("threads_left", n)] == "0");
        CHECK(r[Key("moxrep_loaded", n)] == "0");
        CHECK(r[Key("handle", n)] == r[Key("handle", 1)]);
    }
    if (loaded) {
        CHECK(r["freed"] == "1");
        CHECK(r["dorazi2_loaded"] == (row.ipc_stays ? "1" : "0"));
    }
    CHECK(r["speedup_loaded"] == "0");
    CHECK(r["slots_left_by_load"] == (loaded ? kSlotsLeftByLoad : "0"));
    CHECK(r["qor_loaded"] == "0");
    CHECK(r["threads_at_end"] == "0");

    if (row.log_off) {
        CHECK_FALSE(Exists(child.dir.file(L"log\\speedup.log")));
    } else {
        const std::vector<std::string> lines = child.Lines();
        CHECK(InOrder(lines, Repeated(row.lines, kCycles)));
        for (const std::string& line : row.absent) CHECK(CountOf(lines, line) == 0);
    }
    DWORD type = 0;
    std::string data;
    CHECK(QueryValue(kProductKey, L"FirstSpeedup", &type, &data) == row.first_stays);
    DeleteKeyTree(kProductKey);
}

// The host's load list, put back as it was found.
class SavedLoadList {
public:
    SavedLoadList() { had_ = QueryValue(kLoadListKey, L"LoadImages", &type_, &data_); }
    ~SavedLoadList() {
        if (had_) {
            SetBinary(kLoadListKey, L"LoadImages", data_.data(), static_cast<DWORD>(data_.size()), type_);
        } else {
            DeleteValue(kLoadListKey, L"LoadImages");
        }
    }

private:
    bool had_ = false;
    DWORD type_ = 0;
    std::string data_;
};
}  // namespace

TEST_CASE("fault matrix: modules, exports, configuration calls, the IPC module, the pipe, the log, settings") {
    const std::wstring pipe = L"\\\\.\\pipe\\speedup-fault-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring serve_message = L"pipe=" + pipe + L" type=message";
    const std::wstring serve_bytes = L"pipe=" + pipe + L" type=byte";
    std::wstring long_pipe = pipe + L"-";
    long_pipe.resize(255, L'n');
    std::vector<Row> rows = {
        Row("all stand-ins in place"),
        // Sibling modules missing.
        Row("no dorazi2.dll").Ipc(nullptr).Init(kFail).IpcGone()
            .Lines({"Load IPC module failed!", "IPC Module Initialize failed!"}).Absent({"Speedup Initialized OK!"}),
        Row("no MOXRep.DLL").Checker(nullptr).Init(kFail).Lines(kCheckerFails).Absent({"Speedup Initialized OK!"}),
        Row("no qor.dll: speedup.dll itself does not load").Qor(nullptr).LoadError(ERROR_MOD_NOT_FOUND).LogOff(),
        // Exports missing.
        UnderWine() ? Row("qor.dll without qorCRCFromBuffer: Wine loads speedup.dll all the same")
                          .Qor(L"no_export_double.dll")
                    : Row("qor.dll without qorCRCFromBuffer").Qor(L"no_export_double.dll")
                          .LoadError(ERROR_PROC_NOT_FOUND).LogOff(),
        Row("dorazi2.dll without DllGetClassObject").Ipc(L"no_export_double.dll").Init(kFail).IpcGone()
            .Lines({"Get IPC export function failed!", "IPC Module Initialize failed!"}),
        Row("MOXRep.DLL without exports").Checker(L"no_export_double.dll").Init(kFail).Lines(kCheckerFails),
        Row("MOXRep.DLL without DllGetClassObject").Checker(L"mox_clsid_only.dll").Args(L"fail-at=0").Init(kFail)
            .Lines(kCheckerFails),
        Row("MOXRep.DLL without DllGetCLSID").Checker(L"mox_class_object_only.dll").Args(L"fail-at=0").Init(kFail)
            .Lines(kCheckerFails),
        // The IPC module's answers.
        Row("an IPC module that accepts everything").Ipc(L"ipc_double\\dorazi2.dll").Args(L"ipc-double")
            .Lines({"MOXIpcSendStringToProc OK!", "BeginApcThread OK!", "Speedup Initialized OK!"}),
        Row("the IPC export answers S_FALSE").Ipc(L"ipc_double\\dorazi2.dll").Args(L"ipc-double export-result=1")
            .Init(kFail).IpcGone().Lines({"Get IPC interface failed!", "IPC Module Initialize failed!"}),
        Row("the IPC export fails").Ipc(L"ipc_double\\dorazi2.dll").Args(L"ipc-double export-result=80004005")
            .Init(kFail).IpcGone().Lines({"Get IPC interface failed!", "IPC Module Initialize failed!"}),
        Row("IMoxIpc::Init answers 0").Ipc(L"ipc_double\\dorazi2.dll").Args(L"ipc-double ipc-init=0").Init(kFail)
            .IpcGone().Lines({"Call IPC Init method failed!", "IPC Module Initialize failed!"}),
        Row("the IPC module faults in SendString").Ipc(L"ipc_double\\dorazi2.dll").Args(L"ipc-double violation=1")
            .Absent({"MOXIpcSendStringToProc OK!"}),
        // The notification pipe.
        Row("a message pipe that listens").Value(L"SP_Param3", REG_SZ, Bytes(pipe)).Args(serve_message).Pipe("1")
            .ClientHeld(true),
        Row("the pipe missing").Value(L"SP_Param3", REG_SZ, Bytes(pipe)),
        Row("a byte pipe refuses message mode").Value(L"SP_Param3", REG_SZ, Bytes(pipe)).Args(serve_bytes)
            .ClientHeld(false),
        // The log folder and the settings file.
        Row("no log folder").NoLogFolder().LogOff(),
        Row("speedup.ini of random bytes").Ini("\x8f\x01\xff[Perf\x00ormance\r\nOverlay\xfe=\x80\x81\r\n\x1a\x1a")
            .Lines({"Speedup Initialized OK!", "Delay about 20 minutes ...", "Got a exit signal!",
                    "Speedup end uninitialize!"}),
        Row("speedup.ini whose values are not numbers")
            .Ini("[Performance]\r\nOverlay=none\r\nStartupDelay=soon\r\nTaskSleep=-\r\nIoIdle=0x\r\n"),
        // Registry values of the wrong type or size.
        Row("SP_Log as REG_SZ").Value(L"SP_Log", REG_SZ, Bytes(L"1")).LogOff(),
        Row("SP_Log as REG_BINARY").Value(L"SP_Log", REG_BINARY, Dword(1)).LogOff(),
        Row("SP_Log as REG_QWORD").Value(L"SP_Log", REG_QWORD, Dword(1, 8)).LogOff(),
        Row("SP_Log as a REG_DWORD of 8 bytes").Value(L"SP_Log", REG_DWORD, Dword(1, 8)).LogOff(),
        Row("SP_Log as a REG_DWORD of 2 bytes").Value(L"SP_Log", REG_DWORD, Dword(1, 2)),
        Row("SP_Log 0").Value(L"SP_Log", REG_DWORD, Dword(0)).LogOff(),
        Row("SP_Param3 as REG_EXPAND_SZ").Value(L"SP_Param3", REG_EXPAND_SZ, Bytes(pipe)).Args(serve_message)
            .ClientHeld(false),
        Row("SP_Param3 as REG_MULTI_SZ").Value(L"SP_Param3", REG_MULTI_SZ, Bytes(pipe) + std::string(2, '\0'))
            .Args(serve_message).ClientHeld(false),
        Row("SP_Param3 as REG_BINARY").Value(L"SP_Param3", REG_BINARY, Bytes(pipe)).Args(serve_message)
            .ClientHeld(false),
        Row("SP_Param3 as REG_DWORD").Value(L"SP_Param3", REG_DWORD, Dword(1)).Args(serve_message).ClientHeld(false),
        Row("SP_Param3 stored without its terminator").Value(L"SP_Param3", REG_SZ, Bytes(pipe, false))
            .Args(serve_message).Pipe("1").ClientHeld(true),
        // 256 characters without a terminator fill the buffer: the first 255
        // name another pipe, served here, which must not be opened. 255 fit.
        Row("SP_Param3 of 256 characters stored without its terminator")
            .StoredValue(L"SP_Param3", REG_SZ, Bytes(long_pipe + L"x", false))
            .Args(L"pipe=" + long_pipe + L" type=message").ClientHeld(false),
        Row("SP_Param3 of 255 characters stored without its terminator")
            .StoredValue(L"SP_Param3", REG_SZ, Bytes(long_pipe, false))
            .Args(L"pipe=" + long_pipe + L" type=message").Pipe("1").ClientHeld(true),
        Row("SP_Param3 longer than 255 characters")
            .Value(L"SP_Param3", REG_SZ, Bytes(pipe + L"\\" + std::wstring(300, L'x'))).Args(serve_message)
            .ClientHeld(false),
        Row("SP_Param3 empty").Value(L"SP_Param3", REG_SZ, Bytes(L"")).Args(serve_message).ClientHeld(false),
        Row("FirstSpeedup as REG_SZ").Value(L"FirstSpeedup", REG_SZ, Bytes(L"1")).Args(L"no-start").First("0", true)
            .Lines({"Speedup Initialized OK!"}),
        Row("FirstSpeedup as REG_BINARY").Value(L"FirstSpeedup", REG_BINARY, Dword(1)).Args(L"no-start")
            .First("0", true).Lines({"Speedup Initialized OK!"}),
        Row("FirstSpeedup as REG_QWORD").Value(L"FirstSpeedup", REG_QWORD, Dword(1, 8)).Args(L"no-start")
            .First("0", true).Lines({"Speedup Initialized OK!"}),
        Row("FirstSpeedup as a REG_DWORD of 2 bytes").Value(L"FirstSpeedup", REG_DWORD, Dword(1, 2))
            .Args(L"no-start").First("1", false).Lines({"Speedup Initialized OK!"}),
    };
    // Each configuration call of the checker double failing in turn: the two
    // creations, the list's Init, callback, checkers, writer and parameters,
    // its eight cache settings, the writer's Init and its eight. Only the
    // module_id parameter (the 12th call) may fail without failing Init.
    for (int call = 1; call <= 29; ++call) {
        Row row("checker configuration call " + std::to_string(call) + " fails");
        row.Checker(L"mox_double.dll").Args(L"fail-at=" + std::to_wstring(call));
        if (call != 12) row.Init(kFail).Lines(kCheckerFails).Absent({"Speedup Initialized OK!"});
        rows.push_back(row);
    }
    rows.push_back(Row("no checker configuration call fails").Checker(L"mox_double.dll").Args(L"fail-at=0"));
    // A failing creation that writes an address no object lives at into its
    // out pointer: the wrapper's clean-up must not release it.
    for (const char* creation : {"2", "4"}) {
        rows.push_back(Row(std::string("creation call ") + creation + " fails and leaves a pointer")
                           .Checker(L"mox_double.dll")
                           .Args(L"fail-at=" + Widen(creation) + L" failure-out=10")
                           .Init(kFail)
                           .Lines(kCheckerFails)
                           .Absent({"Speedup Initialized OK!"}));
    }
    // A creation that answers success without an object is a failed one.
    for (const char* creation : {"2", "4"}) {
        rows.push_back(Row(std::string("creation call ") + creation + " succeeds without an object")
                           .Checker(L"mox_double.dll")
                           .Args(L"empty-at=" + Widen(creation))
                           .Init(kFail)
                           .Lines(kCheckerFails)
                           .Absent({"Speedup Initialized OK!"}));
    }

    for (const Row& row : rows) RunRow(row);
}

TEST_CASE("fault matrix: a load list of a wrong type or size fails and stays; an empty or unterminated one takes the entry") {
    struct ListRow {
        const char* name;
        DWORD type;
        std::string bytes;
        const char* result;
        std::string after;  // the list afterwards
    };
    const std::string added = Bytes(L"speedup.dll") + std::string(2, '\0');
    const ListRow rows[] = {
        {"REG_SZ", REG_SZ, Bytes(L"a.dll"), kFail, Bytes(L"a.dll")},
        {"REG_EXPAND_SZ", REG_EXPAND_SZ, Bytes(L"a.dll"), kFail, Bytes(L"a.dll")},
        {"REG_BINARY", REG_BINARY, Bytes(L"a.dll"), kFail, Bytes(L"a.dll")},
        {"REG_DWORD", REG_DWORD, Dword(7), kFail, Dword(7)},
        {"REG_MULTI_SZ over 2048 bytes", REG_MULTI_SZ, Bytes(std::wstring(1030, L'a')) + std::string(2, '\0'), kFail,
         Bytes(std::wstring(1030, L'a')) + std::string(2, '\0')},
        {"REG_MULTI_SZ of 0 bytes", REG_MULTI_SZ, "", kOk, added},
        {"REG_MULTI_SZ without its terminating nulls", REG_MULTI_SZ, Bytes(L"a.dll", false), kOk,
         Bytes(L"a.dll") + added},
    };
    SavedLoadList saved;
    StagedChild child(L"fault", L"fault_child.exe");
    child.run_in_folder = true;
    REQUIRE(child.Stage(L"speedup.dll"));
    REQUIRE(child.Stage(L"qor.dll"));
    for (const ListRow& row : rows) {
        CAPTURE(std::string(row.name));
        DeleteKeyTree(kProductKey);
        SetDword(kProductKey, L"SP_Log", 0);
        REQUIRE(SetBinary(kLoadListKey, L"LoadImages", row.bytes.data(), static_cast<DWORD>(row.bytes.size()), row.type));
        std::map<std::string, std::string> r = child.Run(L"register");
        CHECK(r["exit"] == "0");
        CHECK(r["load_error"] == "0");
        CHECK(r["register.1"] == row.result);
        CHECK(r["handle_moved"] == "0");
        CHECK(r["speedup_loaded"] == "0");
        CHECK(r["slots_left_by_load"] == kSlotsLeftByLoad);
        DWORD type = 0;
        std::string data;
        REQUIRE(QueryValue(kLoadListKey, L"LoadImages", &type, &data));
        CHECK(type == row.type);
        CHECK(data == row.after);
        // The first-run value follows a successful addition only.
        CHECK(QueryValue(kProductKey, L"FirstSpeedup", &type, &data) == (std::string(row.result) == kOk));
    }
    DeleteKeyTree(kProductKey);
}

namespace {
// The lines the work thread writes; the rest are the host thread's. Each
// thread's lines come in a fixed order, but the two interleave as they run.
bool IsWorkThreadLine(const std::string& line) {
    static const char* const kWorkLines[] = {"ScanThreadRoutine starting ...", "It's not the first windows scan after install!",
                                             "Delay about 20 minutes ...",     "Got a exit signal!",
                                             "ScanThreadRoutine end!",         "GetWindowsDirectoryW() failed!"};
    for (const char* work : kWorkLines) {
        if (line == work) return true;
    }
    return false;
}
std::vector<std::string> ThreadLines(const std::vector<std::string>& lines, bool work) {
    std::vector<std::string> of;
    for (const std::string& line : lines) {
        if (IsWorkThreadLine(line) == work) of.push_back(line);
    }
    return of;
}
void CheckCycleLines(const std::vector<std::string>& got, const std::vector<std::string>& expected) {
    CHECK(ThreadLines(got, false) == ThreadLines(expected, false));
    CHECK(ThreadLines(got, true) == ThreadLines(expected, true));
}

// The log's lines of each cycle: the child reports the log's size after each.
std::vector<std::vector<std::string>> CycleLines(const std::wstring& log, std::map<std::string, std::string>& report,
                                                 int cycles) {
    std::string text;
    ReadBytes(log, &text);
    std::vector<std::vector<std::string>> per_cycle;
    size_t from = 0;
    for (int n = 1; n <= cycles; ++n) {
        const size_t to = static_cast<size_t>(std::stoll(report[Key("log_bytes", n)]));
        per_cycle.push_back(LogLinesOfText(to >= from && to <= text.size() ? text.substr(from, to - from) : ""));
        from = to;
    }
    return per_cycle;
}

const std::vector<std::string> kWorkThreadRuns = {"ScanThreadRoutine starting ...",
                                                  "It's not the first windows scan after install!",
                                                  "Delay about 20 minutes ...", "Got a exit signal!",
                                                  "ScanThreadRoutine end!"};
const std::vector<std::string> kTornDown = {"Speedup begin uninitialize...", "Speedup end uninitialize!"};
const std::vector<std::string> kStartToStop = {"BeginWorkThread ...", "Start EndWorkThread...", "End EndWorkThread!"};

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// One resource-creating call failing in the first cycle's Initialize or Start.
struct CallRow {
    const char* call;
    int fails;            // which call of it, counted from Initialize on
    const char* site;     // what that call creates
    const char* init;     // Initialize's result
    bool work_thread;     // whether Start left a work thread
    std::vector<std::string> lines;  // the first cycle's log, Initialize to Uninitialize
    int adds;             // what the monitor was told in that cycle
    int removes;
    bool log_off;         // the log never came up: no file, in any cycle
};
}  // namespace

TEST_CASE("every resource Initialize and Start create, failing in turn: the designed result, nothing left, then a clean start") {
    const std::vector<std::string> kUp = {"MOXIpcSendStringToProc OK!", "BeginApcThread OK!", "m_pChecker->Init OK!",
                                          "Speedup Initialized OK!"};
    const std::vector<std::string> kRunning = Joined({kUp, kStartToStop, kWorkThreadRuns, kTornDown});
    const std::vector<std::string> kPolicyFails = Joined({{"CSpeedupPolicy Initialize failed!"}, kTornDown});
    const std::vector<std::string> kApcFails =
        Joined({{"MOXIpcSendStringToProc OK!", "BeginApcThread failed!", "Speed Core Initialize failed!"}, kTornDown});
    // Stop ends the half-begun work thread a second time: nothing is left to end.
    auto start_fails = [&](const char* line) {
        return Joined({kUp, {"BeginWorkThread ...", line, "Start EndWorkThread...", "End EndWorkThread!",
                             "Start EndWorkThread...", "End EndWorkThread!"},
                       kTornDown});
    };
    auto without = [&](const std::string& dropped) {
        std::vector<std::string> lines;
        for (const std::string& line : kRunning) {
            if (line != dropped) lines.push_back(line);
        }
        return lines;
    };
    const std::vector<CallRow> rows = {
        {"CreateEventW", 1, "the settings watcher's stop event", kFail, false, kPolicyFails, 0, 0, false},
        {"CreateEventW", 2, "the APC thread's event", kFail, false, kApcFails, 1, 1, false},
        {"CreateEventW", 3, "the work thread's exit event", kOk, false, start_fails("Create exit event failed!"), 1, 1,
         false},
        {"CreateMutexW", 1, "the log's mutex: the log stays off for the module's life", kOk, true, {}, 1, 1, true},
        {"CreateMutexW", 2, "the core's mutex", kFail, false,
         Joined({{"MOXIpcSendStringToProc OK!", "Speed Core Initialize failed!"}, kTornDown}), 1, 1, false},
        {"_beginthreadex", 1, "the settings watcher", kFail, false, kPolicyFails, 0, 0, false},
        {"_beginthreadex", 2, "the APC thread", kFail, false, kApcFails, 1, 1, false},
        {"_beginthreadex", 3, "the work thread", kOk, false, start_fails("Start ScanThreadRoutine failed!"), 1, 1,
         false},
        {"malloc", 1, "the settings file's path", kFail, false, kPolicyFails, 0, 0, false},
        {"malloc", 2, "the speed core", kFail, false, Joined({{"Out of memory! <new CSpeedup()>"}, kTornDown}), 0, 0,
         false},
        {"malloc", 3, "a log line's text: that line is dropped", kOk, true, without("MOXIpcSendStringToProc OK!"), 1,
         1, false},
        {"malloc", 4, "a log line's text", kOk, true, without("BeginApcThread OK!"), 1, 1, false},
        {"malloc", 5, "the checker wrapper", kFail, false,
         Joined({{"MOXIpcSendStringToProc OK!", "BeginApcThread OK!", "Out of memory! <new WRP_CCheckerForPelion()>",
                  "Speed Core Initialize failed!"},
                 kTornDown}),
         1, 1, false},
        {"malloc", 6, "the wrapper's copy of the checker's path", kFail, false,
         Joined({{"MOXIpcSendStringToProc OK!"}, kCheckerFails, kTornDown}), 1, 1, false},
        {"malloc", 7, "a log line's text", kOk, true, without("m_pChecker->Init OK!"), 1, 1, false},
        {"malloc", 8, "a log line's text", kOk, true, without("Speedup Initialized OK!"), 1, 1, false},
        {"malloc", 9, "a log line's text", kOk, true, without("BeginWorkThread ..."), 1, 1, false},
        // Uninit unregisters whether or not Init's registration got through.
        {"HeapAlloc", 1, "the monitor's process table for add_proc_id", kOk, true, without("MOXIpcSendStringToProc OK!"),
         0, 1, false},
        {"GetWindowsDirectoryW", 1, "the walk's root, on the work thread", kOk, true,
         Joined({kUp, kStartToStop, {"ScanThreadRoutine starting ...", "GetWindowsDirectoryW() failed!",
                                     "ScanThreadRoutine end!"},
                 kTornDown}),
         1, 1, false},
    };
    const int kFaultCycles = 2;

    auto run = [&](const std::string& call, int fails) {
        DeleteKeyTree(kProductKey);
        SetDword(kProductKey, L"SP_Log", 1);
        StagedChild child(L"calls", L"fault_child.exe");
        child.run_in_folder = true;
        REQUIRE(child.Stage(L"speedup.dll"));
        REQUIRE(child.Stage(L"qor.dll"));
        REQUIRE(child.Stage(L"ipc_double\\dorazi2.dll", L"dorazi2.dll"));
        REQUIRE(child.Stage(L"MOXRep.DLL"));
        child.MakeLogFolder();
        std::map<std::string, std::string> r = child.Run(L"lifecycle cycles=" + std::to_wstring(kFaultCycles) +
                                                         L" ipc-double call=" + Widen(call) +
                                                         L" call-fails=" + std::to_wstring(fails));
        r["log_exists"] = Exists(child.dir.file(L"log\\speedup.log")) ? "1" : "0";
        std::vector<std::vector<std::string>> lines;
        if (r["log_exists"] == "1") lines = CycleLines(child.dir.file(L"log\\speedup.log"), r, kFaultCycles);
        DeleteKeyTree(kProductKey);
        return std::make_pair(r, lines);
    };

    // Every call of each function in Initialize and Start has its row: a new
    // one shows as a count the table does not match.
    std::map<std::string, int> rows_of;
    for (const CallRow& row : rows) ++rows_of[row.call];
    for (const auto& counted : rows_of) {
        CAPTURE(counted.first);
        auto result = run(counted.first, 0);
        CHECK(result.first["faults_installed"] == "1");
        CHECK(result.first[Key("calls", 1)] == std::to_string(counted.second));
        CHECK(result.first[Key("fired", 1)] == "0");
    }

    for (const CallRow& row : rows) {
        CAPTURE(std::string(row.call));
        CAPTURE(row.fails);
        CAPTURE(std::string(row.site));
        auto result = run(row.call, row.fails);
        std::map<std::string, std::string>& r = result.first;
        CHECK(r["exit"] == "0");
        CHECK(r[Key("fired", 1)] == "1");
        CHECK(r[Key("init", 1)] == row.init);
        // A failed Initialize undoes all it did at once, not only at Stop.
        if (std::string(row.init) != kOk) {
            CHECK(r[Key("handles_after_init", 1)] == r[Key("handles", 1)]);
            CHECK(r[Key("threads_after_init", 1)] == "0");
        }
        CHECK(r[Key("start", 1)] == kOk);
        CHECK(r[Key("work_thread", 1)] == (row.work_thread ? "1" : "0"));
        CHECK(r[Key("adds", 1)] == std::to_string(row.adds));
        CHECK(r[Key("removes", 1)] == std::to_string(row.removes));
        // The resources back: the next cycle comes up, runs and goes down in full.
        CHECK(r[Key("init", 2)] == kOk);
        CHECK(r[Key("work_thread", 2)] == "1");
        CHECK(r[Key("adds", 2)] == "1");
        CHECK(r[Key("removes", 2)] == "1");
        // Nothing left by either cycle, nor by the module.
        for (int n = 1; n <= kFaultCycles; ++n) {
            CAPTURE(n);
            CHECK(r[Key("stop", n)] == kOk);
            CHECK(r[Key("uninit", n)] == kOk);
            CHECK(r[Key("release", n)] == "0");
            CHECK(r[Key("threads_left", n)] == "0");
            CHECK(r[Key("moxrep_loaded", n)] == "0");
            CHECK(r[Key("handle", n)] == r[Key("handle", 1)]);
            CHECK(r[Key("handles", n)] == r[Key("handles", 1)]);
        }
        CHECK(r["freed"] == "1");
        CHECK(r["speedup_loaded"] == "0");
        CHECK(r["slots_left_by_load"] == kSlotsLeftByLoad);
        CHECK(r["handles_left_by_load"] == "0");
        CHECK(r["threads_at_end"] == "0");
        CHECK(r["log_exists"] == (row.log_off ? "0" : "1"));
        if (!row.log_off && result.second.size() == static_cast<size_t>(kFaultCycles)) {
            CheckCycleLines(result.second[0], row.lines);
            CheckCycleLines(result.second[1], kRunning);
        }
    }
}

TEST_CASE("registration whose registry key cannot be opened fails and leaves the list and every handle as they were") {
    SavedLoadList saved;
    StagedChild child(L"fault", L"fault_child.exe");
    child.run_in_folder = true;
    REQUIRE(child.Stage(L"speedup.dll"));
    REQUIRE(child.Stage(L"qor.dll"));
    DeleteKeyTree(kProductKey);
    SetDword(kProductKey, L"SP_Log", 0);
    const std::string empty(2, '\0');
    REQUIRE(SetBinary(kLoadListKey, L"LoadImages", empty.data(), 2, REG_MULTI_SZ));
    for (const char* fails : {"0", "1"}) {
        CAPTURE(std::string(fails));
        REQUIRE(SetBinary(kLoadListKey, L"LoadImages", empty.data(), 2, REG_MULTI_SZ));
        DeleteValue(kProductKey, L"FirstSpeedup");
        std::map<std::string, std::string> r = child.Run(L"register call=RegCreateKeyExW call-fails=" + Widen(fails));
        CHECK(r["exit"] == "0");
        CHECK(r["faults_installed"] == "1");
        CHECK(r[Key("calls", 1)] == "1");  // one open of the key per registration
        CHECK(r[Key("fired", 1)] == fails);
        CHECK(r[Key("register", 1)] == (std::string(fails) == "1" ? kFail : kOk));
        CHECK(r[Key("register", 2)] == kOk);  // the key back: registered (or found registered)
        CHECK(r["first_left_open"] == "0");
        CHECK(r["handle_moved"] == "0");
        CHECK(r["slots_left_by_load"] == kSlotsLeftByLoad);
        CHECK(r["handles_left_by_load"] == "0");
        DWORD type = 0;
        std::string data;
        REQUIRE(QueryValue(kLoadListKey, L"LoadImages", &type, &data));
        CHECK(data == Bytes(L"speedup.dll") + std::string(2, '\0'));
    }
    DeleteKeyTree(kProductKey);
}
