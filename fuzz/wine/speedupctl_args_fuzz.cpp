// Fuzz target: speedupctl's argument parsing (tools/speedupctl/speedupctl.cpp
// as it ships), with the commands, the output and qor.dll's binding stood in
// for here. Checked against the command line as the usage text gives it: the
// exit codes, which command runs with which option and exactly which file
// arguments, and the messages of bad usage.
//
// Input layout:
//   byte 0      bit 0: qor.dll can be bound
//   byte 1      the exit code a command returns (mod 3)
//   ...         the arguments after the program's name, UTF-16LE, each
//               ended by a null (the last one by the input's end)
#include <string>
#include <vector>

#include "../../tools/speedupctl/checksum_library.h"
#include "../../tools/speedupctl/commands.h"
#include "../../tools/speedupctl/console_text.h"
#include "fuzz_target.h"

int SpeedupctlMain(int argc, wchar_t** argv);

std::vector<std::string> FuzzTokens() {
    std::vector<std::string> t;
    for (const wchar_t* s : {L"hash", L"show", L"clear", L"audit", L"--verify", L"--force", L"--clear-stale", L"--",
                             L"-", L"--help", L"-h", L"help", L"/?", L"--version", L"-x", L"Show", L"a.dll"}) {
        t.push_back(WideBytes(s) + std::string(2, '\0'));
        t.push_back(WideBytes(s));
    }
    t.push_back(std::string(2, '\0'));
    return t;
}

namespace {

// What the stand-ins saw during one call.
struct Seen {
    std::wstring out, err;
    std::wstring command;  // the command run, if any
    int calls = 0;
    int count = -1;
    wchar_t** files = nullptr;
    bool option = false;
    bool bound = false;  // BindChecksumLibrary called
    bool qorPresent = false;
    int code = 0;
} g_seen;

int Ran(const wchar_t* command, int count, wchar_t** files, bool option) {
    g_seen.command = command;
    ++g_seen.calls;
    g_seen.count = count;
    g_seen.files = files;
    g_seen.option = option;
    return g_seen.code;
}

bool StartsWith(const std::wstring& s, const std::wstring& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

const wchar_t* OptionFor(const std::wstring& command) {
    if (command == L"show") return L"--verify";
    if (command == L"clear") return L"--force";
    if (command == L"audit") return L"--clear-stale";
    return nullptr;
}

void RequireBadUsage(int code, const std::wstring& complaint) {
    Require(code == 2, "bad usage exits 2");
    Require(StartsWith(g_seen.err, L"speedupctl: " + complaint + L"\nusage: speedupctl hash FILE...\n"),
            "bad usage names the fault, then the usage");
    Require(g_seen.out.empty(), "bad usage prints nothing on stdout");
    Require(g_seen.calls == 0 && !g_seen.bound, "bad usage runs nothing and binds nothing");
}

// The command line as the usage text gives it.
void Check(const std::vector<std::wstring>& args, wchar_t** argv, int code) {
    const int argc = static_cast<int>(args.size()) + 1;
    if (argc < 2) return RequireBadUsage(code, L"no command");
    const std::wstring& command = args[0];
    if (command == L"--help" || command == L"-h" || command == L"help" || command == L"/?") {
        Require(code == 0 && g_seen.err.empty() && StartsWith(g_seen.out, L"usage: speedupctl hash FILE...\n"),
                "help prints the usage on stdout and exits 0");
        Require(g_seen.calls == 0 && !g_seen.bound, "help runs nothing");
        return;
    }
    if (command == L"--version") {
        Require(code == 0 && g_seen.err.empty() && g_seen.out == L"speedupctl " SPEEDUPCTL_VERSION L"\n",
                "--version prints the version and exits 0");
        Require(g_seen.calls == 0 && !g_seen.bound, "--version runs nothing");
        return;
    }
    size_t first = 1;  // index into args
    const wchar_t* optionName = OptionFor(command);
    const bool option = optionName != nullptr && args.size() > 1 && args[1] == optionName;
    if (option) ++first;
    if (first < args.size() && args[first] == L"--") {
        ++first;
    } else if (first < args.size() && args[first].size() > 1 && args[first][0] == L'-') {
        return RequireBadUsage(code, L"unknown option " + args[first]);
    }
    const bool known = command == L"hash" || command == L"show" || command == L"clear" || command == L"audit";
    if (!known) return RequireBadUsage(code, L"unknown command " + command);
    if (first == args.size()) return RequireBadUsage(code, command == L"audit" ? L"no directory given" : L"no file given");
    if (command != L"hash" && !g_seen.qorPresent) {
        Require(code == 2, "without qor.dll a command that needs it exits 2");
        Require(StartsWith(g_seen.err, L"speedupctl: cannot start: "), "without qor.dll a line says so");
        Require(g_seen.calls == 0, "without qor.dll nothing runs");
        return;
    }
    Require(g_seen.calls == 1 && g_seen.command == command, "the command named runs, once");
    Require(g_seen.count == static_cast<int>(args.size() - first) && g_seen.files == argv + 1 + first,
            "the command gets exactly the arguments after its option and \"--\"");
    Require(g_seen.option == option, "the option is on exactly when given right after its command");
    Require(code == g_seen.code, "the command's exit code is the tool's");
    Require(g_seen.out.empty() && g_seen.err.empty(), "a command that runs speaks for itself");
}

}  // namespace

// The stand-ins of the tool's other files.
int HashCommand(int count, wchar_t** files) { return Ran(L"hash", count, files, false); }
int ShowCommand(int count, wchar_t** files, bool verify) { return Ran(L"show", count, files, verify); }
int ClearCommand(int count, wchar_t** files, bool force) { return Ran(L"clear", count, files, force); }
int AuditCommand(int count, wchar_t** roots, bool clearStale) { return Ran(L"audit", count, roots, clearStale); }
void PrintOut(const std::wstring& text) { g_seen.out += text; }
void PrintError(const std::wstring& text) { g_seen.err += text; }
bool BindChecksumLibrary(std::wstring* reason) {
    g_seen.bound = true;
    if (!g_seen.qorPresent) *reason = L"qor.dll was not found (a stand-in)";
    return g_seen.qorPresent;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    g_seen = Seen();
    g_seen.qorPresent = (data[0] & 1) != 0;
    g_seen.code = data[1] % 3;
    std::vector<std::wstring> args;
    if (size > 2) args.emplace_back();
    for (size_t i = 2; i + 1 < size; i += 2) {
        const wchar_t c = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (c == L'\0') args.emplace_back();
        else args.back().push_back(c);
    }
    // argv as wmain gets it: the program's name first, a null after the last.
    std::vector<std::wstring> held = args;
    std::vector<wchar_t*> argv;
    std::wstring program = L"speedupctl.exe";
    argv.push_back(&program[0]);
    for (std::wstring& a : held) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int code = SpeedupctlMain(static_cast<int>(argv.size() - 1), argv.data());
    Check(args, argv.data(), code);
    for (size_t i = 0; i < args.size(); ++i) Require(held[i] == args[i], "the arguments unchanged");
    return 0;
}
