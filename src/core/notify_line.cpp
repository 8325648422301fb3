#include "core/notify_line.h"

#include <stdarg.h>
#include <wchar.h>

#include "common/bounded_string.h"
#include "common/close_and_clear.h"
#include "common/unique_handles.h"

namespace {
constexpr size_t kLineCapacity = 512;

// A mutex rather than a critical section: a line waits for its turn only as
// long as its own time allows. Built with the module's static objects, before
// the checker component can call back; without it no line is written at all.
class PipeWriteLock {
public:
    PipeWriteLock() : mutex_(CreateMutexW(nullptr, FALSE, nullptr)) {}
    bool Acquire(DWORD timeoutMs) {
        if (!mutex_.valid()) return false;
        const DWORD wait = WaitForSingleObject(mutex_.get(), timeoutMs);
        return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    void Release() { ReleaseMutex(mutex_.get()); }

private:
    UniqueHandle mutex_;
};

PipeWriteLock g_pipeWriteLock;

enum class WriteOutcome { kWritten, kTimedOut, kBroken, kFailed };

// The listener closed its end or disconnected it.
bool IsBrokenPipe(DWORD error) {
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

WriteOutcome FailureOf(DWORD error) { return IsBrokenPipe(error) ? WriteOutcome::kBroken : WriteOutcome::kFailed; }

// One message. A write that finds room completes at once; one that does not
// waits at most timeoutMs and is then cancelled (CancelIo cancels this
// thread's I/O on the handle, which is this write) and dropped. The OVERLAPPED
// stays alive until the cancelled operation has completed.
WriteOutcome WriteBounded(HANDLE pipe, const void* data, DWORD bytes, DWORD timeoutMs) {
    UniqueHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!done.valid()) return WriteOutcome::kFailed;  // no way to bound the write: the line is dropped
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done.get();
    DWORD written = 0;
    if (WriteFile(pipe, data, bytes, &written, &overlapped)) return WriteOutcome::kWritten;
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return FailureOf(error);
    const bool inTime = WaitForSingleObject(done.get(), timeoutMs) == WAIT_OBJECT_0;
    if (!inTime) CancelIo(pipe);
    if (GetOverlappedResult(pipe, &overlapped, &written, TRUE)) return WriteOutcome::kWritten;
    const DWORD result = GetLastError();
    if (!inTime && result == ERROR_OPERATION_ABORTED) return WriteOutcome::kTimedOut;
    return FailureOf(result);
}

bool ReopenDue(const NotifyLink* link, DWORD now) {
    if (link->cleared || link->name[0] == L'\0') return false;
    return !link->reopenTried || now - link->lastReopenTick >= kNotifyReopenEveryMs;
}

// Under the write lock: the handle a line goes to, the current one or, when
// there is none and a reopen is due, a new client end.
HANDLE CurrentOrReopened(HANDLE* pipe, NotifyLink* link) {
    HANDLE current = *static_cast<HANDLE volatile*>(pipe);
    const DWORD now = GetTickCount();
    if (current != nullptr || !ReopenDue(link, now)) return current;
    link->reopenTried = TRUE;
    link->lastReopenTick = now;
    bool refused = false;
    HANDLE fresh = OpenNotifyClient(link->name, &refused);
    // The reopen is for a listener that restarts; an endpoint that refuses
    // message mode would be connected to anew every few seconds for ever.
    if (refused) link->name[0] = L'\0';
    if (fresh == nullptr) return nullptr;
    CloseAndClear(&link->reopened);
    link->reopened = fresh;
    link->stalled = 0;
    // A ClearNotifyPipe that cleared the copy meanwhile clears it again under
    // this lock and closes the handle.
    InterlockedExchangePointer(pipe, fresh);
    return fresh;
}

// Under the write lock: the broken handle is no longer used; one the link
// opened is closed, the service's own stays for Uninitialize to close.
void DropBroken(HANDLE* pipe, NotifyLink* link, HANDLE broken) {
    InterlockedCompareExchangePointer(pipe, nullptr, broken);
    if (link->reopened == broken) CloseAndClear(&link->reopened);
    link->stalled = 0;
}
}  // namespace

HANDLE OpenNotifyClient(const wchar_t* name, bool* refusedMessageMode) {
    if (refusedMessageMode != nullptr) *refusedMessageMode = false;
    if (name == nullptr || name[0] == L'\0') return nullptr;
    UniqueFile pipe(
        CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!pipe.valid()) return nullptr;
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr)) {
        if (refusedMessageMode != nullptr) *refusedMessageMode = true;
        return nullptr;
    }
    return pipe.release();
}

void KeepNotifyPipeName(NotifyLink* link, const wchar_t* name) {
    if (!g_pipeWriteLock.Acquire(INFINITE)) return;
    if (FAILED(CopyBounded(link->name, kNotifyNameCapacity, name))) link->name[0] = L'\0';
    link->reopenTried = FALSE;
    link->cleared = 0;
    g_pipeWriteLock.Release();
}

void SendNotifyLine(HANDLE* pipe, NotifyLink* link, const wchar_t* format, ...) {
    // No pipe and none to reopen: spare the formatting.
    if (*static_cast<HANDLE volatile*>(pipe) == nullptr && !ReopenDue(link, GetTickCount())) return;
    wchar_t line[kLineCapacity] = {};
    va_list args;
    va_start(args, format);
    FormatBoundedV(line, kLineCapacity, format, args);  // a cut line is sent all the same
    va_end(args);
    const DWORD bytes = static_cast<DWORD>(wcslen(line) + 1) * sizeof(wchar_t);

    // The line's time runs from here: behind a stalled write it is dropped
    // rather than queued, so no verdict waits longer than the bound. Once a
    // write has run out of time, a line gets no time at all: a stalled
    // listener costs one bounded wait, not one per line.
    const DWORD budget = link->stalled ? 0 : kNotifyWriteTimeoutMs;
    const DWORD start = GetTickCount();
    if (!g_pipeWriteLock.Acquire(budget)) return;
    HANDLE current = CurrentOrReopened(pipe, link);
    if (current != nullptr) {
        const DWORD spent = GetTickCount() - start;
        const DWORD left = link->stalled || spent >= budget ? 0 : budget - spent;
        const WriteOutcome outcome = WriteBounded(current, line, bytes, left);
        if (outcome == WriteOutcome::kWritten) link->stalled = 0;
        if (outcome == WriteOutcome::kTimedOut) link->stalled = 1;
        if (outcome == WriteOutcome::kBroken) DropBroken(pipe, link, current);
    }
    g_pipeWriteLock.Release();
}

void ClearNotifyPipe(HANDLE* pipe, NotifyLink* link) {
    // Cleared before the lock is taken: a writer that gets the lock after
    // this finds no handle and opens none, so the wait is for the one write
    // in flight.
    InterlockedExchange(&link->cleared, 1);
    InterlockedExchangePointer(pipe, nullptr);
    if (!g_pipeWriteLock.Acquire(INFINITE)) return;
    InterlockedExchangePointer(pipe, nullptr);
    CloseAndClear(&link->reopened);
    g_pipeWriteLock.Release();
}
