#include "schedule/directory_walker.h"

#include <stdlib.h>
#include <wchar.h>

#include <memory>
#include <new>

#include "common/bounded_string.h"
#include "common/directory_identity.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"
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

// What one level holds until its end step, and the way back to the root.
struct Level {
    Level(const wchar_t* levelPath, Level* up) : path(levelPath), parent(up) {}
    const wchar_t* path;
    Level* parent;
    PathBuffer pattern;
    PathBuffer child;  // each entry's path in turn; the level below walks the one in it
    UniqueFind search;
    enum class IdState { kUnread, kRead, kUnreadable } idState = IdState::kUnread;
    DirectoryId id{};  // read when a link is first met at or below this level
};

const DirectoryId* IdOf(Level& level) {
    if (level.idState == Level::IdState::kUnread) {
        level.idState = ReadDirectoryId(level.path, &level.id) ? Level::IdState::kRead : Level::IdState::kUnreadable;
    }
    return level.idState == Level::IdState::kRead ? &level.id : nullptr;
}

// A link whose target is this level or one of its ancestors would repeat the
// walk path without end; any other link, and one whose target cannot be read,
// is walked like a directory. Ordinary directories never come here.
bool LeadsBackOnWalkPath(Level& level, const wchar_t* link) {
    DirectoryId target;
    if (!ReadDirectoryId(link, &target)) return false;
    for (Level* on = &level; on != nullptr; on = on->parent) {
        const DirectoryId* id = IdOf(*on);
        if (id != nullptr && *id == target) return true;
    }
    return false;
}

bool IsDirectory(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

void ScanLevel(CSpeedup* core, const wchar_t* path, HANDLE exitEvent, Level* parent);

enum class EntryOutcome { kNext, kSignalled, kEndNow };

// The entry's path in the level's child buffer, or nullptr when it does not
// fit. The buffer is made by the first entry that needs it; while it cannot
// be made, each entry is skipped and the next one tries again.
const wchar_t* JoinChildPath(Level& level, const wchar_t* name) {
    if (!level.child) level.child = NewPathBuffer();
    if (!level.child || !JoinWalkPath(level.child.get(), level.path, name)) return nullptr;
    return level.child.get();
}

EntryOutcome HandleEntry(CSpeedup* core, Level& level, const WIN32_FIND_DATAW& entry, HANDLE exitEvent) {
    if (IsDotEntry(entry.cFileName)) return EntryOutcome::kNext;
    const wchar_t* child = JoinChildPath(level, entry.cFileName);
    if (child == nullptr) return EntryOutcome::kNext;

    const bool signalled = IsSignalled(exitEvent);
    if (IsDirectory(entry)) {
        // Hidden, system and link directories alike, except a link back onto the walk path.
        if (!signalled && !(IsLink(entry) && LeadsBackOnWalkPath(level, child))) {
            ScanLevel(core, child, exitEvent, &level);
        }
    } else if (!signalled) {
        if (DrawSelectsFile()) {
            core->SubmitFile(child, exitEvent);
        } else if (PauseWasCut(exitEvent)) {
            return EntryOutcome::kEndNow;
        }
    }
    return signalled ? EntryOutcome::kSignalled : EntryOutcome::kNext;
}

UniqueFind FindFirstExact(const wchar_t* pattern, WIN32_FIND_DATAW* entry) {
    const ExactPath exact(pattern);
    return UniqueFind(FindFirstFileW(exact.get(), entry));
}

void WalkEntries(Level& level, CSpeedup* core, HANDLE exitEvent) {
    level.pattern = NewPathBuffer();
    if (!level.pattern || !JoinWalkPath(level.pattern.get(), level.path, L"*.*")) return;

    WIN32_FIND_DATAW entry;
    level.search = FindFirstExact(level.pattern.get(), &entry);
    if (!level.search) return;
    for (;;) {
        const EntryOutcome outcome = HandleEntry(core, level, entry, exitEvent);
        if (outcome == EntryOutcome::kEndNow) return;
        const BOOL more = FindNextFileW(level.search.get(), &entry);
        if (outcome == EntryOutcome::kSignalled || !more) return;
    }
}

void ScanLevel(CSpeedup* core, const wchar_t* path, HANDLE exitEvent, Level* parent) {
    // Re-seeded per directory: directories entered within one tick draw alike.
    srand(GetTickCount());
    Level level(path, parent);
    if (exitEvent != nullptr && core->m_pChecker != nullptr) WalkEntries(level, core, exitEvent);
    // End step, however the level ended: flush what it submitted, then let go
    // of the buffers and the search.
    core->FlushChecker();
    level.child.reset();
    level.pattern.reset();
    level.search.reset();
}
}  // namespace

bool JoinWalkPath(wchar_t* out, const wchar_t* directory, const wchar_t* tail) {
    if (CopyBounded(out, kWalkPathCapacity, directory) != S_OK) return false;
    if (!EndsInBackslash(directory) && AppendBounded(out, kWalkPathCapacity, L"\\") != S_OK) return false;
    return AppendBounded(out, kWalkPathCapacity, tail) == S_OK;
}

int ScanDirectory(CSpeedup* core, const wchar_t* path, HANDLE exitEvent) {
    ScanLevel(core, path, exitEvent, nullptr);
    return 1;
}
