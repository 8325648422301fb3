#include "content_digest.h"

#include <memory>
#include <new>

#include "common/exact_path.h"
#include "common/unique_handles.h"
#include "core/digest/md5.h"
#include "record_inspection.h"

namespace {
const DWORD kBlockSize = 64 * 1024;

// A pipe whose writer has closed ends with ERROR_BROKEN_PIPE, not with a read of 0 bytes.
bool IsEndOfInput(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF; }
}  // namespace

bool StreamDigest(HANDLE input, unsigned char digest16[16], std::wstring* reason) {
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) {
        *reason = L"out of memory";
        return false;
    }
    Md5Context context;
    Md5Init(&context);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(input, block.get(), kBlockSize, &read, nullptr)) {
            const DWORD error = GetLastError();
            if (IsEndOfInput(error)) break;
            *reason = L"read failed: " + ErrorText(error);
            return false;
        }
        if (read == 0) break;
        Md5Update(&context, block.get(), read);
    }
    Md5Final(&context, digest16);
    return true;
}

bool ContentDigest(const wchar_t* path, unsigned char digest16[16], std::wstring* reason) {
    // Tested first because opening a directory without FILE_FLAG_BACKUP_SEMANTICS fails as access
    // denied, which would hide the real cause. When the attributes cannot be read, the open below
    // is left to give the reason.
    const DWORD attributes = GetExactFileAttributes(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *reason = L"is a directory";
        return false;
    }
    // Others may go on reading and writing: the tool only looks.
    UniqueFile file(CreateExactFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN));
    if (!file) {
        *reason = L"cannot open: " + ErrorText(GetLastError());
        return false;
    }
    return StreamDigest(file.get(), digest16, reason);
}
