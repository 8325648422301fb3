// The module's MD5 against OpenSSL's on random inputs of every length around
// the padding boundaries (55/56/64 bytes and their multiples) and around the
// 4096-byte read block, fed both whole and in random pieces.
#include <openssl/evp.h>
#include <stdio.h>
#include <string.h>

#include <random>
#include <vector>

#include "core/digest/md5.h"

namespace {

// EVP_Digest does the whole hash in one call and writes MD5's 16 bytes, which is the size callers
// must provide.
void OpenSslMd5(const uint8_t* data, size_t size, uint8_t digest[16]) {
    unsigned int length = 0;
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
}

std::vector<size_t> Lengths() {
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
    // Runs from 3956 to 4236, more than two 64-byte blocks on either side of 4096.
    for (size_t n = 4096 - 140; n <= 4096 + 140; ++n) lengths.push_back(n);
    for (size_t n : {8191u, 8192u, 8193u, 65536u, 1000003u}) lengths.push_back(n);
    return lengths;
}

}  // namespace

int main() {
    // The fixed seed repeats the same inputs with the same standard library, so a reported length
    // and round can be reproduced.
    std::mt19937 random(20261222);
    int compared = 0;
    for (size_t length : Lengths()) {
        for (int round = 0; round < 8; ++round) {
            // The spare byte leaves room for the message to start one byte later in odd rounds.
            std::vector<uint8_t> data(length + 1);
            for (auto& b : data) b = static_cast<uint8_t>(random());
            const uint8_t* message = data.data() + (round & 1);  // odd addresses too

            uint8_t expected[16], whole[16], pieces[16];
            OpenSslMd5(message, length, expected);
            Md5Digest(message, length, whole);

            Md5Context context;
            Md5Init(&context);
            for (size_t done = 0; done < length;) {
                // Pieces range from empty to just over two blocks. A draw of 0 makes an empty
                // update and leaves done unchanged, so the loop draws again; the clamp below keeps
                // the last piece inside the message.
                size_t n = std::uniform_int_distribution<size_t>(0, 130)(random);
                if (n > length - done) n = length - done;
                Md5Update(&context, message + done, n);
                done += n;
            }
            Md5Final(&context, pieces);

            if (memcmp(expected, whole, 16) != 0 || memcmp(expected, pieces, 16) != 0) {
                fprintf(stderr, "FAIL: length %zu round %d differs from OpenSSL\n", length, round);
                return 1;
            }
            ++compared;
        }
    }
    printf("ok: %d random inputs agree with OpenSSL\n", compared);
    return 0;
}
