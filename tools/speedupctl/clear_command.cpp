#include "commands.h"
#include "console_text.h"
#include "core/fingerprint_record.h"
#include "record_inspection.h"

// As the module does on a withdrawing verdict: only a valid record goes; an
// invalid one is left for whoever wrote it. The deletion is the module's own
// and needs what deleting the stream needs.
int ClearCommand(int count, wchar_t** files) {
    int code = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring path = files[i];
        const Inspection found = InspectRecord(files[i]);
        switch (found.state) {
            case kPathTooLong:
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
                PrintOut(path + L": invalid record (" + CheckText(found) + L") left in place\n");
                break;
            case kValidRecord:
                if (DeleteFingerprint(files[i])) {
                    PrintOut(path + L": record deleted\n");
                } else {
                    ReportFailure(files[i], L"cannot delete the stream: " + ErrorText(GetLastError()));
                    code = 1;
                }
                break;
        }
    }
    return code;
}
