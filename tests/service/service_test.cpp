// The service object brought up against the stand-ins of the product's
// modules, from a child program copied into a folder of its own.
#include <doctest/doctest.h>

#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/record/fingerprint_record.h"
#include "message_pipe.h"
#include "host_fixture.h"
#include "staged_child.h"
#include "test_support.h"

using namespace testing_support;

namespace {
// Bit flags: ChildFolder tests them with &, so 3 stages both modules, while kIpcModule alone
// leaves MOXRep.DLL out. A test clears a bit to take that module away from the child.
enum Component : unsigned { kIpcModule = 1, kCheckerModule = 2, kAllComponents = 3 };

// Registry of the product as a test needs it: the log on, nothing else.
struct ProductKey {
    // The tree goes before the value is set as well as in the destructor, so values left by a run
    // that ended early can't reach this test.
    ProductKey() {
        DeleteKeyTree(kProductKey);
        SetDword(kProductKey, L"SP_Log", 1);
    }
    // Runs also when a failed REQUIRE throws out of the test. Tests declare the key first, so it
    // is destroyed last, after the objects that may still depend on the values.
    ~ProductKey() { DeleteKeyTree(kProductKey); }
};

// A copy of the child with the DLLs it needs and a log folder.
struct ChildFolder : StagedChild {
    // The second base argument stays fixed and exe_name varies only the third. The later-Windows
    // test needs that, since its registry setting is tied to the program name os_gate_child.exe.
    explicit ChildFolder(unsigned components = kAllComponents, const wchar_t* exe_name = L"service_child.exe")
        : StagedChild(L"svc", L"service_child.exe", exe_name) {
        // Staged whatever the mask says: the failure tests take away only the two modules below.
        Stage(L"qor.dll");
        if (components & kIpcModule) Stage(L"dorazi2.dll");
        if (components & kCheckerModule) Stage(L"MOXRep.DLL");
        MakeLogFolder();
    }
};

// The notification listener stand-in on a fresh pipe name, ready when built.
struct Listener {
    std::wstring name;
    TempDir dir{L"listener"};
    Background* process = nullptr;
    // extra is joined straight onto the ready event's name, so it has to begin with a space, as L"
    // --count 3" does.
    explicit Listener(const std::wstring& extra = L"") {
        static LONG counter = 0;
        // The process id keeps parallel test programs apart and the counter keeps listeners of one
        // program apart: the second listener of process 1234 gets "1234-2" in both its pipe name
        // and its event name.
        const std::wstring id = std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(InterlockedIncrement(&counter));
        name = L"\\\\.\\pipe\\speedup-listener-" + id;
        const std::wstring ready_name = L"speedup-listener-ready-" + id;
        // Created before the process starts, so the event already exists under the name given on
        // the command line. Being manual-reset it stays signalled, so a listener that is ready
        // before the wait begins isn't missed.
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
        process = new Background(L"\"" + BinPath(L"pipe_listener.exe") + L"\" " + name + L" --ready " + ready_name + extra,
                                 dir.file(L"out.txt"));
        // A timeout is only recorded here; each test must REQUIRE ready_ok before it relies on the
        // pipe.
        ready_ok = WaitForSingleObject(ready, 20000) == WAIT_OBJECT_0;
        CloseHandle(ready);
    }
    // The body runs before the members are destroyed, so the Background object is gone before dir,
    // the folder its out.txt lies in.
    ~Listener() { delete process; }
    // The false is set before the constructor's body runs, so the result of the wait stored there
    // stands.
    bool ready_ok = false;
};

}  // namespace

