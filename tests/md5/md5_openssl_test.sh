#!/usr/bin/env bash
# Builds the module's MD5 natively with the host's g++ under AddressSanitizer
# and UBSan, and compares it with OpenSSL's on random inputs.
set -euo pipefail
src=$1
out=$2
mkdir -p "$out"
g++ -std=c++17 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -Wall -Wextra -Werror \
    -I"$src/src" "$src/src/core/digest/md5.cpp" "$src/tests/md5/md5_vs_openssl.cpp" -lcrypto -o "$out/md5_vs_openssl"
"$out/md5_vs_openssl"
