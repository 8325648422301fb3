// The test kit's runner, started by run-tests.cmd: checks that the machine
// may be used, copies the kit's programs into a folder of the run's own, runs
// each test of tests.txt there one after the other, prints one line per test
// and a summary, and writes results.xml. Exit code 0 when nothing failed, 1
// when a test failed, 2 when it ran nothing.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "common/unique_handles.h"
#include "folder_copy.h"
#include "junit_report.h"
#include "machine.h"
#include "test_list.h"
#include "test_process.h"

namespace {
const char kSuite[] = "speedup-tests";
const char kUsage[] =
    "usage: run-tests.cmd [--force] [--only NAME[,NAME...]] [FOLDER]\n"
    "  FOLDER    where the run's copies, logs and results.xml go (made if missing);\n"
    "            by default a new folder run-YYYYMMDD-HHMMSS beside run-tests.cmd\n"
    "  --only    these tests only\n"
    "  --force   run although the product's service key exists\n";

// The one rule of what runs where: why the test is skipped on this platform,
// or empty when it runs.
std::string PlatformSkip(const KitTest& test, const Platform& platform) {
    if (test.HasLabel("needs_initialize") && platform.major >= 6) return "skipped: needs Windows below version 6";
    if (test.HasLabel("wine_only") && platform.wine.empty()) return "skipped: checks what Wine does";
    return std::string();
}

struct Options {
    bool force = false;
    std::vector<std::string> only;
    std::wstring folder;
};

bool ParseOptions(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--force") {
            options->force = true;
        } else if (arg == L"--only" && i + 1 < argc) {
            std::string names = Narrow(argv[++i]);
            size_t start = 0;
            while (start <= names.size()) {
                size_t comma = names.find(',', start);
                if (comma == std::string::npos) comma = names.size();
                if (comma > start) options->only.push_back(names.substr(start, comma - start));
                start = comma + 1;
            }
        } else if (!arg.empty() && arg[0] != L'-' && options->folder.empty()) {
            options->folder = arg;
        } else {
            return false;
        }
    }
    return true;
}

std::wstring KitFolder() {
    wchar_t path[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring FullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH];
    const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return n > 0 && n < MAX_PATH ? std::wstring(full, n) : path;
}

std::wstring DefaultRunFolder(const std::wstring& kit) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t name[64];
    swprintf(name, 64, L"\\run-%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute,
             now.wSecond);
    return kit + name;
}

std::string ReadText(const std::wstring& path) {
    std::string text;
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr));
    if (!file) return text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void Say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

bool Selected(const KitTest& test, const std::vector<std::string>& only) {
    if (only.empty()) return true;
    for (const std::string& name : only)
        if (name == test.name) return true;
    return false;
}

// What the probes found ("probe: ..." lines), shown under the test's line.
void ShowProbes(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (line.compare(0, 7, "probe: ") == 0) Say("        " + line);
}

void ShowTail(const std::vector<std::string>& lines) {
    const size_t kTail = 20;
    for (size_t i = lines.size() > kTail ? lines.size() - kTail : 0; i < lines.size(); ++i) Say("      | " + lines[i]);
}

std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof(text), format, value);
    return text;
}

TestOutcome RunOne(const KitTest& test, const std::wstring& runFolder, const Platform& platform) {
    TestOutcome outcome;
    outcome.name = test.name;
    const std::string skip = PlatformSkip(test, platform);
    if (!skip.empty()) {
        outcome.kind = TestOutcome::kSkipped;
        outcome.message = skip;
        Say("SKIP  " + test.name + ": " + skip);
        return outcome;
    }
    ProgramRun run;
    run.program = runFolder + L"\\bin\\" + Widen(test.program);
    run.args = test.args;
    run.folder = runFolder + L"\\" + Widen(test.folder);
    run.env = test.env;
    run.outputFile = runFolder + L"\\logs\\" + Widen(test.name) + L".txt";
    run.timeoutMs = test.timeoutS * 1000;
    const ProgramResult result = RunProgram(run);
    outcome.output = ReadText(run.outputFile);
    outcome.seconds = result.seconds;
    const std::vector<std::string> lines = Lines(outcome.output);
    const std::string took = Format("%.1f s", result.seconds);

    if (!result.started) {
        outcome.kind = TestOutcome::kFailed;
        outcome.message = "not started (error " + std::to_string(result.startError) + ")";
    } else if (result.timedOut) {
        outcome.kind = TestOutcome::kFailed;
        outcome.message = "timed out after " + std::to_string(test.timeoutS) + " s";
    } else if (test.skipCode >= 0 && result.exitCode == static_cast<DWORD>(test.skipCode)) {
        outcome.kind = TestOutcome::kSkipped;
        outcome.message = lines.empty() ? "skipped by the test" : lines.back();
        Say("SKIP  " + test.name + ": " + outcome.message);
        return outcome;
    } else if (result.exitCode != 0) {
        outcome.kind = TestOutcome::kFailed;
        outcome.message = "exit code " + std::to_string(result.exitCode);
    }
    const std::string left = result.leftProcesses ? ", left processes running (ended)" : "";
    if (outcome.kind == TestOutcome::kPassed) {
        Say("PASS  " + test.name + " (" + took + left + ")");
        ShowProbes(lines);
    } else {
        Say("FAIL  " + test.name + " (" + outcome.message + ", " + took + left + "), output in logs\\" + test.name +
            ".txt:");
        ShowProbes(lines);
        ShowTail(lines);
    }
    return outcome;
}

