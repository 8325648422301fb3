// The service host stand-in against a plug-in double: the order of the
// lifecycle calls and the plug-ins that fail and are skipped; and the command
// lines of the stand-ins that a user starts by hand. (Wine delivers
// no GenerateConsoleCtrlEvent here; Ctrl+C, which Wine raises from SIGINT,
// is exercised by the end-to-end script.)
#include <doctest/doctest.h>

#include <string>
#include <vector>

#include "test_support.h"

using namespace testing_support;

namespace {
const wchar_t kHostKey[] = L"SYSTEM\\CurrentControlSet\\Services\\QORSvc\\Parameters";

// Each entry gets its terminator and the list one more: "a.dll" and "b.dll" give 6 + 6 + 1 = 13
// characters. An empty list is a single terminator.
std::wstring MultiSz(const std::vector<std::wstring>& entries) {
    std::wstring value;
    for (const std::wstring& e : entries) value += e + L'\0';
    return value + L'\0';
}

// The load list as a test sets it, and as it was before, put back after.
struct LoadListScope {
    // The type is kept with the bytes so that the value goes back exactly as it was, even if it
    // was not a REG_MULTI_SZ.
    DWORD type = 0;
    std::string saved;
    bool had = false;
    explicit LoadListScope(const std::vector<std::wstring>& entries) {
        // Must come before the write below, which replaces the value.
        had = QueryValue(kHostKey, L"LoadImages", &type, &saved);
        const std::wstring value = MultiSz(entries);
        // The size is in bytes, two for each wide character, and it covers the terminators because
        // they are part of the string.
        SetBinary(kHostKey, L"LoadImages", value.data(), static_cast<DWORD>(value.size() * 2), REG_MULTI_SZ);
    }
    ~LoadListScope() {
        if (had) {
            SetBinary(kHostKey, L"LoadImages", saved.data(), static_cast<DWORD>(saved.size()), type);
        } else {
            // There was no value before, so it is removed; an empty one left behind would be a
            // different state.
            DeleteValue(kHostKey, L"LoadImages");
        }
    }
};

// A copy of the host in a folder of its own, beside copies of the double.
struct HostFixture {
    // The double writes its trace beside itself, so a folder for each fixture keeps the traces of
    // the tests apart.
    TempDir dir{L"host"};
    explicit HostFixture(const std::vector<const wchar_t*>& pluginCopies) {
        CopyFileW(BinPath(L"QORSvc.exe").c_str(), dir.file(L"QORSvc.exe").c_str(), FALSE);
        // The same binary goes under every name; the double picks its fault from the name it is
        // loaded by.
        for (const wchar_t* name : pluginCopies)
            CopyFileW(BinPath(L"fake_plugin.dll").c_str(), dir.file(name).c_str(), FALSE);
    }
    std::string Trace() const {
        std::string bytes;
        ReadBytes(dir.file(L"plugin_trace.txt"), &bytes);
        return bytes;
    }
};

// A running child whose standard output and error come through pipes.
class Child {
public:
    explicit Child(const std::wstring& commandLine) {
        // The TRUE makes both ends of each pipe inheritable. The child needs the write ends, and
        // the read ends are taken out of inheritance again below.
        SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr;
        CreatePipe(&out_, &outWrite, &sa, 0);
        CreatePipe(&err_, &errWrite, &sa, 0);
        SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW si = {};
        si.cb = sizeof(si);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        si.hStdOutput = outWrite;
        si.hStdError = errWrite;
        // CreateProcessW may write into its command line, so it gets a modifiable copy.
        std::wstring cmd = commandLine;
        started_ = CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_) != 0;
        // The parent's write ends must go once the child has its own. Otherwise the pipes would
        // stay open after the child's exit, and a read to the end would block forever.
        CloseHandle(outWrite);
        CloseHandle(errWrite);
    }
    ~Child() {
        if (started_) {
            // A REQUIRE that fails leaves the test early, perhaps with the child still running;
            // ending it here keeps it from outliving the test.
            if (WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 99);
            CloseHandle(pi_.hProcess);
            CloseHandle(pi_.hThread);
        }
        CloseHandle(out_);
        CloseHandle(err_);
    }
    bool started() const { return started_; }
    // Reads standard output until it holds text (false when the pipe ends first).
    bool ReadOutputUntil(const std::string& text) {
        // The text may arrive split over two reads, so the search goes over all output so far.
        // What is read stays in output_ for later checks. The read has no time limit of its own.
        while (output_.find(text) == std::string::npos) {
            char buffer[512];
            DWORD got = 0;
            if (!ReadFile(out_, buffer, sizeof(buffer), &got, nullptr) || got == 0) return false;
            output_.append(buffer, got);
        }
        return true;
    }
    // Waits for the exit, then drains both pipes; -1 on time-out.
    int Finish(DWORD timeoutMs) {
        // Nothing is read during the wait, so this suits children whose remaining output fits into
        // the pipe buffers; one blocked on a full pipe would not exit and would give -1.
        if (WaitForSingleObject(pi_.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
        Drain(out_, &output_);
        Drain(err_, &errors_);
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<int>(code);
    }
    const std::string& output() const { return output_; }
    const std::string& errors() const { return errors_; }

private:
    // Reads until the pipe breaks, which happens when the last write end is closed; the wait for
    // the exit in Finish comes first for that reason.
    static void Drain(HANDLE pipe, std::string* into) {
        char buffer[512];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof(buffer), &got, nullptr) && got > 0) into->append(buffer, got);
    }
    PROCESS_INFORMATION pi_ = {};
    HANDLE out_ = nullptr;
    HANDLE err_ = nullptr;
    bool started_ = false;
    std::string output_;
    std::string errors_;
};

