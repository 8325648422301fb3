// The module's MD5 as it ships: the object code of src/core/digest/md5.cpp that
// speedup.dll links, 32-bit, run under Wine (CPU-bound code runs at native
// speed there). Prints its figures for bench/native/md5_bench, which runs this
// program in turns with its own measurement of OpenSSL's MD5().
#include <stdio.h>

#include "core/digest/md5.h"
#include "md5_timing.h"

namespace {

void Ours(const uint8_t* data, size_t length, uint8_t digest[16]) { Md5Digest(data, length, digest); }

}  // namespace

int main() {
    md5_timing::PrintFigures(stdout, md5_timing::Measure(Ours));
    return 0;
}
