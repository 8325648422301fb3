// Stand-in of the product's file-monitor service PelionSvc.exe. It serves
// the pipe "\\.\pipe\PelionSvc.<pid>", answers each text, keeps the set of
// process ids registered with "add_proc_id %d" and withdrawn with
// "remove_proc_id %d", and writes every text it receives to standard output
// and to its log, until its stop event is set or its console closes.
//
//   PelionSvc.exe [--log FILE] [--ready-event NAME] [--stop-event NAME]
//   PelionSvc.exe --help
//
// The log defaults to PelionSvc.log beside the program, the stop event to
// "PelionSvc.Stop.<pid>"; the ready event, when given, is set once the pipe
// accepts clients. --help (or -h, /?) prints the usage and exits 0, --version
// the version; an unknown option or one without its value is named on
// standard error and exits 2 with the usage.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <set>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <wchar.h>

#include "monitor_pipe.h"
#include "program_folder.h"
#include "standin_options.h"

namespace {
HANDLE g_hStop = nullptr;

struct Options {
    std::wstring logFile;
    std::wstring readyEvent;
    std::wstring stopEvent;
};

const char kUsage[] = "usage: PelionSvc.exe [--log FILE] [--ready-event NAME] [--stop-event NAME]\n";

enum class Parsed { kServe, kHelp, kVersion, kBadUsage };

// Where an option's value goes; null for a name that is no option.
std::wstring* OptionValue(Options* options, const wchar_t* name) {
    if (wcscmp(name, L"--log") == 0) return &options->logFile;
    if (wcscmp(name, L"--ready-event") == 0) return &options->readyEvent;
    if (wcscmp(name, L"--stop-event") == 0) return &options->stopEvent;
    return nullptr;
}

Parsed ParseArguments(int argc, wchar_t** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        if (IsHelpOption(argv[i])) return Parsed::kHelp;
        if (IsVersionOption(argv[i])) return Parsed::kVersion;
        std::wstring* value = OptionValue(options, argv[i]);
        if (value == nullptr) {
            fwprintf(stderr, L"PelionSvc.exe: unknown option \"%ls\"\n", argv[i]);
            return Parsed::kBadUsage;
        }
        if (i + 1 >= argc) {
            fwprintf(stderr, L"PelionSvc.exe: %ls needs a value\n", argv[i]);
            return Parsed::kBadUsage;
        }
        *value = argv[++i];
    }
    return Parsed::kServe;
}

Parsed ParseOptions(Options* options) {
    options->logFile = ProgramFolder() + L"\\PelionSvc.log";
    wchar_t name[64];
    _snwprintf(name, 63, L"PelionSvc.Stop.%lu", GetCurrentProcessId());
    name[63] = L'\0';
    options->stopEvent = name;
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return Parsed::kBadUsage;
    const Parsed parsed = ParseArguments(argc, argv, options);
    LocalFree(argv);
    return parsed;
}

void PrintUsage(FILE* to) {
    fputs(kUsage, to);
    fflush(to);
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    SetEvent(g_hStop);
    return TRUE;
}

class Output {
public:
    explicit Output(const std::wstring& logFile)
        : m_hLog(CreateFileW(logFile.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~Output() {
        if (m_hLog != INVALID_HANDLE_VALUE) CloseHandle(m_hLog);
    }
    void Line(const wchar_t* text) {
        char narrow[kMonitorRequestChars * 2 + 2];
        int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof(narrow) - 2, nullptr, nullptr);
        if (bytes <= 0) return;
        narrow[bytes - 1] = '\r';
        narrow[bytes] = '\n';
        DWORD written = 0;
        if (m_hLog != INVALID_HANDLE_VALUE) WriteFile(m_hLog, narrow, bytes + 1, &written, nullptr);
        fwrite(narrow, 1, bytes + 1, stdout);
        fflush(stdout);
    }

private:
    HANDLE m_hLog;
};

// Parses "<verb> %d" exactly; false for anything else.
bool ParseCommand(const wchar_t* text, const wchar_t* verb, long* value) {
    const size_t length = wcslen(verb);
    if (wcsncmp(text, verb, length) != 0 || text[length] != L' ') return false;
    wchar_t* end = nullptr;
    *value = wcstol(text + length + 1, &end, 10);
    return end != text + length + 1 && *end == L'\0';
}

// Clients are served side by side: one text, its answer and its lines at a time.
class MonitorService {
public:
    explicit MonitorService(Output* output) : m_pOutput(output) { InitializeCriticalSection(&m_lock); }
    ~MonitorService() { DeleteCriticalSection(&m_lock); }

