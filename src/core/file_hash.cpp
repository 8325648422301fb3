#include "core/file_hash.h"

#include <memory>
#include <new>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/content_stamp.h"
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

// The content from its start through a block buffer of kBlockSize bytes.
int DigestWith(HANDLE file, HANDLE exitEvent, BYTE* block, BYTE* digest16, int* error) {
    // A failed GetFileSize gives INVALID_FILE_SIZE, which is above the limit too.
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    if (high != 0 || low > kMaxFileSize) return Fail(error, kHashTooLarge);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return Fail(error, kHashSeekFailed);
    }

    Md5Context context;
    Md5Init(&context);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, block, kBlockSize, &read, nullptr)) {
            // The blocks before a failed read do not give the file's digest.
            return Fail(error, kHashReadFailed);
        }
        if (read == 0) break;
        if (exitEvent != nullptr &&
            WaitForSingleObject(exitEvent, CSpeedupPolicy::Instance()->m_dwIoIdle) == WAIT_OBJECT_0) {
            return Fail(error, kHashStopped);
        }
        Md5Update(&context, block, read);
    }
    Md5Final(&context, digest16);
    return 1;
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
    // The open shares reading only, so the content stays as stamped while it is read.
    if (stamp != nullptr) ReadContentStamp(file.get(), stamp);
    return DigestWith(file.get(), exitEvent, block.get(), digest16, error);
}

int DigestOpenFile(HANDLE file, HANDLE exitEvent, BYTE* digest16, int* error) {
    *error = kHashOk;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) return Fail(error, kHashNoBuffer);
    return DigestWith(file, exitEvent, block.get(), digest16, error);
}