// The quotes keep a folder with spaces in one piece. The arguments are appended as they are, so a
// caller must quote its own where needed.
std::wstring HostCommand(const HostFixture& fx, const wchar_t* args) {
    return L"\"" + fx.dir.file(L"QORSvc.exe") + L"\" " + args;
}

// Goes on one character after each match, so overlapping ones count too: "aa" is found twice in
// "aaa". The needle must not be empty.
size_t Count(const std::string& haystack, const std::string& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}
}  // namespace

TEST_CASE("the host drives each plug-in in order and skips the ones that fail") {
    HostFixture fx({L"plug_a.dll", L"plug_failinit.dll", L"plug_noobject.dll", L"plug_b.dll"});
    // The list names missing.dll, which the fixture does not copy, and puts the failing entries
    // between two good ones, so plug_b.dll shows that the host carries on after a failure. The
    // scope must be set up before the host starts.
    LoadListScope list({L"plug_a.dll", L"missing.dll", L"plug_failinit.dll", L"plug_noobject.dll", L"plug_b.dll"});
    Child host(HostCommand(fx, L"--for 0"));
    REQUIRE(host.started());
    REQUIRE(host.Finish(30000) == 0);

    // Stopping runs in reverse order of starting, b before a. A failed Initialize is followed by
    // Release alone, without Stop or Uninitialize. Each "Release 0" shows that the host gave back
    // its last reference.
    CHECK(fx.Trace() ==
          "plug_a.dll Initialize own-handle\r\n"
          "plug_a.dll GetName\r\n"
          "plug_a.dll Start\r\n"
          "plug_failinit.dll Initialize own-handle\r\n"
          "plug_failinit.dll Release 0\r\n"
          "plug_b.dll Initialize own-handle\r\n"
          "plug_b.dll GetName\r\n"
          "plug_b.dll Start\r\n"
          "plug_b.dll Stop\r\n"
          "plug_b.dll Uninitialize\r\n"
          "plug_b.dll Release 0\r\n"
          "plug_a.dll Stop\r\n"
          "plug_a.dll Uninitialize\r\n"
          "plug_a.dll Release 0\r\n");
    // Each failure names the module, the step and its HRESULT.
    CHECK(host.errors().find("missing.dll: LoadLibrary failed, 0x8007007E") != std::string::npos);
    // 0x8007000E is the E_OUTOFMEMORY that the double returns from Initialize, and 0x80040111
    // below is its CLASS_E_CLASSNOTAVAILABLE.
    CHECK(host.errors().find("plug_failinit.dll: Initialize failed, 0x8007000E") != std::string::npos);
    CHECK(host.errors().find("plug_noobject.dll: DllGetClassObject failed, 0x80040111") != std::string::npos);
    // One line per step on standard output.
    CHECK(host.output().find("plug_a.dll: GetName 0x00000000 \"Fake\"") != std::string::npos);
    // Of the five entries only plug_a.dll and plug_b.dll were started, so only two are stopped.
    CHECK(Count(host.output(), ": Stop 0x00000000") == 2);
    CHECK(host.output().find("QORSvc: exit 0") != std::string::npos);
}

TEST_CASE("with --after the plug-ins start once the named service is ready") {
    HostFixture fx({L"plug_a.dll"});
    LoadListScope list({L"plug_a.dll"});
    wchar_t name[64];
    // The process id keeps the event names of test runs going on at the same time apart.
    wsprintfW(name, L"QORSvcTest.Ready.%lu", GetCurrentProcessId());
    Child host(HostCommand(fx, (std::wstring(L"--after ") + name + L" --for 0").c_str()));
    REQUIRE(host.started());
    // OpenEventW below finds only an event that already exists, so the test first waits for the
    // host to report that it is waiting.
    REQUIRE(host.ReadOutputUntil("waiting for " + Narrow(name)));
    CHECK(fx.Trace().empty());  // nothing is loaded before the service is ready
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, name);
    REQUIRE(ready != nullptr);
    SetEvent(ready);
    CloseHandle(ready);
    REQUIRE(host.Finish(30000) == 0);
    CHECK(host.output().find(Narrow(name) + " is set") != std::string::npos);
    CHECK(fx.Trace().find("plug_a.dll Start\r\n") != std::string::npos);
}

