#include "record_report.h"

#include <string.h>

#include "console_text.h"
#include "content_digest.h"
#include "record_inspection.h"

namespace {

RecordReport Found(RecordFinding finding, const std::wstring& path, const std::wstring& text) {
    RecordReport report;
    report.finding = finding;
    // The line must end in a newline: audit's ClearStale cuts off the last character to append its
    // own ending.
    report.line = path + L": " + text + L"\n";
    return report;
}

RecordReport Failed(RecordFinding finding, const std::wstring& reason) {
    RecordReport report;
    report.finding = finding;
    report.failure = reason;
    return report;
}

}  // namespace

RecordReport ReportRecord(const wchar_t* path, bool verify) {
    const Inspection found = InspectRecord(path);
    switch (found.state) {
        // A file that opens but whose path leaves no room for the stream's
        // name never carries a record: that is a finding, not a failure.
        case kPathTooLong:
            return found.fileOpens ? Found(kFoundOutOfReach, path, L"no record possible (" + found.reason + L")")
                                   : Failed(kFoundOutOfReach, found.reason);
        case kNotInspected: return Failed(kFoundFailure, found.reason);
        case kNoStream: return Found(kFoundNoStream, path, L"no record");
        case kShortStream: return Found(kFoundShortStream, path, ShortStreamText(found.streamSize));
        case kInvalidRecord: return Found(kFoundInvalid, path, L"invalid record (" + CheckText(found) + L")");
        case kValidRecord: break;
    }
    const std::wstring stored = L"record " + HexDigest(found.record.digest);
    if (!verify) return Found(kFoundRecord, path, stored);
    unsigned char content[16];
    std::wstring reason;
    if (!ContentDigest(path, content, &reason)) return Failed(kFoundFailure, reason);
    if (memcmp(content, found.record.digest, 16) == 0) return Found(kFoundCurrent, path, stored + L", current");
    return Found(kFoundStale, path, stored + L", stale: content " + HexDigest(content));
}