    LONG Answer(const wchar_t* text) {
        EnterCriticalSection(&m_lock);
        const LONG answer = AnswerAlone(text);
        LeaveCriticalSection(&m_lock);
        return answer;
    }

private:
    LONG AnswerAlone(const wchar_t* text) {
        m_pOutput->Line(text);
        long id = 0;
        if (wcsncmp(text, L"add_proc_id", 11) == 0) {
            if (!ParseCommand(text, L"add_proc_id", &id)) return E_INVALIDARG;
            m_registered.insert(id);
        } else if (wcsncmp(text, L"remove_proc_id", 14) == 0) {
            if (!ParseCommand(text, L"remove_proc_id", &id)) return E_INVALIDARG;
            if (m_registered.erase(id) == 0) return S_FALSE;
        }
        ReportRegistered();
        return S_OK;
    }

    void ReportRegistered() {
        std::wstring line = L"registered:";
        for (long id : m_registered) {
            wchar_t number[16];
            _snwprintf(number, 15, L" %ld", id);
            number[15] = L'\0';
            line += number;
        }
        m_pOutput->Line(line.c_str());
    }

    Output* m_pOutput;
    std::set<long> m_registered;
    CRITICAL_SECTION m_lock;
};

// Waits for an overlapped operation or the stop event; false when stopped or failed.
bool Complete(HANDLE pipe, OVERLAPPED* overlapped, BOOL started, DWORD* moved, bool* moreData) {
    *moreData = false;
    if (!started) {
        const DWORD error = GetLastError();
        if (error == ERROR_MORE_DATA) {
            *moreData = true;
        } else if (error != ERROR_IO_PENDING && error != ERROR_PIPE_CONNECTED) {
            return false;
        }
        if (error == ERROR_PIPE_CONNECTED) return true;
    }
    HANDLE waits[2] = {g_hStop, overlapped->hEvent};
    if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, overlapped, moved, TRUE);
        return false;
    }
    if (GetOverlappedResult(pipe, overlapped, moved, FALSE)) return true;
    if (GetLastError() == ERROR_MORE_DATA) {
        *moreData = true;
        return true;
    }
    return false;
}

// Remote clients carry the NETWORK group in their token: denied. XP has no
// PIPE_REJECT_REMOTE_CLIENTS, so the pipe's own security says it.
HANDLE CreateLocalPipe(const wchar_t* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(D;;GA;;;NU)(A;;GA;;;WD)", SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};
    HANDLE pipe = CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 4096,
                                   kMonitorRequestChars * sizeof(wchar_t), 0, &attributes);
    LocalFree(descriptor);
    return pipe;
}