TEST_CASE("the stand-ins print their usage on --help, their version on --version, and name a bad option") {
    // Exit 0 with the usage or the version on standard output, or 2 with the
    // line naming the fault and then the usage on standard error.
    struct Row {
        const wchar_t* program;
        const wchar_t* args;
        int code;
        const char* usage;
        const char* said;  // how the first line printed begins
    };
    const char* const kPelionUsage = "usage: PelionSvc.exe";
    const char* const kListenerUsage = "usage: pipe_listener";
    const char* const kHostUsage = "QORSvc: usage: QORSvc.exe";
    const Row rows[] = {
        {L"PelionSvc.exe", L"--help", 0, kPelionUsage, kPelionUsage},
        {L"PelionSvc.exe", L"/?", 0, kPelionUsage, kPelionUsage},
        {L"PelionSvc.exe", L"--log x.log -h", 0, kPelionUsage, kPelionUsage},
        {L"PelionSvc.exe", L"--version", 0, "", "PelionSvc.exe " SPEEDUP_VERSION_TEXT},
        {L"PelionSvc.exe", L"--bogus", 2, kPelionUsage, "PelionSvc.exe: unknown option \"--bogus\""},
        {L"PelionSvc.exe", L"--log", 2, kPelionUsage, "PelionSvc.exe: --log needs a value"},
        {L"PelionSvc.exe", L"--stop-event x stray", 2, kPelionUsage, "PelionSvc.exe: unknown option \"stray\""},
        {L"pipe_listener.exe", L"--help", 0, kListenerUsage, kListenerUsage},
        {L"pipe_listener.exe", L"mine /?", 0, kListenerUsage, kListenerUsage},
        {L"pipe_listener.exe", L"mine --version", 0, "", "pipe_listener " SPEEDUP_VERSION_TEXT},
        {L"pipe_listener.exe", L"", 2, kListenerUsage, "pipe_listener: no pipe NAME given"},
        {L"pipe_listener.exe", L"--bogus", 2, kListenerUsage, "pipe_listener: unknown option \"--bogus\""},
        {L"pipe_listener.exe", L"--count 3", 2, kListenerUsage, "pipe_listener: no pipe NAME before \"--count\""},
        {L"pipe_listener.exe", L"mine --bogus", 2, kListenerUsage, "pipe_listener: unknown option \"--bogus\""},
        {L"pipe_listener.exe", L"mine --count", 2, kListenerUsage, "pipe_listener: a value is missing after \"--count\""},
        {L"pipe_listener.exe", L"mine --count x", 2, kListenerUsage,
         "pipe_listener: --count takes a positive number, not \"x\""},
        {L"pipe_listener.exe", L"mine --count 0", 2, kListenerUsage,
         "pipe_listener: --count takes a positive number, not \"0\""},
        {L"QORSvc.exe", L"--help", 0, kHostUsage, kHostUsage},
        {L"QORSvc.exe", L"--for 5 /?", 0, kHostUsage, kHostUsage},
        {L"QORSvc.exe", L"--version", 0, "", "QORSvc.exe " SPEEDUP_VERSION_TEXT},
        {L"QORSvc.exe", L"--for", 2, kHostUsage, "QORSvc: --for needs a value"},
        {L"QORSvc.exe", L"--for x", 2, kHostUsage, "QORSvc: --for takes whole seconds, not \"x\""},
        {L"QORSvc.exe", L"--later", 2, kHostUsage, "QORSvc: unknown option \"--later\""},
        {L"QORSvc.exe", L"--for 0 --after", 2, kHostUsage, "QORSvc: --after needs a value"},
    };
    for (const Row& row : rows) {
        CAPTURE(Narrow(row.program));
        CAPTURE(Narrow(row.args));
        Child child(L"\"" + BinPath(row.program) + L"\" " + row.args);
        REQUIRE(child.started());
        CHECK(child.Finish(30000) == row.code);
        const std::string& printed = row.code == 0 ? child.output() : child.errors();
        CHECK(printed.substr(0, printed.find_first_of("\r\n")).rfind(row.said, 0) == 0);
        CHECK(printed.find(row.usage) != std::string::npos);
    }
}

TEST_CASE("the host exits nonzero when its load list is missing or none of its plug-ins starts") {
    HostFixture fx({L"plug_failinit.dll", L"plug_noobject.dll"});
    {
        // The braces end the host and put the old list back before the second case sets up its own
        // scope.
        LoadListScope list({L"missing.dll", L"plug_failinit.dll", L"plug_noobject.dll"});
        Child host(HostCommand(fx, L""));  // no time limit: it must not wait for a stop
        REQUIRE(host.started());
        CHECK(host.Finish(30000) == 3);
        CHECK(host.errors().find("no plug-in started") != std::string::npos);
        // Only the copy that fails Initialize leaves lines: missing.dll has no file, and
        // plug_noobject.dll refuses before it traces.
        CHECK(fx.Trace() == "plug_failinit.dll Initialize own-handle\r\nplug_failinit.dll Release 0\r\n");
    }
    // The scope is here to save the value and restore it at the end. The next line then removes
    // the value altogether, since an empty list would not be a missing one.
    LoadListScope list({});
    DeleteValue(kHostKey, L"LoadImages");
    // A missing list exits with 1, apart from the 3 above for a list from which nothing started.
    CHECK(RunProcess(HostCommand(fx, L"--for 0")) == 1);
}
