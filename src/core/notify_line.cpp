#include "core/notify_line.h"

#include <stdarg.h>
#include <wchar.h>

#include "common/bounded_string.h"

namespace {
constexpr size_t kLineCapacity = 512;

// Built with the module's static objects, before the checker component can
// call back.
class PipeWriteLock {
public:
    PipeWriteLock() { InitializeCriticalSection(&section_); }
    ~PipeWriteLock() { DeleteCriticalSection(&section_); }
    void Enter() { EnterCriticalSection(&section_); }
    void Leave() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

PipeWriteLock g_pipeWriteLock;
}  // namespace

void SendNotifyLine(HANDLE* pipe, const wchar_t* format, ...) {
    if (*static_cast<HANDLE volatile*>(pipe) == nullptr) return;  // no pipe: spare the formatting
    wchar_t line[kLineCapacity] = {};
    va_list args;
    va_start(args, format);
    FormatBoundedV(line, kLineCapacity, format, args);  // a cut line is sent all the same
    va_end(args);

    const DWORD bytes = static_cast<DWORD>((wcslen(line) + 1) * sizeof(wchar_t));
    DWORD written = 0;
    g_pipeWriteLock.Enter();
    if (*pipe != nullptr) WriteFile(*pipe, line, bytes, &written, nullptr);
    g_pipeWriteLock.Leave();
}

void ClearNotifyPipe(HANDLE* pipe) {
    g_pipeWriteLock.Enter();
    *pipe = nullptr;
    g_pipeWriteLock.Leave();
}