TEST_CASE("the pipe listener prints each message of a local client as one line") {
    Listener listener(L" --count 3");
    REQUIRE(listener.ready_ok);
    HANDLE client = CreateFileW(listener.name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(client != INVALID_HANDLE_VALUE);
    // A client handle starts in byte-read mode even on a message pipe, so the mode has to be set
    // explicitly.
    DWORD mode = PIPE_READMODE_MESSAGE;
    CHECK(SetNamedPipeHandleState(client, &mode, nullptr, nullptr));
    // The three inputs cover a line with its newline, a letter outside ASCII and a long line that
    // has no newline of its own.
    const std::wstring lines[] = {doubles::Line(L"[2] C:\\x.dll\n"), doubles::Line(L"[-3] C:\\\x00e9t\x00e9.exe\n"),
                                  doubles::Line(std::wstring(511, L'z'))};
    for (const std::wstring& line : lines) {
        DWORD written = 0;
        // WriteFile counts bytes, not characters, hence the factor. One call is one message on a
        // message pipe.
        CHECK(WriteFile(client, line.data(), static_cast<DWORD>(line.size() * sizeof(wchar_t)), &written, nullptr));
    }
    // Waited for while the client is still open, so the listener has to end on its count of three,
    // not because the client closed.
    CHECK(listener.process->WaitForExit(20000));
    CloseHandle(client);
    // The letter U+00E9 comes out as the UTF-8 bytes C3 A9, and the run of 511 z ends in a newline
    // although none was passed in.
    CHECK(listener.process->Output() == "[2] C:\\x.dll\n[-3] C:\\\xc3\xa9t\xc3\xa9.exe\n" + std::string(511, 'z') + "\n");
}

TEST_CASE("a full lifecycle against the stand-ins, with the listener as notification pipe") {
    ProductKey key;
    Listener listener;
    REQUIRE(listener.ready_ok);
    SetString(kProductKey, L"SP_Param3", listener.name);
    ChildFolder child;
    const std::wstring file = child.dir.file(L"tool.exe");
    WriteBytes(file, "abc");

    std::map<std::string, std::string> r = child.Run(L"lifecycle start submit=\"" + file + L"\"");
    CHECK(r["exit"] == "0");
    CHECK(r["init"] == "00000000");
    CHECK(r["initialized"] == "1");
    CHECK(r["core"] == "1");
    CHECK(r["ipc"] == "1");
    CHECK(r["pipe"] == "1");
    CHECK(r["core_pipe_same"] == "1");
    CHECK(r["core_paced_by_settings"] == "1");
    CHECK(r["moxrep_loaded_after_init"] == "1");
    CHECK(r["start"] == "00000000");
    CHECK(r["work_thread"] == "1");
    CHECK(r["stop"] == "00000000");
    CHECK(r["uninit"] == "00000000");
    CHECK(r["initialized_after"] == "0");
    CHECK(r["core_after"] == "0");
    CHECK(r["ipc_after"] == "0");
    CHECK(r["pipe_after"] == "0");
    CHECK(r["dorazi2_loaded"] == "1");  // the IPC module stays in the process
    CHECK(r["moxrep_loaded"] == "0");
    CHECK(r["threads_left"] == "0");
    CHECK(r["uninit_again"] == "00000000");
    CHECK(r["release"] == "0");

    const std::vector<std::string> lines = child.Lines();
    CHECK(InOrder(lines, {"BeginApcThread OK!", "m_pChecker->Init OK!", "Speedup Initialized OK!",
                          "Speedup begin uninitialize...", "Speedup end uninitialize!", "Speedup begin uninitialize...",
                          "Speedup end uninitialize!"}));
    // The stand-in's default verdict 2: a detail line, a pipe line and a record.
    CHECK(InOrder(child.Lines(L"speedup2.log"), {"[2] " + Narrow(file)}));
    std::string record;
    CHECK(ReadBytes(file + L":QOR", &record));
    REQUIRE(record.size() == 32);
    FingerprintRecord stored;
    memcpy(&stored, record.data(), 32);
    CHECK(VerifyFingerprint(&stored));
    const BYTE md5_of_abc[16] = {0x90, 0x01, 0x50, 0x98, 0x3c, 0xd2, 0x4f, 0xb0,
                                 0xd6, 0x96, 0x3f, 0x7d, 0x28, 0xe1, 0x7f, 0x72};
    CHECK(memcmp(stored.digest, md5_of_abc, 16) == 0);
    CHECK(listener.process->Output().find("[2] " + Narrow(file) + "\n") != std::string::npos);
}

TEST_CASE("with the monitor service running it sees the host's id added at Initialize, removed at Uninitialize") {
    ProductKey key;
    Monitor monitor;
    // The monitor has to be up before the child starts, or the add message would have no receiver.
    REQUIRE(monitor.ready_ok());
    ChildFolder child;
    std::map<std::string, std::string> r = child.Run(L"lifecycle");
    CHECK(r["init"] == "00000000");
    CHECK(r["uninit"] == "00000000");
    const std::string log = monitor.Log();
    // The line end is part of the search: without it, id 12 would also be found in a line for id
    // 123.
    const size_t added = log.find("add_proc_id " + r["pid"] + "\r\n");
    const size_t removed = log.find("remove_proc_id " + r["pid"] + "\r\n");
    CHECK(added != std::string::npos);
    CHECK(removed != std::string::npos);
    // npos is the largest size_t, so a missing removal would pass this comparison. That is why
    // both positions are checked against npos first.
    CHECK(added < removed);
    // The first line shows the id being registered before the APC thread and the checker are
    // started.
    CHECK(InOrder(child.Lines(), {"MOXIpcSendStringToProc OK!", "BeginApcThread OK!", "m_pChecker->Init OK!",
                                  "Speedup Initialized OK!"}));
}

TEST_CASE("the service driven out of the usual order: what it reports, what its log says") {
    // In the first row the thread's end has to fall between the begin and end lines of
    // Uninitialize, so Uninitialize itself does what Stop was skipped for. In the second, 80004005
    // is E_FAIL, and the initialized line may stand in the log only once.
    struct Case {
        const char* name;
        const wchar_t* args;
        std::vector<std::pair<std::string, std::string>> report;  // key, value
        std::vector<std::string> lines;                           // in this order
        const char* once;                                         // a line written exactly once, or null
    } cases[] = {
        {"Uninitialize without Stop ends the work thread before the core goes", L"lifecycle start skip-stop",
         {{"init", "00000000"}, {"work_thread", "1"}, {"uninit", "00000000"}, {"work_thread_after", "0"}, {"exit", "0"}},
         {"Speedup begin uninitialize...", "Start EndWorkThread...", "End EndWorkThread!", "Speedup end uninitialize!"},
         nullptr},
        {"a second Initialize on an initialised object is refused and changes nothing", L"lifecycle twice",
         {{"init", "00000000"}, {"second_init", "80004005"}, {"second_kept", "1"}, {"threads_left", "0"}},
         {},
         "Speedup Initialized OK!"},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        // Key and folder are made anew for each row, so the log holds the lines of one child run
        // only; the count of exactly one below depends on it.
        ProductKey key;
        ChildFolder child;
        std::map<std::string, std::string> r = child.Run(c.args);
        for (const auto& entry : c.report) {
            CAPTURE(entry.first);
            CHECK(r[entry.first] == entry.second);
        }
        const std::vector<std::string> lines = child.Lines();
        CHECK(InOrder(lines, c.lines));
        if (c.once != nullptr) CHECK(CountOf(lines, c.once) == 1);
    }
}

TEST_CASE("each failure of Initialize: its lines, its code, nothing left running or loaded") {
    ProductKey key;
    // The first row fails at the IPC module, before any thread is begun. The other three get past
    // "BeginApcThread OK!" and fail at the checker, so they also test that a half-finished start
    // is taken back.
    struct Case {
        const char* name;
        unsigned components;
        const wchar_t* checker_double;  // staged as MOXRep.DLL
        const wchar_t* args;
        std::vector<std::string> lines;
    } cases[] = {
        {"no dorazi2.dll", kCheckerModule, nullptr, L"lifecycle start",
         {"Load IPC module failed!", "IPC Module Initialize failed!"}},
        {"no MOXRep.DLL", kIpcModule, nullptr, L"lifecycle start",
         {"BeginApcThread OK!", "Checker Init method failed!", "Speed Core Initialize failed!"}},
        {"a MOXRep.DLL without exports", kIpcModule, L"no_export_double.dll", L"lifecycle start",
         {"BeginApcThread OK!", "Checker Init method failed!", "Speed Core Initialize failed!"}},
        {"a checker list whose Init fails", kIpcModule, L"mox_double.dll", L"lifecycle start fail-list-init",
         {"BeginApcThread OK!", "Checker Init method failed!", "Speed Core Initialize failed!"}},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        ChildFolder child(c.components);
        if (c.checker_double != nullptr)
            REQUIRE(CopyFileW(BinPath(c.checker_double).c_str(), child.dir.file(L"MOXRep.DLL").c_str(), FALSE));
        std::map<std::string, std::string> r = child.Run(c.args);
        CHECK(r["init"] == "80004005");
        CHECK(r["initialized"] == "0");
        CHECK(r["core"] == "0");
        // Zero also in the rows where dorazi2.dll is present: a failure at the later checker step
        // takes the IPC part down with it.
        CHECK(r["ipc"] == "0");
        CHECK(r["moxrep_loaded_after_init"] == "0");
        // Start answers S_OK even here, so its result code doesn't tell a caller whether work
        // began; the next check does.
        CHECK(r["start"] == "00000000");
        CHECK(r["work_thread"] == "0");  // Start after a failed Initialize starts nothing
        // Three of the rows log that the APC thread began, so zero means it was ended again.
        CHECK(r["threads_left"] == "0");
        CHECK(r["release"] == "0");
        const std::vector<std::string> lines = child.Lines();
        CHECK(InOrder(lines, c.lines));
        CHECK(CountOf(lines, "Speedup Initialized OK!") == 0);
    }
}

TEST_CASE("a failed core start-up unregisters only a registration that was accepted") {
    ProductKey key;
    ChildFolder child(kIpcModule);  // no checker module: Init fails after registering
    // doctest runs the whole test body once per subcase, so each one has its own folder and log.
    SUBCASE("accepted") {
        std::map<std::string, std::string> r = child.Run(L"core-init");
        CHECK(r["init"] == "80004005");
        // The bar separates the messages. Comparing the whole string proves that exactly these two
        // were sent, in this order.
        CHECK(r["sent_by_init"] == "add_proc_id " + r["pid"] + "|remove_proc_id " + r["pid"]);
        CHECK(r["left_open"] == "0");
        CHECK(r["moxrep_loaded"] == "0");
        CHECK(InOrder(child.Lines(), {"MOXIpcSendStringToProc OK!", "BeginApcThread OK!", "Checker Init method failed!"}));
    }
    SUBCASE("refused") {
        std::map<std::string, std::string> r = child.Run(L"core-init refuse");
        CHECK(r["init"] == "80004005");
        // The add was sent but not accepted, so there is nothing to take back and no removal may
        // follow.
        CHECK(r["sent_by_init"] == "add_proc_id " + r["pid"]);
        CHECK(r["left_open"] == "0");
        CHECK(CountOf(child.Lines(), "MOXIpcSendStringToProc OK!") == 0);
    }
}

TEST_CASE("the first-run value is taken once when it is a REG_DWORD") {
    ProductKey key;
    struct Case {
        const char* name;
        DWORD type;
        DWORD value;
        const char* first;
        bool stays;
        const char* again_first;  // a second life of the object, with no value left (null: none)
    } cases[] = {
        {"REG_DWORD 1", REG_DWORD, 1, "1", false, nullptr},
        {"REG_DWORD 0", REG_DWORD, 0, "0", false, nullptr},
        {"REG_SZ", REG_SZ, 0, "0", true, nullptr},
        {"REG_DWORD 1, then a second life without it: no first run", REG_DWORD, 1, "1", false, "0"},
    };
    // One folder serves all rows; what keeps them apart is the deletion of the value at the end of
    // each pass.
    ChildFolder child;
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        if (c.type == REG_DWORD) SetDword(kProductKey, L"FirstSpeedup", c.value);
        // The text is "1", yet the row expects "0": the type decides, not the content. The value
        // column isn't used for this type.
        if (c.type == REG_SZ) SetString(kProductKey, L"FirstSpeedup", L"1");
        std::map<std::string, std::string> r = child.Run(c.again_first != nullptr ? L"lifecycle again" : L"lifecycle");
        CHECK(r["init"] == "00000000");
        CHECK(r["first"] == c.first);
        if (c.again_first != nullptr) {
            CHECK(r["again_init"] == "00000000");
            CHECK(r["again_first"] == c.again_first);
            CHECK(r["threads_left"] == "0");
        }
        DWORD type = 0;
        std::string data;
        // A REG_DWORD is gone after the run whether it held 1 or 0, while the REG_SZ is left in
        // place.
        CHECK(QueryValue(kProductKey, L"FirstSpeedup", &type, &data) == c.stays);
        DeleteValue(kProductKey, L"FirstSpeedup");
    }
}

