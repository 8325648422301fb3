// Child program of the policy tests. It runs from a copy in a fixture folder,
// so that its speedup.ini lives beside it, drives CSpeedupPolicy through one
// scenario and writes what it saw as "key=value" lines to policy_out.txt.
//
// The watcher's 30-second wait can be replaced by a step under the program's
// control ("fast" scenarios), so that each poll happens when the program asks.
#include <windows.h>
#include <process.h>

#include <stdio.h>
#include <string.h>

#include <initializer_list>
#include <string>

#include "import_patch.h"
#include "report_writer.h"
#include "schedule/speedup_policy.h"

using testing_support::PatchImport;

namespace {
using WaitFn = DWORD(WINAPI*)(HANDLE, DWORD);
using ProfileIntFn = UINT(WINAPI*)(LPCWSTR, LPCWSTR, INT, LPCWSTR);
using CreateEventFn = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);
using BeginThreadFn = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*);
using ModuleFileNameFn = DWORD(WINAPI*)(HMODULE, LPWSTR, DWORD);

constexpr DWORD kPollWait = 30000;
constexpr DWORD kStepTimeout = 10000;

WaitFn g_realWait = nullptr;
ProfileIntFn g_realProfileInt = nullptr;
CreateEventFn g_realCreateEvent = nullptr;
BeginThreadFn g_realBeginThread = nullptr;

HANDLE g_atPoll = nullptr;      // the watcher has begun its poll wait
HANDLE g_pollNow = nullptr;     // let that wait time out now
HANDLE g_readDone = nullptr;    // a full ReadSettings finished
HANDLE g_never = nullptr;       // never set
bool g_stuck = false;           // the watcher's wait never returns
volatile LONG g_profileReads = 0;
volatile LONG g_threadsStarted = 0;
HANDLE g_lastEvent = nullptr;
ModuleFileNameFn g_realModuleFileName = nullptr;
std::wstring g_exePath;  // the path this program reports as its own

testing_support::ReportWriter g_report(L"policy_out.txt");

// A path of MAX_PATH characters comes without its terminator: the zero-filled
// last character ends it.
std::wstring Beside(const wchar_t* name) {
    wchar_t path[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    wcscpy(wcsrchr(path, L'\\') + 1, name);
    return path;
}

DWORD WINAPI StepWait(HANDLE handle, DWORD ms) {
    if (ms != kPollWait) return g_realWait(handle, ms);
    if (g_stuck) g_realWait(g_never, INFINITE);
    SetEvent(g_atPoll);
    HANDLE both[2] = {handle, g_pollNow};
    return WaitForMultipleObjects(2, both, FALSE, kStepTimeout) == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

UINT WINAPI CountingProfileInt(LPCWSTR section, LPCWSTR key, INT fallback, LPCWSTR file) {
    const UINT value = g_realProfileInt(section, key, fallback, file);
    InterlockedIncrement(&g_profileReads);
    if (wcscmp(key, L"IoIdle") == 0) SetEvent(g_readDone);
    return value;
}

HANDLE WINAPI FailingCreateEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}
HANDLE WINAPI RememberingCreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCWSTR name) {
    g_lastEvent = g_realCreateEvent(sa, manual, initial, name);
    return g_lastEvent;
}
uintptr_t __cdecl FailingBeginThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
    return 0;
}
uintptr_t __cdecl CountingBeginThread(void* sa, unsigned stack, unsigned(__stdcall* start)(void*), void* arg,
                                      unsigned flags, unsigned* id) {
    InterlockedIncrement(&g_threadsStarted);
    return g_realBeginThread(sa, stack, start, arg, flags, id);
}

// GetModuleFileNameW as XP gives it: a path that fills the buffer comes
// without a terminator, and its length is the result.
DWORD WINAPI ReportedModuleFileName(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr) return g_realModuleFileName(module, buffer, size);
    const DWORD length = g_exePath.size() < size ? static_cast<DWORD>(g_exePath.size()) : size;
    memcpy(buffer, g_exePath.data(), length * sizeof(wchar_t));
    if (length < size) buffer[length] = L'\0';
    return length;
}

// The program as if it ran from path, a folder the test made: its speedup.ini
// is there. Wine starts no program of 260 characters.
void ReportExePath(const char* path) {
    for (const char* c = path; *c != '\0'; ++c) g_exePath += static_cast<wchar_t>(*c);
    g_realModuleFileName = reinterpret_cast<ModuleFileNameFn>(
        PatchImport("kernel32.dll", "GetModuleFileNameW", reinterpret_cast<void*>(&ReportedModuleFileName)));
}

