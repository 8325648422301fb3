#include "schedule/directory_walker.h"

#include <stdlib.h>
#include <wchar.h>

#include <memory>
#include <new>

#include "common/bounded_string.h"
#include "common/unique_handles.h"
#include "components/checker_wrapper.h"
#include "core/speedup_core.h"
#include "schedule/speedup_policy.h"

namespace {
// rand() never exceeds 32767, so the draw is uniform over 1..32768.
constexpr unsigned kDrawRange = 100000;

using PathBuffer = std::unique_ptr<wchar_t[]>;

PathBuffer NewPathBuffer() {
    PathBuffer buffer(new (std::nothrow) wchar_t[kWalkPathCapacity]);
    if (buffer) buffer[0] = L'\0';
    return buffer;
}

bool EndsInBackslash(const wchar_t* path) {
    const size_t length = wcslen(path);
    return length > 0 && path[length - 1] == L'\\';
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

bool IsSignalled(HANDLE exitEvent) { return WaitForSingleObject(exitEvent, 0) == WAIT_OBJECT_0; }

bool DrawSelectsFile() {
    const DWORD overlay = CSpeedupPolicy::Instance()->m_dwOverlay;
    const DWORD draw = static_cast<DWORD>(rand()) % kDrawRange + 1;
    return draw <= overlay;
}

// The pause for a file that was not submitted; true when the exit event cut it short.
bool PauseWasCut(HANDLE exitEvent) {
    const DWORD timeout = CSpeedupPolicy::Instance()->m_dwIoIdle << 7;  // IoIdle x 128 ms, modulo 2^32
    return WaitForSingleObject(exitEvent, timeout) == WAIT_OBJECT_0;
}

void FlushUnderMutex(CSpeedup* core) {
    if (core->m_pChecker == nullptr) return;
    WaitForSingleObject(core->m_hMutex, INFINITE);  // an abandoned mutex is simply taken over
    core->m_pChecker->Flush();
    ReleaseMutex(core->m_hMutex);
}

enum class EntryOutcome { kNext, kSignalled, kEndNow };

EntryOutcome HandleEntry(CSpeedup* core, const wchar_t* directory, const WIN32_FIND_DATAW& entry, HANDLE exitEvent) {
    if (IsDotEntry(entry.cFileName)) return EntryOutcome::kNext;
    PathBuffer child = NewPathBuffer();
    if (!child || !JoinWalkPath(child.get(), directory, entry.cFileName)) return EntryOutcome::kNext;

    const bool signalled = IsSignalled(exitEvent);
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Hidden, system and reparse-point directories alike: a junction back to
        // an ancestor is walked until the path no longer fits.
        if (!signalled) ScanDirectory(core, child.get(), exitEvent);
    } else if (!signalled) {
        if (DrawSelectsFile()) {
            core->SubmitFile(child.get(), exitEvent);
        } else if (PauseWasCut(exitEvent)) {
            return EntryOutcome::kEndNow;
        }
    }
    return signalled ? EntryOutcome::kSignalled : EntryOutcome::kNext;
}

// What one level holds until its end step.
struct Level {
    PathBuffer pattern;
    UniqueFind search;
};

void WalkEntries(Level& level, CSpeedup* core, const wchar_t* path, HANDLE exitEvent) {
    level.pattern = NewPathBuffer();
    if (!level.pattern || !JoinWalkPath(level.pattern.get(), path, L"*.*")) return;

    WIN32_FIND_DATAW entry;
    level.search.reset(FindFirstFileW(level.pattern.get(), &entry));
    if (!level.search) return;
    for (;;) {
        const EntryOutcome outcome = HandleEntry(core, path, entry, exitEvent);
        if (outcome == EntryOutcome::kEndNow) return;
        const BOOL more = FindNextFileW(level.search.get(), &entry);
        if (outcome == EntryOutcome::kSignalled || !more) return;
    }
}
}  // namespace

bool JoinWalkPath(wchar_t* out, const wchar_t* directory, const wchar_t* tail) {
    if (CopyBounded(out, kWalkPathCapacity, directory) != S_OK) return false;
    if (!EndsInBackslash(directory) && AppendBounded(out, kWalkPathCapacity, L"\\") != S_OK) return false;
    return AppendBounded(out, kWalkPathCapacity, tail) == S_OK;
}

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent) {
    // Re-seeded per directory: directories entered within one tick draw alike.
    srand(GetTickCount());
    Level level;
    if (exitEvent != nullptr && core->m_pChecker != nullptr) WalkEntries(level, core, path, exitEvent);
    // End step, however the level ended: flush what it submitted, then let go
    // of the pattern and the search.
    FlushUnderMutex(core);
    level.pattern.reset();
    level.search.reset();
    return 1;
}
