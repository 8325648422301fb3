#include "schedule/tree_walk.h"

#include <wchar.h>

#include <memory>
#include <new>

#include "common/bounded_string.h"
#include "common/directory_identity.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"

namespace {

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
bool IsDirectory(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool IsLink(const WIN32_FIND_DATAW& entry) { return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// What one level holds until its end, and the way back to the root.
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

const Level* LevelWithId(Level& level, const DirectoryId& target) {
    for (Level* on = &level; on != nullptr; on = on->parent) {
        const DirectoryId* id = IdOf(*on);
        if (id != nullptr && *id == target) return on;
    }
    return nullptr;
}

// The targets of the links entered in one walk. Only links are kept, so
// ordinary directories cost nothing here; the walk lets go of it at its end.
class LinkTargets {
public:
    LinkTargets() = default;
    LinkTargets(const LinkTargets&) = delete;
    LinkTargets& operator=(const LinkTargets&) = delete;
    ~LinkTargets() { delete[] ids_; }

    bool Contains(const DirectoryId& id) const {
        for (size_t i = 0; i < count_; ++i) {
            if (ids_[i] == id) return true;
        }
        return false;
    }
    bool Add(const DirectoryId& id) {
        if (count_ == capacity_ && !Grow()) return false;
        ids_[count_++] = id;
        return true;
    }

private:
    bool Grow() {
        const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
        DirectoryId* ids = new (std::nothrow) DirectoryId[capacity];
        if (ids == nullptr) return false;
        for (size_t i = 0; i < count_; ++i) ids[i] = ids_[i];
        delete[] ids_;
        ids_ = ids;
        capacity_ = capacity;
        return true;
    }

    DirectoryId* ids_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

class TreeWalk {
public:
    explicit TreeWalk(TreeWalkUser* user) : user_(user) {}
    void WalkLevel(const wchar_t* path, Level* parent);

private:
    enum class EntryOutcome { kNext, kStopped, kEndNow };
    void WalkEntries(Level& level);
    EntryOutcome HandleEntry(Level& level, const WIN32_FIND_DATAW& entry);
    bool EntersLink(Level& level, const wchar_t* link);

    TreeWalkUser* user_;
    LinkTargets entered_;
};

// The entry's path in the level's child buffer, or nullptr when it does not
// fit. The buffer is made by the first entry that needs it; while it cannot
// be made, each entry is skipped and the next one tries again.
const wchar_t* JoinChildPath(Level& level, const wchar_t* name) {
    if (!level.child) level.child = NewPathBuffer();
    if (!level.child || !JoinWalkPath(level.child.get(), level.path, name)) return nullptr;
    return level.child.get();
}

// A link back onto the walk path would repeat it without end; links that fan
// out (each directory holding two links to the next) would walk the last one
// once per path, 2^n times: each link target is entered the first time a link
// leads to it in this walk only. A link that cannot be identified, or
// not remembered, could be either, and is not entered.
bool TreeWalk::EntersLink(Level& level, const wchar_t* link) {
    DirectoryId target;
    if (!ReadDirectoryId(link, &target)) {
        user_->OnLinkNotEntered(link, LinkCut::kUnidentified, nullptr);
        return false;
    }
    const Level* onPath = LevelWithId(level, target);
    if (onPath != nullptr) {
        user_->OnLinkNotEntered(link, LinkCut::kBackOnWalkPath, onPath->path);
        return false;
    }
    if (entered_.Contains(target)) {
        user_->OnLinkNotEntered(link, LinkCut::kEnteredBefore, nullptr);
        return false;
    }
    if (!entered_.Add(target)) {
        user_->OnLinkNotEntered(link, LinkCut::kUnidentified, nullptr);
        return false;
    }
    return true;
}

TreeWalk::EntryOutcome TreeWalk::HandleEntry(Level& level, const WIN32_FIND_DATAW& entry) {
    if (IsDotEntry(entry.cFileName)) return EntryOutcome::kNext;
    const wchar_t* child = JoinChildPath(level, entry.cFileName);
    if (child == nullptr) return EntryOutcome::kNext;

    const bool stopped = user_->StopRequested();
    if (IsDirectory(entry)) {
        // Hidden, system and link directories alike, except where the link rule says no.
        if (!stopped && (!IsLink(entry) || EntersLink(level, child))) WalkLevel(child, &level);
    } else if (!stopped && !user_->OnFile(child, entry)) {
        return EntryOutcome::kEndNow;
    }
    return stopped ? EntryOutcome::kStopped : EntryOutcome::kNext;
}

void TreeWalk::WalkEntries(Level& level) {
    level.pattern = NewPathBuffer();
    if (!level.pattern || !JoinWalkPath(level.pattern.get(), level.path, L"*.*")) return;

    WIN32_FIND_DATAW entry;
    level.search.reset(FindFirstFileW(ExactPath(level.pattern.get()).get(), &entry));
    if (!level.search) {
        const DWORD error = GetLastError();
        return user_->OnListingFailed(level.path, error, false);
    }
    for (;;) {
        const EntryOutcome outcome = HandleEntry(level, entry);
        if (outcome == EntryOutcome::kEndNow) return;
        const BOOL more = FindNextFileW(level.search.get(), &entry);
        if (!more) {
            const DWORD error = GetLastError();
            if (error != ERROR_NO_MORE_FILES) user_->OnListingFailed(level.path, error, true);
        }
        if (outcome == EntryOutcome::kStopped || !more) return;
    }
}

void TreeWalk::WalkLevel(const wchar_t* path, Level* parent) {
    Level level(path, parent);
    if (user_->BeginLevel(path)) WalkEntries(level);
    // The end, however the level ended: the user's end step, then the
    // buffers and the search are let go.
    user_->EndLevel(path);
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

void WalkTree(const wchar_t* root, TreeWalkUser* user) {
    TreeWalk walk(user);
    walk.WalkLevel(root, nullptr);
}
