#pragma once
// MD5 message digest (RFC 1321). Plain C++ with no platform dependency, so the
// same file builds for the module and natively for benchmarks and sanitizers.
#include <stddef.h>
#include <stdint.h>

struct Md5Context {
    uint32_t state[4];      // A, B, C, D
    uint64_t byteCount;     // message length so far, in bytes
    uint8_t buffer[64];     // a partial block waiting for more input
};

void Md5Init(Md5Context* context);
void Md5Update(Md5Context* context, const void* data, size_t length);
// Writes the 16 digest bytes in RFC 1321 output order, then clears the context.
void Md5Final(Md5Context* context, uint8_t digest[16]);

// One-shot digest of a buffer.
void Md5Digest(const void* data, size_t length, uint8_t digest[16]);
