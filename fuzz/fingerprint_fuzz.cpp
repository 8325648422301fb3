// Fuzz target: a fingerprint stream of arbitrary content read and verified as
// the stream code does (fewer than 32 bytes hold no record; of a longer
// stream the first 32 bytes are the record), checked against an independent
// reading of the format.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/record/fingerprint_format.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

// CRC-32 of zlib, bit by bit: reflected, polynomial 0xEDB88320, 0 starts.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

uint32_t LittleEndian(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void StoreLittleEndian(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t SealedChecksum(const uint8_t* digest16) {
    uint8_t sealed[20];
    memcpy(sealed, digest16, 16);
    memcpy(sealed + 16, kFingerprintSeal, 4);
    return BitwiseCrc(sealed, sizeof sealed);
}

// The first test a record fails, read straight from the byte layout.
FingerprintCheck Expected(const uint8_t* r) {
    if (memcmp(r, "QOR.", 4) != 0) return kRecordBadMagic;
    if (memcmp(r + 4, "ZAL.", 4) != 0) return kRecordBadTag;
    if (LittleEndian(r + 8) != 1) return kRecordBadVersion;
    if (LittleEndian(r + 28) != SealedChecksum(r + 12)) return kRecordBadChecksum;
    return kRecordValid;
}

// Verifies 32 bytes from an exactly-sized heap copy: a read past the record is reported.
FingerprintCheck Check(const uint8_t* bytes32, int* verified) {
    uint8_t* record = static_cast<uint8_t*>(malloc(32));
    memcpy(record, bytes32, 32);
    const FingerprintCheck check = CheckFingerprint(record);
    *verified = VerifyFingerprint(record);
    Require(memcmp(record, bytes32, 32) == 0, "verification leaves the record as it was");
    free(record);
    return check;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 32) return 0;  // no record: the read of 32 bytes comes up short
    const uint8_t* stored = data;  // the first 32 bytes; the rest is ignored

    int verified = 0;
    const FingerprintCheck check = Check(stored, &verified);
    Require(check == Expected(stored), "the first failing test is the one the layout gives");
    Require(verified == (check == kRecordValid ? 1 : 0), "VerifyFingerprint accepts exactly the valid records");

    // The record the writer makes for this digest verifies, and any single bit
    // flipped in it (chosen by the bytes after the record) makes it fail.
    uint8_t written[32];
    memcpy(written, "QOR.ZAL.", 8);
    StoreLittleEndian(written + 8, 1);
    memcpy(written + 12, stored + 12, 16);
    StoreLittleEndian(written + 28, SealedChecksum(stored + 12));
    Require(Check(written, &verified) == kRecordValid && verified == 1, "a written record verifies");
    for (size_t i = 32; i < size && i < 40; ++i) {
        uint8_t flipped[32];
        memcpy(flipped, written, 32);
        flipped[data[i] % 32] ^= static_cast<uint8_t>(1u << (data[i] / 32 % 8));
        Require(Check(flipped, &verified) != kRecordValid && verified == 0, "a flipped bit fails verification");
    }
    return 0;
}
