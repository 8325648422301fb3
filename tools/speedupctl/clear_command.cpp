#include "commands.h"
#include "console_text.h"
#include "core/record/fingerprint_record.h"
#include "record_inspection.h"

bool DeleteRecord(const wchar_t* path) {
    if (DeleteFingerprint(path)) return true;
    ReportFailure(path, L"cannot delete the stream: " + ErrorText(GetLastError()));
    return false;
}

// As the module does on a withdrawing verdict: only a valid record goes; an
// invalid one is left for whoever wrote it, unless the operator forces it.
// The deletion is the module's own and needs what deleting the stream needs.
int ClearCommand(int count, wchar_t** files, bool force) {
    int code = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring path = files[i];
        const Inspection found = InspectRecord(files[i]);
        switch (found.state) {
            case kPathTooLong:
                if (found.fileOpens) {
                    PrintOut(path + L": no record possible (" + found.reason + L")\n");
                    break;
                }
                ReportFailure(files[i], found.reason);
                code = 1;
                break;
            case kNotInspected:
                ReportFailure(files[i], found.reason);
                code = 1;
                break;
            case kNoStream:
                PrintOut(path + L": no record\n");
                break;
            case kShortStream:
                PrintOut(path + L": " + ShortStreamText(found.streamSize) + L"\n");
                break;
            case kInvalidRecord:
                if (!force) {
                    PrintOut(path + L": invalid record (" + CheckText(found) + L") left in place\n");
                } else if (DeleteRecord(files[i])) {
                    PrintOut(path + L": invalid record (" + CheckText(found) + L") deleted\n");
                } else {
                    code = 1;
                }
                break;
            case kValidRecord:
                if (DeleteRecord(files[i])) {
                    PrintOut(path + L": record deleted\n");
                } else {
                    code = 1;
                }
                break;
        }
    }
    return code;
}