TEST_CASE("an absent or unusable notification pipe: Initialize succeeds and holds no handle") {
    ProductKey key;
    // A pipe that really exists, for the REG_EXPAND_SZ row: pipe=0 there can't be put down to a
    // missing pipe, only to the type of the value.
    doubles::MessagePipe live(L"expand");
    REQUIRE(live.created());
    ChildFolder child;
    const std::wstring plain = child.dir.file(L"plain.txt");
    WriteBytes(plain, "not a pipe");
    struct Case {
        const char* name;
        DWORD type;  // 0: no value
        std::wstring value;
    } cases[] = {
        {"absent", 0, L""},
        {"REG_EXPAND_SZ naming a live pipe", REG_EXPAND_SZ, live.name()},
        {"a missing pipe", REG_SZ, L"\\\\.\\pipe\\speedup-nobody-listens"},
        {"a plain file", REG_SZ, plain},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        CAPTURE(name);
        // Cleared on each pass, so a row of type 0 never sees the value of an earlier one.
        DeleteValue(kProductKey, L"SP_Param3");
        if (c.type != 0) SetString(kProductKey, L"SP_Param3", c.value, c.type);
        std::map<std::string, std::string> r = child.Run(L"lifecycle probe-file");
        CHECK(r["init"] == "00000000");
        CHECK(r["pipe"] == "0");
        CHECK(r["core_pipe_same"] == "1");
        // Unlike a missing pipe, a plain file can be opened, so pipe=0 alone would not show that
        // no handle to it is kept.
        if (c.value == plain) CHECK(r["file_free"] == "1");
    }
}

