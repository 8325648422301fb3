#include <wchar.h>

#include <string>
#include <vector>

#include "commands.h"
#include "common/directory_identity.h"
#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "console_text.h"
#include "record_inspection.h"
#include "record_report.h"
#include "schedule/directory_walker.h"

namespace {

struct AuditCounts {
    unsigned files = 0;
    unsigned current = 0;
    unsigned stale = 0;
    unsigned invalid = 0;
    unsigned shortStreams = 0;
    unsigned unreadable = 0;
    unsigned tooLong = 0;  // files whose stream name does not fit MAX_PATH
    unsigned cleared = 0;  // stale records deleted (--clear-stale)
};

// The walker's own join: what does not fit its buffers, it neither lists nor
// hands on, and nor does the audit. Empty when it does not fit.
std::wstring WalkPath(const std::wstring& directory, const wchar_t* tail) {
    wchar_t joined[kWalkPathCapacity];
    return JoinWalkPath(joined, directory.c_str(), tail) ? std::wstring(joined) : std::wstring();
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// Under Wine the stream "file:QOR" is a sibling file of that name; a name
// with a colon is never a file of its own on a Windows volume.
bool IsStreamSibling(const wchar_t* name) { return wcschr(name, L':') != nullptr; }

// Walks trees depth-first, entries in the order the listing gives them, as
// the module's walker does, but looks at every file without sampling or
// pauses, and does not enter a directory that is already on the walk's path.
class TreeAudit {
public:
    explicit TreeAudit(bool clearStale) : clearStale_(clearStale) {}
    void AuditRoot(const wchar_t* root);
    void PrintSummary() const;
    // What the tree is left with: a stale record cleared counts no more.
    int ExitCode() const {
        return counts_.stale - counts_.cleared + counts_.invalid + counts_.unreadable > 0 ? 1 : 0;
    }

private:
    struct Ancestor {
        std::wstring path;
        DirectoryId id;
    };

    void EnterDirectory(const std::wstring& path);
    void WalkDirectory(const std::wstring& path);
    void HandleEntry(const std::wstring& directory, const WIN32_FIND_DATAW& entry);
    void AuditFile(const std::wstring& path);
    std::wstring ClearStale(const std::wstring& path, const std::wstring& line);
    void Unreadable(const std::wstring& path, const std::wstring& reason);
    const Ancestor* AncestorWithId(const DirectoryId& id) const;

    std::vector<Ancestor> walkPath_;  // the directories being walked, root first
    AuditCounts counts_;
    bool clearStale_;
};

void TreeAudit::AuditRoot(const wchar_t* root) {
    const DWORD attributes = GetFileAttributesW(ExactPath(root).get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Unreadable(root, ErrorText(GetLastError()));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Unreadable(root, L"not a directory");
    if (WalkPath(root, L"*.*").empty()) return Unreadable(root, L"path too long to walk");
    walkPath_.clear();
    EnterDirectory(root);
}

void TreeAudit::EnterDirectory(const std::wstring& path) {
    Ancestor level;
    level.path = path;
    // A directory that cannot be identified is walked all the same: the path
    // limit still ends any loop through it.
    const bool identified = ReadDirectoryId(path.c_str(), &level.id);
    if (identified) {
        const Ancestor* ancestor = AncestorWithId(level.id);
        if (ancestor != nullptr) {
            PrintError(L"speedupctl: " + path + L": leads back to " + ancestor->path + L", not walked again\n");
            return;
        }
        walkPath_.push_back(level);
    }
    WalkDirectory(path);
    if (identified) walkPath_.pop_back();
}

const TreeAudit::Ancestor* TreeAudit::AncestorWithId(const DirectoryId& id) const {
    for (const Ancestor& ancestor : walkPath_) {
        if (ancestor.id == id) return &ancestor;
    }
    return nullptr;
}

void TreeAudit::WalkDirectory(const std::wstring& path) {
    const std::wstring pattern = WalkPath(path, L"*.*");
    if (pattern.empty()) return;  // the walker lists nothing here either
    WIN32_FIND_DATAW entry;
    UniqueFind search(FindFirstFileW(ExactPath(pattern.c_str()).get(), &entry));
    if (!search) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) Unreadable(path, L"cannot list: " + ErrorText(error));
        return;
    }
    do {
        HandleEntry(path, entry);
    } while (FindNextFileW(search.get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) Unreadable(path, L"listing ended early: " + ErrorText(error));
}

void TreeAudit::HandleEntry(const std::wstring& directory, const WIN32_FIND_DATAW& entry) {
    if (IsDotEntry(entry.cFileName)) return;
    const std::wstring child = WalkPath(directory, entry.cFileName);
    if (child.empty()) return;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        EnterDirectory(child);
    } else if (!IsStreamSibling(entry.cFileName)) {
        AuditFile(child);
    }
}

void TreeAudit::AuditFile(const std::wstring& path) {
    ++counts_.files;
    const RecordReport report = ReportRecord(path.c_str(), true);
    switch (report.finding) {
        case kFoundNoStream: return;
        case kFoundOutOfReach: ++counts_.tooLong; return;
        case kFoundFailure: return Unreadable(path, report.failure);
        case kFoundShortStream: ++counts_.shortStreams; break;
        case kFoundCurrent: ++counts_.current; break;
        case kFoundStale:
            ++counts_.stale;
            if (clearStale_) return PrintOut(ClearStale(path, report.line));
            break;
        case kFoundInvalid: ++counts_.invalid; break;
        case kFoundRecord: break;  // not given when verifying
    }
    PrintOut(report.line);
}

// The report's line, with ", record deleted" once the stream is gone.
std::wstring TreeAudit::ClearStale(const std::wstring& path, const std::wstring& line) {
    if (!DeleteRecord(path.c_str())) return line;
    ++counts_.cleared;
    return line.substr(0, line.size() - 1) + L", record deleted\n";
}

void TreeAudit::Unreadable(const std::wstring& path, const std::wstring& reason) {
    ++counts_.unreadable;
    ReportFailure(path.c_str(), reason);
}

void TreeAudit::PrintSummary() const {
    const AuditCounts& c = counts_;
    PrintOut(L"audit: " + std::to_wstring(c.files) + L" files, " + std::to_wstring(c.current) + L" current, " +
             std::to_wstring(c.stale) + L" stale, " + std::to_wstring(c.invalid) + L" invalid, " +
             std::to_wstring(c.shortStreams) + L" short, " + std::to_wstring(c.unreadable) + L" unreadable, " +
             std::to_wstring(c.tooLong) + L" too long" +
             (clearStale_ ? L", " + std::to_wstring(c.cleared) + L" cleared" : std::wstring()) + L"\n");
}

}  // namespace

int AuditCommand(int count, wchar_t** roots, bool clearStale) {
    TreeAudit audit(clearStale);
    for (int i = 0; i < count; ++i) audit.AuditRoot(roots[i]);
    audit.PrintSummary();
    return audit.ExitCode();
}
