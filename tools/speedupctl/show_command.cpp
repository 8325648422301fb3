#include "commands.h"
#include "console_text.h"
#include "record_report.h"

int ShowCommand(int count, wchar_t** files, bool verify) {
    int code = 0;
    for (int i = 0; i < count; ++i) {
        const RecordReport report = ReportRecord(files[i], verify);
        if (!report.failure.empty()) {
            ReportFailure(files[i], report.failure);
            code = 1;
            continue;
        }
        PrintOut(report.line);
        // As "md5sum -c" on a mismatch: a script sees a stale or invalid record in the code.
        if (verify && IsFlagged(report.finding)) code = 1;
    }
    return code;
}