TEST_CASE("on a later Windows the service refuses to start and then does nothing") {
    ProductKey key;
    // Wine reads settings under AppDefaults by program file name, so the changed Windows version
    // applies to this child alone and not to the test program.
    const wchar_t kAppKey[] = L"Software\\Wine\\AppDefaults\\os_gate_child.exe";
    HKEY app = nullptr;
    REQUIRE(RegCreateKeyExW(HKEY_CURRENT_USER, kAppKey, 0, nullptr, 0, KEY_WRITE, nullptr, &app, nullptr) == ERROR_SUCCESS);
    const wchar_t kWin7[] = L"win7";
    // The size is in bytes and takes in the terminating null, as REG_SZ data should: five
    // characters, 10 bytes.
    RegSetValueExW(app, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kWin7), sizeof(kWin7));
    RegCloseKey(app);

    ChildFolder child(kAllComponents, L"os_gate_child.exe");
    std::map<std::string, std::string> r = child.Run(L"os-gate");
    // Removed as soon as the child has ended, so the setting doesn't outlast the run.
    RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);
    // Windows 7 reports version 6.1. This check shows that the setting took effect, without which
    // the refusal below would prove nothing.
    CHECK(r["major"] == "6");
    CHECK(r["init"] == "80004005");
    CHECK(r["start"] == "00000000");
    CHECK(r["work_thread"] == "0");
    CHECK(r["stop"] == "00000000");
    CHECK(r["watcher_kept"] == "1");
    CHECK(r["uninit"] == "00000000");
    CHECK(r["supported"] == "0");
    // The whole log is compared, so Start, Stop and Uninitialize may not add a line of their own
    // after the refusal.
    CHECK(child.Lines() == std::vector<std::string>{"Unsupport OS version!"});
}

