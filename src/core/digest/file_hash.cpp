#include "core/digest/file_hash.h"

#include <memory>
#include <new>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/digest/block_pacing.h"
#include "core/digest/content_stamp.h"
#include "core/digest/md5.h"
#include "core/record/fingerprint_record.h"

namespace {

const DWORD kBlockSize = 4096;
const DWORD kMaxFileSize = 2097152;

int Fail(int* error, int code) {
    *error = code;
    return 0;
}

// The size of the open file, within the limit; a failed GetFileSize gives
// INVALID_FILE_SIZE, which is above the limit too.
bool SizeWithinLimit(HANDLE file, DWORD* size) {
    DWORD high = 0;
    *size = GetFileSize(file, &high);
    return high == 0 && *size <= kMaxFileSize;
}

// The content from its start through a block buffer of kBlockSize bytes.
int DigestWith(HANDLE file, BlockPacing& pacing, BYTE* block, BYTE* digest16, int* error) {
    DWORD size = 0;
    if (!SizeWithinLimit(file, &size)) return Fail(error, kHashTooLarge);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) {
        return Fail(error, kHashSeekFailed);
    }

    Md5Context context;
    Md5Init(&context);
    // Read no more than the size that passed the limit, however the file grows meanwhile.
    for (DWORD left = size; left > 0;) {
        DWORD read = 0;
        if (!ReadFile(file, block, left < kBlockSize ? left : kBlockSize, &read, nullptr)) {
            // The blocks before a failed read do not give the file's digest.
            return Fail(error, kHashReadFailed);
        }
        if (read == 0) return Fail(error, kHashTooLarge);  // cut short since it was checked
        if (!pacing.NextBlock()) return Fail(error, kHashStopped);
        Md5Update(&context, block, read);
        left -= read;
    }
    DWORD sizeNow = 0;
    if (!SizeWithinLimit(file, &sizeNow) || sizeNow != size) return Fail(error, kHashTooLarge);
    Md5Final(&context, digest16);
    return 1;
}

}  // namespace

int GetFileHash(HANDLE exitEvent, BYTE* digest16, const wchar_t* path, int* error, const volatile DWORD* pauseMs,
                ContentStamp* stamp) {
    *error = kHashOk;
    if (stamp != nullptr) stamp->taken = false;
    if (path == nullptr || exitEvent == nullptr || pauseMs == nullptr) return Fail(error, kHashBadArgument);
    if (ReadFingerprint(path, digest16)) return 1;

    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) return Fail(error, kHashNoBuffer);

    UniqueFile file(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!file) return Fail(error, kHashOpenFailed);
    // The open shares reading only, so the content stays as stamped while it is read.
    if (stamp != nullptr) ReadContentStamp(file.get(), stamp);
    ExitEventPacing pacing(exitEvent, pauseMs);
    return DigestWith(file.get(), pacing, block.get(), digest16, error);
}

int DigestOpenFile(HANDLE file, BlockPacing& pacing, BYTE* digest16, int* error) {
    *error = kHashOk;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) return Fail(error, kHashNoBuffer);
    return DigestWith(file, pacing, block.get(), digest16, error);
}
