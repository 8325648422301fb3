/*
 * Appends time-stamped lines to two text files shared by the whole process. The first Instance
 * call builds the single log: it reads the registry switch, creates a mutex and opens both files.
 * If any step fails, what was opened is closed and the log stays off, so both write methods return
 * 0. Otherwise they differ only in the file handle they pass to WriteLine, which formats the text
 * before it takes the mutex.
 */
#include "log/speedup_log.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/beside_host.h"
#include "common/bounded_string.h"
#include "common/close_and_clear.h"
#include "common/mutex_hold.h"
#include "common/registry_names.h"
#include "common/unique_handles.h"

namespace {
constexpr wchar_t kLogFileTail[] = L"\\log\\speedup.log";
// Has no folder part because it is appended to a path already cut back to the log folder.
constexpr wchar_t kDetailFileTail[] = L"\\speedup2.log";
constexpr DWORD kPathCapacity = 261;

SpeedupLog g_log;

// One-time creation without InitOnceExecuteOnce (XP has none): the first
// caller moves the state from 0 to 1, builds the log and publishes 2; a caller
// that arrives meanwhile yields until it sees 2.
volatile LONG g_logState = 0;
enum : LONG { kNotCreated = 0, kCreating = 1, kCreated = 2 };

// With the key present, logging needs a nonzero REG_DWORD; a missing value, another type or data
// longer than four bytes means off.
bool LoggingSwitchedOn(HKEY key) {
    if (key == nullptr) return true;  // no product key at all: log
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegQueryValueExW(key, registry_names::kLogSwitch, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return false;
    return type == REG_DWORD && value != 0;
}

void CutAtLastBackslash(wchar_t* path) {
    wchar_t* slash = wcsrchr(path, L'\\');
    if (slash != nullptr) *slash = L'\0';
}

// Opens an existing log for appending or creates a new one; null on failure.
HANDLE OpenForAppend(const wchar_t* path) {
    const DWORD disposition = GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES ? CREATE_ALWAYS : OPEN_ALWAYS;
    // Sharing for reading only lets a viewer open the live log, but a second writer is refused and
    // its own log stays off.
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return nullptr;
    SetFilePointer(file, 0, nullptr, FILE_END);
    return file;
}
}  // namespace

SpeedupLog* SpeedupLog::Instance() {
    if (g_logState != kCreated) {
        if (InterlockedCompareExchange(&g_logState, kCreating, kNotCreated) == kNotCreated) {
            g_log.Initialize();
            (void)atexit(&SpeedupLog::TeardownAtUnload);  // refused, the file only stays open until the process ends
            // Published even when Initialize failed, so a failed start is not retried. Nothing
            // inside Initialize may call Instance, or it would wait here for itself.
            InterlockedExchange(&g_logState, kCreated);
        } else {
            while (g_logState != kCreated) Sleep(0);
        }
    }
    return &g_log;
}

void SpeedupLog::Initialize() {
    UniqueRegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, registry_names::kProductKey, 0, KEY_READ, key.receive()) != ERROR_SUCCESS) key.reset();

    wchar_t path[kPathCapacity] = {};
    if (!LoggingSwitchedOn(key.get())) return FailInitialize();
    m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
    if (m_hMutex == nullptr) return FailInitialize();
    if (!PathBesideHost(nullptr, path, kPathCapacity, kLogFileTail, FullModuleName::kRefused,
                        NameWithoutBackslash::kKeptWhole))
        return FailInitialize();
    m_hLogFile = OpenForAppend(path);
    if (m_hLogFile == nullptr) return FailInitialize();
    // "...\log\speedup.log" becomes "...\log", ready for the second file's name.
    CutAtLastBackslash(path);
    if (AppendBounded(path, kPathCapacity, kDetailFileTail) != S_OK) return FailInitialize();
    m_hDetailFile = OpenForAppend(path);
    if (m_hDetailFile == nullptr) return FailInitialize();
    // Set last, so an enabled log has its mutex and both files.
    m_bEnabled = 1;
}

void SpeedupLog::FailInitialize() {
    Teardown();
    OutputDebugStringW(L"SpeedupLog Initialize failed!\n");
}

void SpeedupLog::Teardown() {
    m_bEnabled = 0;
    CloseAndClear(&m_hLogFile);
    CloseAndClear(&m_hDetailFile);
    CloseAndClear(&m_hMutex);
}

void SpeedupLog::TeardownAtUnload() { g_log.Teardown(); }

int SpeedupLog::Write(const char* format, ...) {
    if (!m_bEnabled) return 0;
    va_list args;
    va_start(args, format);
    const int result = WriteLine(m_hLogFile, format, args);
    va_end(args);
    return result;
}

int SpeedupLog::WriteDetail(const char* format, ...) {
    if (!m_bEnabled) return 0;
    va_list args;
    va_start(args, format);
    const int result = WriteLine(m_hDetailFile, format, args);
    va_end(args);
    return result;
}

int SpeedupLog::WriteLine(HANDLE target, const char* format, va_list args) {
    va_list measure;
    // Measuring uses up an argument list, and args is still needed for the real formatting.
    va_copy(measure, args);
    const int length = _vscprintf(format, measure);
    va_end(measure);
    if (length < 0) return 0;

    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[64];
    const int prefixLength = _snprintf(prefix, sizeof(prefix) - 1, "[%04d-%02d-%02d %02d:%02d:%02d] ", now.wYear,
                                       now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    if (prefixLength < 0) return 0;
    // At most 63 characters were allowed, so the terminator fits even when the prefix fills that
    // bound.
    prefix[prefixLength] = '\0';

    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return 0;
    // vsprintf_s with the same bound; XP's msvcrt has no _s functions.
    _vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    // For a 5-character text, 6 bytes are allocated and text[5] ends it. No line break is added;
    // the caller's format must supply it.
    text[length] = '\0';

    {
        // Held across both writes so that another thread's line cannot land between prefix and
        // text.
        const MutexHold hold(m_hMutex);
        DWORD written = 0;
        WriteFile(target, prefix, static_cast<DWORD>(prefixLength), &written, nullptr);
        WriteFile(target, text, static_cast<DWORD>(length), &written, nullptr);
        FlushFileBuffers(target);
    }
    free(text);
    return 1;
}
