#include "core/verdict/found_record.h"

#include <string.h>

#include "core/digest/awaiting_digests.h"
#include "core/record/fingerprint_record.h"
#include "core/verdict/record_path.h"

FoundRecord FindValidRecord(const RecordPath& recordPath) {
    FoundRecord found = {};
    if (recordPath.get() == nullptr) return found;
    speedup::CStreamHelper stream(recordPath.get(), 0);
    if (!stream.IsOpened()) return found;
    FingerprintRecord record;
    found.valid = stream.ReadRecord(&record) && VerifyFingerprint(&record);
    if (found.valid) memcpy(found.digest, record.digest, 16);
    return found;
}

void ForgetUnlessFromRecord(const wchar_t* path, const BYTE* digest16, const FoundRecord& found) {
    if (found.valid && memcmp(found.digest, digest16, 16) == 0) return;
    ForgetAwaitingDigestOf(path, digest16);
}
