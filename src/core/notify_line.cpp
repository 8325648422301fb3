#include "core/notify_line.h"

#include <stdarg.h>
#include <wchar.h>

#include "common/bounded_string.h"
#include "common/unique_handles.h"

namespace {
constexpr size_t kLineCapacity = 512;

// A mutex rather than a critical section: a line waits for its turn only as
// long as its own time allows. Built with the module's static objects, before
// the checker component can call back; without it no line is written at all.
class PipeWriteLock {
public:
    PipeWriteLock() : mutex_(CreateMutexW(nullptr, FALSE, nullptr)) {}
    ~PipeWriteLock() {
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    bool Acquire(DWORD timeoutMs) {
        if (mutex_ == nullptr) return false;
        const DWORD wait = WaitForSingleObject(mutex_, timeoutMs);
        return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    void Release() { ReleaseMutex(mutex_); }

private:
    HANDLE mutex_;
};

PipeWriteLock g_pipeWriteLock;

// One message. A write that finds room completes at once; one that does not
// waits at most timeoutMs and is then cancelled (CancelIo cancels this
// thread's I/O on the handle, which is this write) and dropped. The OVERLAPPED
// stays alive until the cancelled operation has completed.
void WriteBounded(HANDLE pipe, const void* data, DWORD bytes, DWORD timeoutMs) {
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) return;  // no way to bound the write: the line is dropped
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done.get();
    DWORD written = 0;
    if (WriteFile(pipe, data, bytes, &written, &overlapped)) return;
    if (GetLastError() != ERROR_IO_PENDING) return;
    if (WaitForSingleObject(done.get(), timeoutMs) != WAIT_OBJECT_0) CancelIo(pipe);
    GetOverlappedResult(pipe, &overlapped, &written, TRUE);
}
}  // namespace

void SendNotifyLine(HANDLE* pipe, const wchar_t* format, ...) {
    if (*static_cast<HANDLE volatile*>(pipe) == nullptr) return;  // no pipe: spare the formatting
    wchar_t line[kLineCapacity] = {};
    va_list args;
    va_start(args, format);
    FormatBoundedV(line, kLineCapacity, format, args);  // a cut line is sent all the same
    va_end(args);
    const DWORD bytes = static_cast<DWORD>((wcslen(line) + 1) * sizeof(wchar_t));

    // The line's time runs from here: behind a stalled write it is dropped
    // rather than queued, so no verdict waits longer than the bound.
    const DWORD start = GetTickCount();
    if (!g_pipeWriteLock.Acquire(kNotifyWriteTimeoutMs)) return;
    HANDLE current = *static_cast<HANDLE volatile*>(pipe);
    const DWORD spent = GetTickCount() - start;
    const DWORD left = spent < kNotifyWriteTimeoutMs ? kNotifyWriteTimeoutMs - spent : 0;
    if (current != nullptr) WriteBounded(current, line, bytes, left);
    g_pipeWriteLock.Release();
}

void ClearNotifyPipe(HANDLE* pipe) {
    // Cleared before the lock is taken: a writer that gets the lock after
    // this finds no handle, so the wait is for the one write in flight.
    InterlockedExchangePointer(pipe, nullptr);
    if (g_pipeWriteLock.Acquire(INFINITE)) g_pipeWriteLock.Release();
}