// The product's keys that did not exist before the run, removed after it: the
// tests write them, and a later run would take the machine for one with the
// product.
class ProductKeysScope {
public:
    ProductKeysScope() {
        for (const wchar_t* key : {kServiceKey, kProductVendorKey})
            if (!KeyExists(key)) made_.push_back(key);
    }
    ~ProductKeysScope() {
        for (const wchar_t* key : made_)
            if (KeyExists(key) && DeleteKeyTree(HKEY_LOCAL_MACHINE, key)) Say("removed HKLM\\" + Narrow(key) + ", left by the tests");
    }
    ProductKeysScope(const ProductKeysScope&) = delete;
    ProductKeysScope& operator=(const ProductKeysScope&) = delete;

private:
    std::vector<const wchar_t*> made_;
};

int RunAll(const std::vector<KitTest>& tests, const Options& options, const std::wstring& kit, const Platform& platform) {
    const std::wstring runFolder = FullPath(options.folder.empty() ? DefaultRunFolder(kit) : options.folder);
    Say("run folder: " + Narrow(runFolder));
    if (!MakeFolders(runFolder + L"\\logs") || !CopyFolder(kit + L"\\bin", runFolder + L"\\bin") ||
        !CopyFolder(kit + L"\\release", runFolder + L"\\release")) {
        Say("run-tests: cannot copy the kit's programs into " + Narrow(runFolder) + " (error " +
            std::to_string(GetLastError()) + ")");
        return 2;
    }
    std::vector<TestOutcome> outcomes;
    {
        const ProductKeysScope keys;
        for (const KitTest& test : tests)
            if (Selected(test, options.only)) outcomes.push_back(RunOne(test, runFolder, platform));
    }
    size_t passed = 0, failed = 0, skipped = 0;
    double seconds = 0;
    for (const TestOutcome& o : outcomes) {
        seconds += o.seconds;
        if (o.kind == TestOutcome::kPassed) ++passed;
        if (o.kind == TestOutcome::kFailed) ++failed;
        if (o.kind == TestOutcome::kSkipped) ++skipped;
    }
    const std::wstring report = runFolder + L"\\results.xml";
    const bool written = WriteJUnitReport(report, kSuite, platform.Describe(), outcomes);
    Say("");
    Say(std::to_string(outcomes.size()) + " tests: " + std::to_string(passed) + " passed, " + std::to_string(failed) +
        " failed, " + std::to_string(skipped) + " skipped, " + Format("%.0f s", seconds));
    for (const TestOutcome& o : outcomes)
        if (o.kind == TestOutcome::kFailed) Say("  failed: " + o.name + " (" + o.message + ")");
    Say(written ? "results: " + Narrow(report) : "run-tests: cannot write " + Narrow(report));
    if (!written) return 2;
    return failed > 0 ? 1 : 0;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        fputs(kUsage, stderr);
        return 2;
    }
    const std::wstring kit = KitFolder();
    const Platform platform = ThisPlatform();
    Say(std::string(kSuite) + ": " + platform.Describe());
    if (!RunsAsAdministrator()) {
        Say("run-tests: needs administrator rights (on Windows Vista and later: \"Run as administrator\")");
        return 2;
    }
    if (KeyExists(kServiceKey) && !options.force) {
        Say("run-tests: HKLM\\" + Narrow(kServiceKey) +
            " exists: the product seems installed here, and the tests delete and write its registry keys. "
            "Run the kit on a test machine, or give --force to go on.");
        return 2;
    }
    std::vector<KitTest> tests;
    std::string error;
    if (!ReadTestList(kit + L"\\tests.txt", &tests, &error)) {
        Say("run-tests: " + error);
        return 2;
    }
    for (const std::string& name : options.only) {
        bool known = false;
        for (const KitTest& t : tests) known = known || t.name == name;
        if (!known) {
            Say("run-tests: no test " + name + " in the kit");
            return 2;
        }
    }
    return RunAll(tests, options, kit, platform);
}