namespace {
// Every line of a log file whole: its time prefix, then text without a
// control character, then CR LF. The lines' texts, or "(broken)" for the
// first one that is not whole.
std::vector<std::string> WholeLines(const std::wstring& path) {
    std::string text;
    ReadBytes(path, &text);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        // The lines gathered so far are dropped, so the result has one element and fails the
        // callers' checks for 6 and 8 lines.
        if (end == std::string::npos) return {"(broken)"};
        const std::string line = text.substr(start, end - start);
        static const char kShape[] = "[dddd-dd-dd dd:dd:dd] ";  // d: a digit
        // 22 is the length of the prefix: 19 characters of date and time, two brackets and a
        // space. A shorter line is refused here, which also keeps the loops below from indexing
        // past its end.
        bool whole = line.size() >= 22;
        for (size_t i = 0; whole && i < 22; ++i)
            whole = kShape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == kShape[i];
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // pass for control characters.
        for (size_t i = 22; whole && i < line.size(); ++i) whole = static_cast<unsigned char>(line[i]) >= 0x20;
        if (!whole) return {"(broken)"};
        lines.push_back(line.substr(22));
        start = end + 2;
    }
    return lines;
}

// A name as the log shows it: each control character as '?'.
std::string Shown(const std::wstring& name) {
    std::string narrow = Narrow(name);
    // Replaced after narrowing and one for one, so CR LF becomes two question marks.
    for (char& c : narrow)
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    return narrow;
}
}  // namespace