// One client: one text in, one answer out.
void ServeClient(HANDLE pipe, OVERLAPPED* overlapped, MonitorService* service) {
    wchar_t request[kMonitorRequestChars + 1];
    DWORD moved = 0;
    bool moreData = false;
    ResetEvent(overlapped->hEvent);
    BOOL started = ReadFile(pipe, request, kMonitorRequestChars * sizeof(wchar_t), &moved, overlapped);
    if (!Complete(pipe, overlapped, started, &moved, &moreData)) return;
    LONG answer = E_INVALIDARG;
    if (!moreData) {
        request[moved / sizeof(wchar_t)] = L'\0';
        answer = service->Answer(request);
    }
    while (moreData) {  // the rest of an over-long text is read and dropped
        ResetEvent(overlapped->hEvent);
        started = ReadFile(pipe, request, kMonitorRequestChars * sizeof(wchar_t), &moved, overlapped);
        if (!Complete(pipe, overlapped, started, &moved, &moreData)) return;
    }
    ResetEvent(overlapped->hEvent);
    started = WriteFile(pipe, &answer, sizeof(answer), &moved, overlapped);
    Complete(pipe, overlapped, started, &moved, &moreData);
    FlushFileBuffers(pipe);
}

struct Client {
    HANDLE pipe;
    MonitorService* service;
};

// A connected instance's own thread: it serves the client, then closes the instance.
DWORD WINAPI ClientThread(void* parameter) {
    Client* client = static_cast<Client*>(parameter);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent != nullptr) {
        ServeClient(client->pipe, &overlapped, client->service);
        CloseHandle(overlapped.hEvent);
    }
    DisconnectNamedPipe(client->pipe);
    CloseHandle(client->pipe);
    delete client;
    return 0;
}

// Closes the handles of client threads that have ended.
void Prune(std::vector<HANDLE>* threads) {
    for (size_t i = threads->size(); i-- > 0;) {
        if (WaitForSingleObject((*threads)[i], 0) != WAIT_OBJECT_0) continue;
        CloseHandle((*threads)[i]);
        threads->erase(threads->begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Created when the waiter has not made it yet, and held until exit, so the
// signal waits for a waiter that starts later. Null without a ready event.
HANDLE SetReady(const Options& options) {
    if (options.readyEvent.empty()) return nullptr;
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, options.readyEvent.c_str());
    if (ready != nullptr) SetEvent(ready);
    return ready;
}

// Always one instance listening: a connected one goes to a thread of its own
// and the next is made at once, so that an idle client holds up no other.
// Client threads end on the stop event too.
int Serve(const Options& options) {
    wchar_t name[64];
    MonitorPipeName(GetCurrentProcessId(), name, 64);
    HANDLE pipe = CreateLocalPipe(name);
    if (pipe == INVALID_HANDLE_VALUE) return 2;
    Output output(options.logFile);
    MonitorService service(&output);
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    HANDLE ready = SetReady(options);
    while (pipe != INVALID_HANDLE_VALUE && WaitForSingleObject(g_hStop, 0) != WAIT_OBJECT_0) {
        DWORD moved = 0;
        bool moreData = false;
        ResetEvent(overlapped.hEvent);
        BOOL started = ConnectNamedPipe(pipe, &overlapped);
        Client* client = nullptr;
        if (Complete(pipe, &overlapped, started, &moved, &moreData)) client = new Client{pipe, &service};
        HANDLE thread = client != nullptr ? CreateThread(nullptr, 0, &ClientThread, client, 0, nullptr) : nullptr;
        if (thread != nullptr) {
            threads.push_back(thread);
        } else {
            delete client;
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
        Prune(&threads);
        pipe = CreateLocalPipe(name);
    }
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    for (HANDLE thread : threads) {
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    if (ready != nullptr) CloseHandle(ready);
    CloseHandle(overlapped.hEvent);
    return 0;
}
}  // namespace

int main() {
    Options options;
    switch (ParseOptions(&options)) {
        case Parsed::kHelp: PrintUsage(stdout); return 0;
        case Parsed::kVersion: printf("PelionSvc.exe %s\n", SPEEDUP_STANDIN_VERSION); return 0;
        case Parsed::kBadUsage: PrintUsage(stderr); return 2;
        case Parsed::kServe: break;
    }
    g_hStop = CreateEventW(nullptr, TRUE, FALSE, options.stopEvent.c_str());
    if (g_hStop == nullptr) return 1;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    const int code = Serve(options);
    CloseHandle(g_hStop);
    return code;
}
