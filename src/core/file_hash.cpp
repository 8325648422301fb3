#include "core/file_hash.h"

#include <memory>
#include <new>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/digested_content.h"
#include "core/fingerprint_record.h"
#include "core/md5.h"
#include "schedule/speedup_policy.h"

namespace {

const DWORD kBlockSize = 4096;
const DWORD kMaxFileSize = 2097152;

int Fail(int* error, int code) {
    *error = code;
    return 0;
}

}  // namespace

int GetFileHash(HANDLE exitEvent, BYTE* digest16, const wchar_t* path, int* error, ContentStamp* stamp) {
    *error = kHashOk;
    if (stamp != nullptr) stamp->taken = false;
    if (path == nullptr || exitEvent == nullptr) return Fail(error, kHashBadArgument);
    if (ReadFingerprint(path, digest16)) return 1;

    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) return Fail(error, kHashNoBuffer);

    UniqueFile file(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file) return Fail(error, kHashOpenFailed);

    // A failed GetFileSize gives INVALID_FILE_SIZE, which is above the limit too.
    DWORD high = 0;
    const DWORD low = GetFileSize(file.get(), &high);
    if (high != 0 || low > kMaxFileSize) return Fail(error, kHashTooLarge);
    if (SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return Fail(error, kHashSeekFailed);
    }
    // The open shares reading only, so the content stays as stamped while it is read.
    if (stamp != nullptr) TakeContentStamp(file.get(), stamp);

    Md5Context context;
    Md5Init(&context);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), block.get(), kBlockSize, &read, nullptr)) {
            // The blocks before a failed read do not give the file's digest.
            return Fail(error, kHashReadFailed);
        }
        if (read == 0) break;
        if (WaitForSingleObject(exitEvent, CSpeedupPolicy::Instance()->m_dwIoIdle) == WAIT_OBJECT_0) {
            return Fail(error, kHashStopped);
        }
        Md5Update(&context, block.get(), read);
    }
    Md5Final(&context, digest16);
    return 1;
}
