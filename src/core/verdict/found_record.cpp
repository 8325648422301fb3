#include "core/verdict/found_record.h"

#include <string.h>

#include "core/digest/awaiting_digests.h"
#include "core/record/fingerprint_record.h"
#include "core/verdict/record_path.h"

FoundRecord FindValidRecord(const RecordPath& recordPath) {
    FoundRecord found = {};
    found.valid = recordPath.get() != nullptr && ReadFingerprint(recordPath.get(), found.digest);
    return found;
}

void ForgetUnlessFromRecord(const wchar_t* path, const BYTE* digest16, const FoundRecord& found) {
    if (found.valid && memcmp(found.digest, digest16, 16) == 0) return;
    ForgetAwaitingDigestOf(path, digest16);
}
