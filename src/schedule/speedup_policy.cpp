#include "schedule/speedup_policy.h"

#include <process.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>

#include "common/beside_host.h"
#include "common/thread_stop.h"
#include "common/unique_handles.h"

namespace {
constexpr wchar_t kIniFileName[] = L"speedup.ini";
constexpr wchar_t kSection[] = L"Performance";
constexpr DWORD kPathCapacity = 260;
constexpr DWORD kPollIntervalMs = 30000;

constexpr DWORD kDefaultOverlay = 0;
constexpr DWORD kDefaultStartupDelay = 1200000;  // 20 minutes
constexpr DWORD kDefaultTaskSleep = 43200000;    // 12 hours
constexpr DWORD kDefaultIoIdle = 10;

// The settings file's times as last seen by the watcher, kept per module and
// not reset by Uninitialize: the first poll that finds the file reports a change.
DWORD g_dwIniLastWriteLow = 0;
DWORD g_dwIniLastWriteHigh = 0;
DWORD g_dwIniCreationLow = 0;
DWORD g_dwIniCreationHigh = 0;

// "<directory of the host executable>\speedup.ini" on the heap, or null.
wchar_t* ComposeIniPath() {
    // A path of the full capacity comes without its terminator (XP): the
    // buffer's zero-filled last character ends it.
    wchar_t path[kPathCapacity + 1];
    if (!HostFolder(nullptr, path, kPathCapacity + 1, FullModuleName::kTaken, NameWithoutBackslash::kRefused))
        return nullptr;

    const size_t directoryLength = wcslen(path);
    const size_t capacity = directoryLength + 1 + (sizeof(kIniFileName) / sizeof(wchar_t));
    wchar_t* iniPath = new (std::nothrow) wchar_t[capacity];
    if (iniPath == nullptr) return nullptr;
    memcpy(iniPath, path, directoryLength * sizeof(wchar_t));
    iniPath[directoryLength] = L'\\';
    memcpy(iniPath + directoryLength + 1, kIniFileName, sizeof(kIniFileName));
    return iniPath;
}
}  // namespace

CSpeedupPolicy::CSpeedupPolicy()
    : m_bInitialized(0),
      m_pszIniFile(nullptr),
      m_hStopEvent(nullptr),
      m_hWatchThread(nullptr),
      m_dwOverlay(kDefaultOverlay),
      m_dwStartupDelay(kDefaultStartupDelay),
      m_dwTaskSleep(kDefaultTaskSleep),
      m_dwIoIdle(kDefaultIoIdle),
      m_dwWatchStarts(0) {}

// Resources are released by Uninitialize alone.
CSpeedupPolicy::~CSpeedupPolicy() {}

CSpeedupPolicy* CSpeedupPolicy::Instance() {
    static CSpeedupPolicy policy;
    return &policy;
}

int CSpeedupPolicy::Initialize() {
    // A second call while watching keeps the running watcher rather than
    // leaking it and starting another.
    if (m_hWatchThread != nullptr) return 1;

    m_pszIniFile = ComposeIniPath();
    if (m_pszIniFile == nullptr) return FailInitialize();
    // Auto-reset, unlike the exit and APC events: its one waiter, the watcher,
    // leaves at the first signal and never waits on it again.
    m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (m_hStopEvent == nullptr) return FailInitialize();
    srand(GetTickCount());
    ReadSettings();
    m_hWatchThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, PolicyThreadRoutine, this, 0, nullptr));
    if (m_hWatchThread == nullptr) return FailInitialize();
    ++m_dwWatchStarts;
    m_bInitialized = 1;
    return 1;
}

int CSpeedupPolicy::FailInitialize() {
    Uninitialize();
    return 0;
}

void CSpeedupPolicy::Uninitialize() {
    StopThreadByEvent(&m_hWatchThread, &m_hStopEvent);
    if (m_pszIniFile != nullptr) {
        delete[] m_pszIniFile;
        m_pszIniFile = nullptr;
    }
    m_bInitialized = 0;
}

// Each value goes into its field as soon as it is read; readers on other
// threads may briefly see a mix of old and new settings.
int CSpeedupPolicy::ReadSettings() {
    m_dwOverlay = GetPrivateProfileIntW(kSection, L"Overlay", kDefaultOverlay, m_pszIniFile);
    m_dwStartupDelay = GetPrivateProfileIntW(kSection, L"StartupDelay", kDefaultStartupDelay, m_pszIniFile);
    m_dwTaskSleep = GetPrivateProfileIntW(kSection, L"TaskSleep", kDefaultTaskSleep, m_pszIniFile);
    m_dwIoIdle = GetPrivateProfileIntW(kSection, L"IoIdle", kDefaultIoIdle, m_pszIniFile);
    return 1;
}

DWORD CSpeedupPolicy::RunningWatcher() const { return m_hWatchThread != nullptr ? m_dwWatchStarts : 0; }

int CSpeedupPolicy::IsIniFileChanged() {
    // GENERIC_EXECUTE is enough for GetFileTime and does not block writers.
    const UniqueFile file(CreateFileW(m_pszIniFile, GENERIC_EXECUTE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return 0;
    FILETIME creation = {};
    FILETIME lastWrite = {};
    if (!GetFileTime(file.get(), &creation, nullptr, &lastWrite)) return 0;
    if (lastWrite.dwLowDateTime == g_dwIniLastWriteLow && lastWrite.dwHighDateTime == g_dwIniLastWriteHigh &&
        creation.dwLowDateTime == g_dwIniCreationLow && creation.dwHighDateTime == g_dwIniCreationHigh)
        return 0;
    g_dwIniLastWriteLow = lastWrite.dwLowDateTime;
    g_dwIniLastWriteHigh = lastWrite.dwHighDateTime;
    g_dwIniCreationLow = creation.dwLowDateTime;
    g_dwIniCreationHigh = creation.dwHighDateTime;
    return 1;
}

unsigned __stdcall PolicyThreadRoutine(void* parameter) {
    CSpeedupPolicy* policy = static_cast<CSpeedupPolicy*>(parameter);
    if (policy == nullptr || policy->m_hStopEvent == nullptr) return 0;
    // A failed wait counts as a time-out: the watcher polls on.
    while (WaitForSingleObject(policy->m_hStopEvent, kPollIntervalMs) != WAIT_OBJECT_0) {
        if (policy->IsIniFileChanged() == 1) policy->ReadSettings();
    }
    _endthreadex(0);
    return 0;
}