void PatchAll(bool fastPolls) {
    g_realProfileInt = reinterpret_cast<ProfileIntFn>(
        PatchImport("kernel32.dll", "GetPrivateProfileIntW", reinterpret_cast<void*>(&CountingProfileInt)));
    g_realCreateEvent = reinterpret_cast<CreateEventFn>(
        PatchImport("kernel32.dll", "CreateEventW", reinterpret_cast<void*>(&RememberingCreateEvent)));
    g_realBeginThread = reinterpret_cast<BeginThreadFn>(
        PatchImport("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&CountingBeginThread)));
    g_realWait = reinterpret_cast<WaitFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForSingleObject")));
    if (fastPolls) PatchImport("kernel32.dll", "WaitForSingleObject", reinterpret_cast<void*>(&StepWait));
}

// The watcher has started and sits in its first poll wait.
bool AwaitWatcher() { return g_realWait(g_atPoll, kStepTimeout) == WAIT_OBJECT_0; }

// One full round of the watcher: its wait times out, it checks the file (and
// maybe reloads) and is back in its wait.
bool Poll() {
    SetEvent(g_pollNow);
    return g_realWait(g_atPoll, kStepTimeout) == WAIT_OBJECT_0;
}

void WriteIni(const char* text) {
    HANDLE f = CreateFileW(Beside(L"speedup.ini").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(f, text, static_cast<DWORD>(strlen(text)), &written, nullptr);
    CloseHandle(f);
}

// Sets one of the settings file's times to a fixed day plus the given hours.
// (Wine derives the creation time from the last-write time, so it is not set here.)
enum WhichTime { kAccess, kWrite };
void SetIniTime(WhichTime which, int hours) {
    HANDLE f = CreateFileW(Beside(L"speedup.ini").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ULARGE_INTEGER t;
    t.QuadPart = 130000000000000000ULL + static_cast<unsigned long long>(hours) * 36000000000ULL;
    FILETIME ft = {t.LowPart, t.HighPart};
    SetFileTime(f, nullptr, which == kAccess ? &ft : nullptr, which == kWrite ? &ft : nullptr);
    CloseHandle(f);
}

void PutSettings(const char* prefix) {
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    const std::string s(prefix);
    g_report.Put(s + ".overlay", p->m_dwOverlay);
    g_report.Put(s + ".startup", p->m_dwStartupDelay);
    g_report.Put(s + ".tasksleep", p->m_dwTaskSleep);
    g_report.Put(s + ".ioidle", p->m_dwIoIdle);
    g_report.Put(s + ".reads", static_cast<unsigned long>(g_profileReads));
}

void PutHeld(const char* prefix) {
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    const std::string s(prefix);
    g_report.Put(s + ".initialized", static_cast<unsigned long>(p->m_bInitialized));
    g_report.Put(s + ".path", p->m_pszIniFile != nullptr);
    g_report.Put(s + ".event", p->m_hStopEvent != nullptr);
    g_report.Put(s + ".thread", p->m_hWatchThread != nullptr);
}

bool HandleIsOpen(HANDLE h) {
    DWORD flags = 0;
    return h != nullptr && GetHandleInformation(h, &flags) != 0;
}

// Duplicate of the watcher's handle, to read its exit code once the policy closed its own.
HANDLE DuplicateWatcher() {
    HANDLE copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), CSpeedupPolicy::Instance()->m_hWatchThread, GetCurrentProcess(), &copy,
                    SYNCHRONIZE | THREAD_QUERY_INFORMATION, FALSE, 0);
    return copy;
}

void PutExitCode(const char* key, HANDLE thread) {
    DWORD code = 12345;
    g_report.Put("watcher.ended", g_realWait(thread, kStepTimeout) == WAIT_OBJECT_0);
    GetExitCodeThread(thread, &code);
    g_report.Put(key, code);
    CloseHandle(thread);
}

// Initialize twice, then Uninitialize twice; the settings are whatever the file says.
void Read() {
    PatchAll(false);
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    const std::wstring expected = Beside(L"speedup.ini");
    g_report.Put("path.beside", p->m_pszIniFile != nullptr && _wcsicmp(p->m_pszIniFile, expected.c_str()) == 0);
    PutHeld("first");
    const HANDLE thread = p->m_hWatchThread;
    g_report.Put("init.again", static_cast<unsigned long>(p->Initialize()));
    g_report.Put("again.same", p->m_hWatchThread == thread);
    g_report.Put("threads", static_cast<unsigned long>(g_threadsStarted));
    PutSettings("read");
    p->Uninitialize();
    PutHeld("uninit");
    p->Uninitialize();
    PutHeld("uninit.again");
    PutSettings("after");
}

void UninitOnly() {
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    p->Uninitialize();
    p->Uninitialize();
    PutHeld("uninit");
    PutSettings("after");
}

// One step of the watcher's life: what is done to the file (nothing when
// null), then one poll, reported as "poll.<name>", and the settings after it
// as "<name>.*".
struct WatchStep {
    const char* name;
    void (*change)();
};

// Starts the watcher on patched polls and takes it through the steps.
void WatchThrough(std::initializer_list<WatchStep> steps) {
    PatchAll(true);
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    g_report.Put("ready", AwaitWatcher());
    PutSettings("start");
    for (const WatchStep& step : steps) {
        if (step.change != nullptr) step.change();
        g_report.Put(std::string("poll.") + step.name, Poll());
        PutSettings(step.name);
    }
}

// The steps of the watcher's life, one poll at a time.
void Watch() {
    WatchThrough({
        {"absent", nullptr},
        {"created",
         [] {
             WriteIni("[Performance]\r\nOverlay=5\r\n");
             SetIniTime(kWrite, 1);
         }},
        {"unchanged", nullptr},
        {"accessed", [] { SetIniTime(kAccess, 2); }},
        {"saved",
         [] {
             WriteIni("[Performance]\r\nOverlay=6\r\nIoIdle=3\r\n");
             SetIniTime(kWrite, 3);
         }},
        {"deleted", [] { DeleteFileW(Beside(L"speedup.ini").c_str()); }},
    });
    HANDLE watcher = DuplicateWatcher();
    CSpeedupPolicy::Instance()->Uninitialize();
    PutHeld("uninit");
    PutExitCode("watcher.exit", watcher);
}

// A file present from the start is re-read at the first poll, changed or not.
void WatchExisting() {
    WatchThrough({{"first", nullptr}, {"second", nullptr}});
    CSpeedupPolicy::Instance()->Uninitialize();
}

// The real 30-second poll: the file saved after Initialize is read by it.
void RealPoll() {
    PatchAll(false);
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    PutSettings("start");
    ResetEvent(g_readDone);
    WriteIni("[Performance]\r\nOverlay=2\r\nTaskSleep=7000\r\n");
    const DWORD began = GetTickCount();
    g_report.Put("reloaded", g_realWait(g_readDone, 45000) == WAIT_OBJECT_0);
    g_report.Put("seconds", (GetTickCount() - began) / 1000);
    PutSettings("polled");
    p->Uninitialize();
}

void NoEvent() {
    PatchAll(false);
    PatchImport("kernel32.dll", "CreateEventW", reinterpret_cast<void*>(&FailingCreateEvent));
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    PutHeld("failed");
    g_report.Put("threads", static_cast<unsigned long>(g_threadsStarted));
    PutSettings("failed");
}

void NoThread() {
    PatchAll(false);
    PatchImport("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&FailingBeginThread));
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    PutHeld("failed");
    g_report.Put("event.open", HandleIsOpen(g_lastEvent));
    PutSettings("failed");
}

// A watcher that never returns from its wait is ended by force with exit code 1.
void Stuck() {
    PatchAll(true);
    g_stuck = true;
    CSpeedupPolicy* p = CSpeedupPolicy::Instance();
    g_report.Put("init", static_cast<unsigned long>(p->Initialize()));
    HANDLE watcher = DuplicateWatcher();
    p->Uninitialize();
    PutHeld("uninit");
    PutExitCode("watcher.exit", watcher);
}
}  // namespace

int main(int argc, char** argv) {
    g_atPoll = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_pollNow = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_readDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const char* mode = argc > 1 ? argv[1] : "";
    if (argc > 2) ReportExePath(argv[2]);
    struct Scenario {
        const char* name;
        void (*run)();
    } scenarios[] = {{"read", Read},         {"uninit-only", UninitOnly}, {"watch", Watch},
                     {"watch-existing", WatchExisting}, {"real-poll", RealPoll}, {"no-event", NoEvent},
                     {"no-thread", NoThread}, {"stuck", Stuck}};
    for (const Scenario& s : scenarios) {
        if (strcmp(mode, s.name) == 0) {
            s.run();
            g_report.Save();
            return 0;
        }
    }
    return 100;
}
