#!/usr/bin/env bash
# Bounded fuzzing runs of the parsers, built natively with clang's libFuzzer,
# AddressSanitizer and UBSan.
#   fuzz/fuzz.sh [seconds-per-target] [target...]
# Seconds default to $FUZZ_SECONDS, else 60; targets to all in fuzz/targets.
# Every run first replays fuzz/regressions/<target>/ and the seeds in
# fuzz/corpus/<target>/; what the fuzzer learns stays in build/fuzz/corpus/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=${SPEEDUP_BUILD_DIR:-$ROOT/build}/fuzz
SECONDS_EACH=${FUZZ_SECONDS:-60}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    SECONDS_EACH=$1
    shift
fi
CXX=${FUZZ_CXX:-clang++}

say() { printf '== %s\n' "$*"; }
# shellcheck source=../testbed/packages.sh
. "$ROOT/testbed/packages.sh"

# clang, its libFuzzer runtime (libclang-rt-N-dev on Debian) and OpenSSL for
# the MD5 reference.
fuzzer_links() {
    local probe
    probe=$(mktemp -d)
    printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
        >"$probe/probe.cpp"
    local rc=0
    "$CXX" -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1 || rc=1
    rm -rf "$probe"
    return $rc
}

install_missing() {
    local need=()
    command -v "$CXX" >/dev/null || need+=(clang)
    [ -f /usr/include/openssl/md5.h ] || need+=(libssl-dev)
    install_packages "${need[@]}"
    if ! fuzzer_links; then
        local major
        major=$("$CXX" -dumpversion | cut -d. -f1)
        install_packages "libclang-rt-$major-dev"  # the libFuzzer runtime
        fuzzer_links || { echo "clang cannot link -fsanitize=fuzzer"; exit 1; }
    fi
}

# shellcheck disable=SC2054  # the commas belong to the sanitizer lists
FLAGS=(-std=c++17 -O1 -g -fno-omit-frame-pointer -Wall -Wextra -Werror
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -I"$ROOT/src" -I"$ROOT/fuzz/native")

build_target() {
    local name=$1 libs=$2
    shift 2
    local sources=()
    for s in "$@"; do sources+=("$ROOT/$s"); done
    [ "$libs" = - ] && libs=
    # shellcheck disable=SC2086
    "$CXX" "${FLAGS[@]}" "${sources[@]}" $libs -o "$OUT/bin/${name}_fuzz"
}

# Replays the kept inputs, then fuzzes for the bounded time. Prints one summary line.
run_target() {
    local name=$1 maxlen=$2
    local bin=$OUT/bin/${name}_fuzz log=$OUT/logs/$name.log
    local work=$OUT/corpus/$name crashes=$OUT/crashes/$name
    local seeds=$ROOT/fuzz/corpus/$name regressions=$ROOT/fuzz/regressions/$name
    mkdir -p "$work" "$crashes"
    local kept=()
    for dir in "$regressions" "$seeds"; do
        [ -d "$dir" ] && while IFS= read -r f; do kept+=("$f"); done < <(find "$dir" -type f ! -name '.*' | sort)
    done
    if [ ${#kept[@]} -gt 0 ] && ! "$bin" "${kept[@]}" >"$OUT/logs/$name.replay.log" 2>&1; then
        echo "$name: a kept input fails; see $OUT/logs/$name.replay.log"
        return 1
    fi
    local corpora=("$work")
    [ -d "$seeds" ] && corpora+=("$seeds")
    local rc=0
    "$bin" -max_total_time="$SECONDS_EACH" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$crashes/" "${corpora[@]}" >"$log" 2>&1 || rc=$?
    local execs corpus
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(find "$work" -type f | wc -l)
    if [ $rc -eq 0 ]; then
        printf '%-12s %3s s  %10s executions  %5s corpus inputs  %3s kept inputs replayed  no finding\n' \
            "$name" "$SECONDS_EACH" "${execs:-?}" "$corpus" "${#kept[@]}"
    else
        printf '%-12s FAILED after %s executions: see %s, input in %s\n' "$name" "${execs:-?}" "$log" "$crashes"
        echo "   once fixed, keep the input: cp $crashes/<file> fuzz/regressions/$name/"
        return 1
    fi
}

install_missing
mkdir -p "$OUT/bin" "$OUT/logs"

wanted=("$@")
failed=0
mapfile -t lines < <(grep -v '^\s*\(#\|$\)' "$ROOT/fuzz/targets")
for line in "${lines[@]}"; do
    read -r name maxlen libs sources <<<"$line"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
    say "building $name"
    # shellcheck disable=SC2086
    build_target "$name" "$libs" $sources
    say "fuzzing $name for $SECONDS_EACH s"
    run_target "$name" "$maxlen" </dev/null || failed=1
done
exit $failed
