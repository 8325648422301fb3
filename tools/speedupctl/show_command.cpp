#include <string.h>

#include "commands.h"
#include "console_text.h"
#include "content_digest.h"
#include "record_inspection.h"

int ShowCommand(int count, wchar_t** files, bool verify) {
    int code = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring path = files[i];
        const Inspection found = InspectRecord(files[i]);
        switch (found.state) {
            case kNotInspected:
                ReportFailure(files[i], found.reason);
                code = 1;
                continue;
            case kNoRecord:
                PrintOut(path + L": no record\n");
                continue;
            case kInvalidRecord:
                PrintOut(path + L": invalid record (" + CheckText(found) + L")\n");
                continue;
            case kValidRecord:
                break;
        }
        const std::wstring stored = HexDigest(found.record.digest);
        if (!verify) {
            PrintOut(path + L": record " + stored + L"\n");
            continue;
        }
        unsigned char content[16];
        std::wstring reason;
        if (!ContentDigest(files[i], content, &reason)) {
            ReportFailure(files[i], reason);
            code = 1;
            continue;
        }
        if (memcmp(content, found.record.digest, 16) == 0) {
            PrintOut(path + L": record " + stored + L", current\n");
        } else {
            PrintOut(path + L": record " + stored + L", stale: content " + HexDigest(content) + L"\n");
        }
    }
    return code;
}
