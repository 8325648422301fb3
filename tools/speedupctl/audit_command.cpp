#include <wchar.h>

#include <string>

#include "commands.h"
#include "common/exact_path.h"
#include "console_text.h"
#include "record_inspection.h"
#include "record_report.h"
#include "schedule/tree_walk.h"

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

// Under Wine the stream "file:QOR" is a sibling file of that name; a name
// with a colon is never a file of its own on a Windows volume.
bool IsStreamSibling(const wchar_t* name) { return wcschr(name, L':') != nullptr; }

// The module's own tree walk, so the audit meets exactly the files the
// walker can hand on; it looks at every one of them, without sampling or pauses.
class TreeAudit : public TreeWalkUser {
public:
    explicit TreeAudit(bool clearStale) : clearStale_(clearStale) {}
    void AuditRoot(const wchar_t* root);
    void PrintSummary() const;
    // What the tree is left with: a stale record cleared counts no more.
    int ExitCode() const {
        return counts_.stale - counts_.cleared + counts_.invalid + counts_.unreadable > 0 ? 1 : 0;
    }

    bool BeginLevel(const wchar_t*) override { return true; }
    void EndLevel(const wchar_t*) override {}
    bool StopRequested() override { return false; }
    bool OnFile(const wchar_t* path, const WIN32_FIND_DATAW& entry) override;
    void OnListingFailed(const wchar_t* path, DWORD error, bool afterEntries) override;
    void OnLinkNotEntered(const wchar_t* path, LinkCut why, const wchar_t* onPath) override;

private:
    void AuditFile(const std::wstring& path);
    std::wstring ClearStale(const std::wstring& path, const std::wstring& line);
    void Unreadable(const std::wstring& path, const std::wstring& reason);

    AuditCounts counts_;
    bool clearStale_;
};

void TreeAudit::AuditRoot(const wchar_t* root) {
    const DWORD attributes = GetFileAttributesW(ExactPath(root).get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Unreadable(root, ErrorText(GetLastError()));
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Unreadable(root, L"not a directory");
    if (WalkPath(root, L"*.*").empty()) return Unreadable(root, L"path too long to walk");
    WalkTree(root, this);
}

bool TreeAudit::OnFile(const wchar_t* path, const WIN32_FIND_DATAW& entry) {
    if (!IsStreamSibling(entry.cFileName)) AuditFile(path);
    return true;
}

void TreeAudit::OnListingFailed(const wchar_t* path, DWORD error, bool afterEntries) {
    if (afterEntries) return Unreadable(path, L"listing ended early: " + ErrorText(error));
    if (error != ERROR_FILE_NOT_FOUND) Unreadable(path, L"cannot list: " + ErrorText(error));
}

void TreeAudit::OnLinkNotEntered(const wchar_t* path, LinkCut why, const wchar_t* onPath) {
    switch (why) {
        case LinkCut::kBackOnWalkPath:
            PrintError(L"speedupctl: " + std::wstring(path) + L": leads back to " + onPath + L", not walked again\n");
            return;
        case LinkCut::kEnteredBefore:
            PrintError(L"speedupctl: " + std::wstring(path) + L": a link to a directory walked before, not walked again\n");
            return;
        case LinkCut::kUnidentified:
            // A link whose own path is too long to open is never looked at: say so, not that its target is unreadable.
            if (GetExactFileAttributes(path) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILENAME_EXCED_RANGE) {
                PrintError(L"speedupctl: " + std::wstring(path) +
                           L": a link whose path is too long (260 characters or more), not walked\n");
                return;
            }
            PrintError(L"speedupctl: " + std::wstring(path) + L": a link whose target cannot be read, not walked\n");
            return;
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
