#pragma once
// A 16-byte digest as 32 lowercase hex digits, and the MD5 of some bytes so.
#include <stdint.h>

#include <string>

#include "core/digest/md5.h"

namespace testing_support {

inline std::string DigestHex(const uint8_t* digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        text += kDigits[digest[i] >> 4];
        text += kDigits[digest[i] & 15];
    }
    return text;
}

inline std::string Md5Hex(const std::string& bytes) {
    uint8_t digest[16];
    Md5Digest(bytes.data(), bytes.size(), digest);
    return DigestHex(digest);
}

}  // namespace testing_support
