#include <doctest/doctest.h>

#include <string.h>

#include <string>

#include "core/record/qor_checksum.h"

TEST_CASE("qorCRCFromBuffer is CRC-32 with the standard check value") {
    CHECK(qorCRCFromBuffer(0, "123456789", 9) == 0xCBF43926u);
    CHECK(qorCRCFromBuffer(0, "", 0) == 0u);
    // With no bytes to add, the earlier value must come back unchanged; chaining with an empty
    // piece relies on it.
    CHECK(qorCRCFromBuffer(0x12345678u, "", 0) == 0x12345678u);
    CHECK(qorCRCFromBuffer(0, "a", 1) == 0xE8B7BE43u);
    CHECK(qorCRCFromBuffer(0, "The quick brown fox jumps over the lazy dog", 43) == 0x414FA339u);
}

TEST_CASE("qorCRCFromBuffer chains: two calls give one call's value at every split") {
    std::string data;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) data += static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
    for (size_t total : {0u, 1u, 7u, 8u, 9u, 20u, 63u, 300u}) {
        const DWORD whole = qorCRCFromBuffer(0, data.data(), static_cast<DWORD>(total));
        // Both ends are included, so each piece is empty once: a total of 20 is tried at 21
        // splits.
        for (size_t split = 0; split <= total; ++split) {
            CAPTURE(total);
            CAPTURE(split);
            const DWORD first = qorCRCFromBuffer(0, data.data(), static_cast<DWORD>(split));
            REQUIRE(qorCRCFromBuffer(first, data.data() + split, static_cast<DWORD>(total - split)) == whole);
        }
    }
}

TEST_CASE("qorCRCFromBuffer reads only the bytes it is given, at any alignment") {
    char buffer[64];
    memset(buffer, 'x', sizeof buffer);
    memcpy(buffer + 3, "123456789", 9);
    CHECK(qorCRCFromBuffer(0, buffer + 3, 9) == 0xCBF43926u);
}
