#include "core/record/fingerprint_format.h"

#include <string.h>

#include "core/record/qor_checksum.h"

const char kFingerprintMagic[4] = {'Q', 'O', 'R', '.'};
const char kFingerprintTag[4] = {'Z', 'A', 'L', '.'};
const uint8_t kFingerprintSeal[4] = {0x5A, 0x4C, 0x9E, 0x37};

namespace {

// Record layout: magic, tag, version, digest, checksum; numbers little-endian.
const size_t kTagOffset = 4;
const size_t kVersionOffset = 8;
const size_t kDigestOffset = 12;
const size_t kChecksumOffset = 28;

uint32_t LoadLittleEndian(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

FingerprintCheck CheckFingerprint(const void* record32) {
    const uint8_t* record = static_cast<const uint8_t*>(record32);
    if (memcmp(record, kFingerprintMagic, 4) != 0) return kRecordBadMagic;
    if (memcmp(record + kTagOffset, kFingerprintTag, 4) != 0) return kRecordBadTag;
    if (LoadLittleEndian(record + kVersionOffset) != kFingerprintVersion) return kRecordBadVersion;
    // Two chained calls: the writer's one call over digest and seal gives the same value.
    const uint32_t expected =
        qorCRCFromBuffer(qorCRCFromBuffer(0, record + kDigestOffset, 16), kFingerprintSeal, 4);
    if (LoadLittleEndian(record + kChecksumOffset) != expected) return kRecordBadChecksum;
    return kRecordValid;
}

int VerifyFingerprint(const void* record32) {
    if (record32 == nullptr) return 0;
    return CheckFingerprint(record32) == kRecordValid ? 1 : 0;
}
