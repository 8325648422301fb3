// pipe_listener: the product's end of the notification pipe, for tests and the
// demo. It creates the named pipe in message mode, serves every local client
// that connects, and prints each message it receives as one UTF-8 line.
//
//   pipe_listener NAME [--count N] [--ready EVENT]
//   pipe_listener --help
//
// NAME is a full pipe name (\\.\pipe\x) or the last part of one. With --count
// the program ends after N messages; otherwise it runs until Ctrl+C. With
// --ready it sets the named event once the pipe exists, so a starter need not
// poll for it. --help (or -h, /?) prints the usage and exits 0, --version the
// version; an unknown option, a missing NAME or value, or a count that is not
// a positive number is named on standard error and exits 2.
//
// Remote clients are refused by the pipe's security descriptor, which denies
// every access to the NETWORK group: PIPE_REJECT_REMOTE_CLIENTS does not exist
// before Vista, and Windows XP rejects the unknown flag.
#include <windows.h>
#include <sddl.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "pipe_message.h"
#include "standin_options.h"

namespace {
constexpr DWORD kMessageBytes = 4096;
// Network users denied; the system, administrators, the owner and local users allowed.
constexpr wchar_t kLocalOnlyDescriptor[] = L"D:(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;OW)(A;;GRGW;;;WD)";

CRITICAL_SECTION g_printLock;
volatile LONG g_received = 0;
LONG g_limit = 0;  // 0: no limit

void PrintUtf8(const wchar_t* text, size_t length) {
    std::string out;
    if (length > 0) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        out.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], n, nullptr, nullptr);
    }
    if (out.empty() || out[out.size() - 1] != '\n') out += '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
}

// One message: its text up to the first null character (the sender includes
// the terminator in the message).
void OnMessage(const std::wstring& message) {
    const size_t end = message.find(L'\0');
    EnterCriticalSection(&g_printLock);
    PrintUtf8(message.data(), end == std::wstring::npos ? message.size() : end);
    LeaveCriticalSection(&g_printLock);
    const LONG count = InterlockedIncrement(&g_received);
    if (g_limit > 0 && count >= g_limit) ExitProcess(0);
}

DWORD WINAPI ServeClient(void* param) {
    HANDLE pipe = static_cast<HANDLE>(param);
    std::wstring message;
    while (ReadPipeMessage(pipe, &message)) OnMessage(message);
    DisconnectNamedPipe(pipe);
    CloseHandle(pipe);
    return 0;
}

HANDLE CreateInstance(const std::wstring& name, SECURITY_ATTRIBUTES* security) {
    return CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, kMessageBytes, kMessageBytes, 0, security);
}

constexpr int kExitHelp = 0;
constexpr int kExitUsage = 2;

void WriteText(DWORD to, const char* text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(to), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

int Usage(DWORD to, int code) {
    WriteText(to, "usage: pipe_listener NAME [--count N] [--ready EVENT]\n");
    return code;
}

// Names what is wrong with the command line (UTF-8), then the usage: exit 2.
int BadUsage(const char* what, const wchar_t* arg) {
    char name[512] = {};
    if (arg != nullptr) WideCharToMultiByte(CP_UTF8, 0, arg, -1, name, sizeof(name) - 1, nullptr, nullptr);
    char line[640];
    _snprintf(line, sizeof(line) - 1, "pipe_listener: %s%s%s%s\n", what, arg != nullptr ? " \"" : "", name,
              arg != nullptr ? "\"" : "");
    line[sizeof(line) - 1] = '\0';
    WriteText(STD_ERROR_HANDLE, line);
    return Usage(STD_ERROR_HANDLE, kExitUsage);
}

bool ParseCount(const wchar_t* text, LONG* count) {
    wchar_t* end = nullptr;
    const long value = wcstol(text, &end, 10);
    if (end == text || *end != L'\0' || value <= 0) return false;
    *count = value;
    return true;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; ++i) {
        if (IsHelpOption(argv[i])) return Usage(STD_OUTPUT_HANDLE, kExitHelp);
        if (IsVersionOption(argv[i])) {
            WriteText(STD_OUTPUT_HANDLE, "pipe_listener " SPEEDUP_STANDIN_VERSION "\n");
            return kExitHelp;
        }
    }
    if (argc < 2) return BadUsage("no pipe NAME given", nullptr);
    if (argv[1][0] == L'-') {
        const bool known = wcscmp(argv[1], L"--count") == 0 || wcscmp(argv[1], L"--ready") == 0;
        return BadUsage(known ? "no pipe NAME before" : "unknown option", argv[1]);
    }
    std::wstring name = argv[1];
    if (name.compare(0, 2, L"\\\\") != 0) name = L"\\\\.\\pipe\\" + name;
    const wchar_t* ready = nullptr;
    for (int i = 2; i < argc; ++i) {
        const bool count = wcscmp(argv[i], L"--count") == 0;
        if (!count && wcscmp(argv[i], L"--ready") != 0) return BadUsage("unknown option", argv[i]);
        if (i + 1 >= argc) return BadUsage("a value is missing after", argv[i]);
        if (!count) {
            ready = argv[++i];
        } else if (!ParseCount(argv[++i], &g_limit)) {
            return BadUsage("--count takes a positive number, not", argv[i]);
        }
    }
    InitializeCriticalSection(&g_printLock);

    SECURITY_ATTRIBUTES security = {sizeof(security), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLocalOnlyDescriptor, SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr))
        return 3;

    HANDLE pipe = CreateInstance(name, &security);
    if (pipe == INVALID_HANDLE_VALUE) return 4;
    // Created when the waiter has not made it yet, and held until exit, so
    // the signal waits for a waiter that starts later.
    HANDLE readyEvent = ready != nullptr ? CreateEventW(nullptr, TRUE, FALSE, ready) : nullptr;
    if (readyEvent != nullptr) SetEvent(readyEvent);
    // The next instance is created before a client is served, so a client
    // that arrives meanwhile finds one waiting.
    for (;;) {
        const BOOL connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
        if (connected) {
            HANDLE thread = CreateThread(nullptr, 0, ServeClient, pipe, 0, nullptr);
            if (thread == nullptr) {
                CloseHandle(pipe);
            } else {
                CloseHandle(thread);
            }
        } else {
            CloseHandle(pipe);
        }
        pipe = CreateInstance(name, &security);
        if (pipe == INVALID_HANDLE_VALUE) return 4;
    }
}
