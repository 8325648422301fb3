#pragma once
// The fingerprint record's layout constants and its check, apart from the
// stream code: no system calls, so the check also builds natively (the fuzz
// target does).
#include <stdint.h>

extern const char kFingerprintMagic[4];  // "QOR."
extern const char kFingerprintTag[4];    // "ZAL."
constexpr uint32_t kFingerprintVersion = 1;

// The 4 bytes that follow the digest in the checksum and are never stored; a
// record sealed with any other value does not verify.
extern const uint8_t kFingerprintSeal[4];

// Which test a record fails first, in the order VerifyFingerprint applies them.
enum FingerprintCheck {
    kRecordValid = 0,
    kRecordBadMagic,
    kRecordBadTag,
    kRecordBadVersion,
    kRecordBadChecksum,
};
FingerprintCheck CheckFingerprint(const void* record32);

// 1 when the 32 bytes are a valid record.
int VerifyFingerprint(const void* record32);