TEST_CASE("the failure lines of submission and of a record write, every line whole") {
    ProductKey key;
    ChildFolder child;
    std::map<std::string, std::string> r = child.Run(L"log-lines");
    CHECK(r["checks"] == "0");
    CHECK(r["checks_after_changes"] == "2");
    const std::string missing = Narrow(child.dir.file(L"missing.exe"));
    const std::string long_path = r["long_path"];
    REQUIRE(long_path.size() == 256);
    const std::string rewritten = Narrow(child.dir.file(L"rewritten.dll"));
    const std::string deleted = Narrow(child.dir.file(L"deleted.dll"));
    const std::wstring forged_name =
        child.dir.file(L"forged\r\n[2000-01-01 00:00:00] Speedup end uninitialize!\r\nnext\x01\x1b\t\n.exe");
    const std::string forged = Shown(forged_name);
    CHECK(forged.find("forged??[2000-01-01 00:00:00] Speedup end uninitialize!??next????.exe") != std::string::npos);

    // One line per log call, each with its prefix, whatever the names hold.
    const std::vector<std::string> lines = WholeLines(child.dir.file(L"log\\speedup.log"));
    REQUIRE(lines.size() == 6);
    CHECK(lines[0] == "Get File hash failed " + missing + " <2 3>!");
    const std::string head = "Write fingerprint failed " + long_path + " <";
    CHECK(lines[1].compare(0, head.size(), head) == 0);
    CHECK(lines[1].substr(lines[1].size() - 2) == ">!");
    // The content judged is no longer there: changed, or gone.
    CHECK(lines[2] == "Write fingerprint failed " + rewritten + " <1006>!");
    CHECK(lines[3] == "Write fingerprint failed " + deleted + " <2>!");
    const std::string forged_head = "Get File hash failed " + forged + " <";
    CHECK(lines[4].compare(0, forged_head.size(), forged_head) == 0);
    CHECK(lines[4].substr(lines[4].size() - 4) == " 3>!");
    // No file can have that name: the verdict's open fails with ERROR_INVALID_NAME.
    CHECK(lines[5] == "Write fingerprint failed " + forged + " <123>!");
    std::vector<std::string> details = WholeLines(child.dir.file(L"log\\speedup2.log"));
    REQUIRE(details.size() == 8);
    CHECK(std::vector<std::string>(details.begin(), details.begin() + 5) ==
          std::vector<std::string>{"[2] " + long_path, "[-7] " + Narrow(child.dir.file(L"plain.dll")),
                                   "[2] " + rewritten, "[2] " + deleted, "[2] " + forged});
    // No best fit: a look-alike of '\\' or '/' would forge a path; a character
    // the code page lacks is shown as '?'.
    REQUIRE(r["lookalike_code_page"] == "1252");
    const std::string dir = Narrow(child.dir.path());
    CHECK(std::vector<std::string>(details.begin() + 5, details.end()) ==
          std::vector<std::string>{"[1] " + dir + "\\system32?kernel32.dll", "[1] " + dir + "\\evil?..?notepad.exe",
                                   "[1] " + dir + "\\??????.dll"});
}

TEST_CASE("a host folder too deep for the cache file's path: Init fails and undoes its work") {
    ProductKey key;
    TempDir root(L"deep");
    // The folder plus "\speedup.cache" needs 262 characters; the program's own path still fits.
    std::wstring folder = root.path() + L"\\";
    while (folder.size() < 248) folder += L'd';
    REQUIRE(CreateDirectoryW(folder.c_str(), nullptr));
    // The short name matters: with the folder at 248 characters, "\c.exe" makes 254, while
    // "\service_child.exe" would make 266 and not fit in MAX_PATH. "\MOXRep.DLL" and "\report.txt"
    // make 259, which with the null is exactly 260.
    const std::wstring exe = folder + L"\\c.exe";
    REQUIRE(CopyFileW(BinPath(L"service_child.exe").c_str(), exe.c_str(), FALSE));
    REQUIRE(CopyFileW(BinPath(L"qor.dll").c_str(), (folder + L"\\qor.dll").c_str(), FALSE));
    // The checker module is there, under a path that just fits: only the cache file's is too long.
    REQUIRE(CopyFileW(BinPath(L"MOXRep.DLL").c_str(), (folder + L"\\MOXRep.DLL").c_str(), FALSE));
    CHECK(RunProcess(L"\"" + exe + L"\" core-init") == 0);
    std::string text;
    REQUIRE(ReadBytes(folder + L"\\report.txt", &text));
    CHECK(text.find("init=80004005\n") != std::string::npos);
    CHECK(text.find("left_open=0\n") != std::string::npos);
    CHECK(text.find("moxrep_loaded=0\n") != std::string::npos);
    const size_t pid_at = text.find("pid=") + 4;
    // Takes the text between "pid=" and the next line end: "pid=1234" gives "1234".
    const std::string pid = text.substr(pid_at, text.find('\n', pid_at) - pid_at);
    // The failure comes after the registration was accepted, so the removal has to follow it here
    // too.
    CHECK(text.find("sent_by_init=add_proc_id " + pid + "|remove_proc_id " + pid + "\n") != std::string::npos);
}
