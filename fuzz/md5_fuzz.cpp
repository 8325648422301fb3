// Fuzz target: the module's MD5 against OpenSSL's, the message fed in pieces
// split at arbitrary points.
//
// Input layout: bytes 0-3 seed the piece lengths and the pieces' alignment;
// every later byte is the message.
#include <openssl/evp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/digest/md5.h"

namespace {

void Require(bool condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "invariant broken: %s\n", what);
        abort();
    }
}

void OpenSslMd5(const uint8_t* data, size_t size, uint8_t digest[16]) {
    unsigned int length = 0;
    Require(EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr) == 1 && length == 16, "OpenSSL digests");
}

uint32_t Next(uint32_t* state) {  // xorshift32
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    *state = x;
    return x;
}

// Mostly short pieces around the 64-byte block, now and then long ones, and
// empty updates too.
size_t PieceLength(uint32_t* state) {
    const uint32_t r = Next(state);
    switch (r & 3) {
        case 0: return 0;
        case 1: return (r >> 2) % 8;
        case 2: return (r >> 2) % 130;
        default: return (r >> 2) % 5000;
    }
}

bool AllZero(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t state = (data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24) | 1;
    const uint8_t* message = data + 4;
    const size_t length = size - 4;

    uint8_t expected[16];
    OpenSslMd5(message, length, expected);

    uint8_t whole[16];
    Md5Digest(message, length, whole);
    Require(memcmp(whole, expected, 16) == 0, "one-shot digest equals OpenSSL's");

    Md5Context context;
    Md5Init(&context);
    for (size_t done = 0; done <= length;) {
        size_t n = PieceLength(&state);
        if (n > length - done) n = length - done;
        // Each piece from its own exactly-sized heap copy at an arbitrary
        // alignment: a read past the piece is reported.
        const size_t shift = Next(&state) & 7;
        uint8_t* piece = static_cast<uint8_t*>(malloc(shift + n + (shift + n == 0)));
        if (n > 0) memcpy(piece + shift, message + done, n);
        Md5Update(&context, piece + shift, n);
        free(piece);
        done += n;
        if (done == length) break;
    }
    uint8_t pieces[16];
    Md5Final(&context, pieces);
    Require(memcmp(pieces, expected, 16) == 0, "digest of the pieces equals OpenSSL's");
    Require(AllZero(&context, sizeof context), "the final step clears the context");
    return 0;
}
