// speedupctl: the operator's view of fingerprint records.
//   speedupctl hash FILE...            MD5 of each file's content, md5sum format ("-": standard input)
//   speedupctl show [--verify] FILE... what each file's record holds
//   speedupctl clear [--force] FILE... delete valid records (--force: invalid ones too)
//   speedupctl audit [--clear-stale] DIR... every record in each tree, checked against the content
// Exit codes: 0 all fine, 1 some file failed (or, when verifying, a record is
// stale or invalid), 2 bad usage or no qor.dll.
#include <windows.h>

#include <string>

#include "checksum_library.h"
#include "commands.h"
#include "console_text.h"

namespace {

const int kBadUsage = 2;
const int kCannotStart = 2;  // no qor.dll: as bad usage, nothing was looked at

const wchar_t kUsage[] =
    L"usage: speedupctl hash FILE...\n"
    L"       speedupctl show [--verify] FILE...\n"
    L"       speedupctl clear [--force] FILE...\n"
    L"       speedupctl audit [--clear-stale] DIR...\n"
    L"       speedupctl --help | /? | --version\n"
    L"  hash    print the MD5 of each file's content (any size, records ignored) as md5sum does;\n"
    L"          - reads standard input\n"
    L"  show    tell whether each file has no record, a valid one (with its digest) or an invalid one;\n"
    L"          --verify also tells whether a valid record still matches the content\n"
    L"  clear   delete valid records; invalid ones stay, unless --force\n"
    L"  audit   walk each directory tree as the module does, every file and without pauses, and\n"
    L"          print each file that has a stream: current, stale or invalid; then the counts;\n"
    L"          --clear-stale also deletes each stale record it reports\n"
    L"exit code: 0 all fine, 1 some file failed, or (show --verify, audit) a record is stale or\n"
    L"           invalid (audit --clear-stale: is left so), 2 bad usage or qor.dll missing\n"
    L"every command but hash needs qor.dll, the product's checksum library, beside the tool\n";

bool AsksForHelp(const std::wstring& command) {
    return command == L"--help" || command == L"-h" || command == L"help" || command == L"/?";
}

// The one option each command takes, if any.
const wchar_t* OptionOf(const std::wstring& command) {
    if (command == L"show") return L"--verify";
    if (command == L"clear") return L"--force";
    if (command == L"audit") return L"--clear-stale";
    return nullptr;
}

int Usage(const std::wstring& complaint) {
    PrintError(L"speedupctl: " + complaint + L"\n" + kUsage);
    return kBadUsage;
}

}  // namespace

void ReportFailure(const wchar_t* path, const std::wstring& reason) {
    PrintError(L"speedupctl: " + std::wstring(path) + L": " + reason + L"\n");
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage(L"no command");
    const std::wstring command = argv[1];
    if (AsksForHelp(command)) {
        PrintOut(kUsage);
        return 0;
    }
    if (command == L"--version") {
        PrintOut(L"speedupctl " SPEEDUPCTL_VERSION L"\n");
        return 0;
    }
    int first = 2;
    bool option = false;
    const wchar_t* optionName = OptionOf(command);
    if (optionName != nullptr && argc > 2 && std::wstring(argv[2]) == optionName) {
        option = true;
        ++first;
    }
    if (first < argc && std::wstring(argv[first]) == L"--") ++first;  // names that start with "-" follow
    else if (first < argc && argv[first][0] == L'-' && argv[first][1] != L'\0') {
        return Usage(L"unknown option " + std::wstring(argv[first]));
    }
    const int count = argc - first;
    wchar_t** files = argv + first;
    if (command != L"hash" && command != L"show" && command != L"clear" && command != L"audit") {
        return Usage(L"unknown command " + command);
    }
    if (count == 0) return Usage(command == L"audit" ? L"no directory given" : L"no file given");
    if (command == L"hash") return HashCommand(count, files);
    std::wstring reason;
    if (!BindChecksumLibrary(&reason)) {
        PrintError(L"speedupctl: cannot start: " + reason + L"\n");
        return kCannotStart;
    }
    if (command == L"show") return ShowCommand(count, files, option);
    if (command == L"audit") return AuditCommand(count, files, option);
    return ClearCommand(count, files, option);
}
