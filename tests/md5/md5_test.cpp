/*
 * Checks the MD5 code against known digests and against itself, where a message fed in parts must
 * give the same digest as the whole. Streaming cases follow one order on a context: Md5Init, then
 * the updates, then Md5Final.
 */
#include <doctest/doctest.h>

#include <string.h>

#include <string>

#include "core/digest/md5.h"
#include "digest_text.h"

using testing_support::DigestHex;
using testing_support::Md5Hex;

namespace {

// A linear congruential generator with a fixed seed, so a failure repeats with the same bytes.
// Unsigned arithmetic wraps harmlessly, and the shift skips the low bits, which vary least.
std::string Pattern(size_t size) {
    std::string bytes(size, '\0');
    unsigned seed = 12345;
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    return bytes;
}

}  // namespace

TEST_CASE("the messages of RFC 1321's test suite give its digests") {
    struct Case {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.message);
        CHECK(Md5Hex(c.message) == c.digest);
    }
}

TEST_CASE("55, 56 and 64 bytes of 'a', the padding's boundaries, give their known digests") {
    // Padding needs one marker byte and eight length bytes: 55 + 9 fills a 64-byte block exactly,
    // 56 spills into a second, and 64 leaves the padding a block of its own.
    CHECK(Md5Hex(std::string(55, 'a')) == "ef1772b6dff9a122358552954ad0df65");
    CHECK(Md5Hex(std::string(56, 'a')) == "3b0c8ac703f828b04c6c197006d17218");
    CHECK(Md5Hex(std::string(64, 'a')) == "014842d480b571495a4a0363793f7367");
}

TEST_CASE("a million 'a' fed in uneven pieces give the known digest") {
    // 997 is no multiple of 64, so pieces end at shifting places within a block. After 1003 full
    // pieces, 9 bytes remain for the last.
    const std::string piece(997, 'a');
    Md5Context context;
    Md5Init(&context);
    size_t left = 1000000;
    while (left > 0) {
        const size_t n = left < piece.size() ? left : piece.size();
        Md5Update(&context, piece.data(), n);
        left -= n;
    }
    uint8_t digest[16];
    Md5Final(&context, digest);
    CHECK(DigestHex(digest) == "7707d6ae4e027c70eea2a935c2296f21");
}

TEST_CASE("any split into two updates gives the one-shot digest, and the context is cleared") {
    const std::string data = Pattern(200);
    for (size_t total : {0u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
        const std::string whole = Md5Hex(data.substr(0, total));
        // Both ends are included, so the first or the second update may be empty.
        for (size_t split = 0; split <= total; ++split) {
            CAPTURE(total);
            CAPTURE(split);
            Md5Context context;
            Md5Init(&context);
            Md5Update(&context, data.data(), split);
            Md5Update(&context, data.data() + split, total - split);
            uint8_t digest[16];
            Md5Final(&context, digest);
            REQUIRE(DigestHex(digest) == whole);
            const Md5Context zero = {};
            REQUIRE(memcmp(&context, &zero, sizeof zero) == 0);
        }
    }
}
