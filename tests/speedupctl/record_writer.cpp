// Test helper: record_writer PATH HEX32 writes a fingerprint record with the
// module's own writer. Exit code 0 when written.
#include <windows.h>
#include <wchar.h>

#include "core/record/fingerprint_record.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || wcslen(argv[2]) != 32) return 2;
    BYTE digest[16];
    for (int i = 0; i < 16; ++i) {
        unsigned value = 0;
        if (swscanf(argv[2] + 2 * i, L"%2x", &value) != 1) return 2;
        digest[i] = static_cast<BYTE>(value);
    }
    return WriteFingerprint(argv[1], digest) ? 0 : 1;
}
