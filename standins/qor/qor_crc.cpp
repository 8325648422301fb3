// Stand-in of the product's qor.dll: CRC-32 (IEEE 802.3, reflected, polynomial
// 0xEDB88320) in zlib's convention, where the result of one call is the
// initial value of the next and 0 starts a fresh checksum. Slice-by-8 tables.
#define QOR_BUILDING_LIBRARY
#include "core/record/qor_checksum.h"

namespace {

const DWORD kPolynomial = 0xEDB88320u;

struct CrcTables {
    DWORD t[8][256];
    constexpr CrcTables() : t{} {
        for (DWORD i = 0; i < 256; ++i) {
            DWORD c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
            t[0][i] = c;
        }
        for (DWORD i = 0; i < 256; ++i) {
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        }
    }
};

constexpr CrcTables g_tables;  // built by the compiler, nothing runs at load

}  // namespace

QOR_API DWORD __cdecl qorCRCFromBuffer(DWORD initial, const void* buffer, DWORD length) {
    const BYTE* p = static_cast<const BYTE*>(buffer);
    if (p == nullptr) return initial;
    const DWORD(&t)[8][256] = g_tables.t;
    DWORD crc = ~initial;
    while (length >= 8) {
        const DWORD lo = crc ^ (p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24));
        const DWORD hi = p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<DWORD>(p[7]) << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        length -= 8;
    }
    while (length-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}
