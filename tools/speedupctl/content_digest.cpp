#include "content_digest.h"

#include <windows.h>

#include <memory>
#include <new>

#include "common/unique_handles.h"
#include "core/md5.h"
#include "record_inspection.h"

namespace {
const DWORD kBlockSize = 64 * 1024;
}

bool ContentDigest(const wchar_t* path, unsigned char digest16[16], std::wstring* reason) {
    // Others may go on reading and writing: the tool only looks.
    UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        *reason = L"cannot open: " + ErrorText(GetLastError());
        return false;
    }
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[kBlockSize]);
    if (!block) {
        *reason = L"out of memory";
        return false;
    }
    Md5Context context;
    Md5Init(&context);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file.get(), block.get(), kBlockSize, &read, nullptr)) {
            *reason = L"read failed: " + ErrorText(GetLastError());
            return false;
        }
        if (read == 0) break;
        Md5Update(&context, block.get(), read);
    }
    Md5Final(&context, digest16);
    return true;
}
