#!/usr/bin/env bash
# bench.sh BUILD_DIR: the benchmarks, one section after another. Each section
# measures its sides in one run and prints their ratio. ./run bench calls this
# with the build done, the Wine prefix made and a wineserver running.
set -euo pipefail
build=$1
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=$build/native
mkdir -p "$native"

section() { printf '\n== %s\n' "$*"; }
# shellcheck source=../cmake/packages.sh
. "$root/cmake/packages.sh"

need=()
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/openssl/md5.h ] || need+=(libssl-dev)
install_packages "${need[@]}"

section "MD5: ours as shipped (32-bit, under Wine) against OpenSSL's MD5() natively, in turns"
g++ -std=c++17 -O2 "$root/bench/native/md5_bench.cpp" -lcrypto -o "$native/md5_bench"
"$native/md5_bench" "$build/wine-exec" "$build/bin/md5_bench.exe"

section "File digest under Wine: GetFileHash against a bare loop and against record reuse, 4 KB to 2 MB, in folders of a few and of 1000 entries"
"$build/wine-exec" "$build/bin/file_hash_bench.exe"

section "Verdicts: records per verdict from a checker 600 submissions late; the awaiting memory's cost at full size"
"$build/wine-exec" "$build/bin/verdict_bench.exe"

section "Directory walk under Wine: the walker against a bare FindFirstFileW/FindNextFileW loop"
# The generated trees stay in the build folder and are reused by later runs.
trees=$build/bench-trees
mkdir -p "$trees"
trees_win=$(winepath -w "$trees" 2>/dev/null)
"$build/wine-exec" "$build/bin/walk_bench.exe" tree "$trees_win" 10
"$build/wine-exec" "$build/bin/walk_bench.exe" tree "$trees_win" 100
"$build/wine-exec" "$build/bin/walk_bench.exe" speed "$trees_win" 100
echo "peak memory of one walk, each in a fresh process, three times each (deltas from just before the walk):"
for groups in 10 100; do
    for side in walker bare; do
        for run in 1 2 3; do
            "$build/wine-exec" "$build/bin/walk_bench.exe" memory "$trees_win" "$groups" "$side"
        done
    done
done

section "Demo walk: the host's CPU time per file walked (demo/demo.sh, about three minutes)"
"$root/bench/walk_demo_cpu.sh" "$build"

# shellcheck source=soak_bench.sh
. "$root/bench/soak_bench.sh"

section "Lifecycle soak, long form: 200 whole lifecycles of speedup.dll in a staged install folder"
with_monitor soak_long 200

section "Stop at random moments of a walk: distribution against its bound"
with_monitor stop_latency 60 1000
