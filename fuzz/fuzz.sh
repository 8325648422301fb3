#!/usr/bin/env bash
# Bounded fuzzing runs of the targets in fuzz/targets: the native parsers with
# clang's libFuzzer, AddressSanitizer and UBSan; the Windows targets (UTF-16
# code over msvcrt) as seeded random loops under Wine, built by the cross build.
#   fuzz/fuzz.sh [seconds-per-target] [target...]
# Seconds default to $FUZZ_SECONDS, else 60; targets to all in fuzz/targets;
# the Wine loops' seed to $FUZZ_SEED, else one of the clock's (logged).
# Every run first replays fuzz/regressions/<target>/ and the seeds in
# fuzz/corpus/<target>/; what libFuzzer learns stays in build/fuzz/corpus/.
# An input that makes a target fail is kept in fuzz/regressions/<target>/,
# so that every later replay runs it.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${SPEEDUP_BUILD_DIR:-$ROOT/build}
OUT=$BUILD/fuzz
SECONDS_EACH=${FUZZ_SECONDS:-60}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    SECONDS_EACH=$1
    shift
fi
SEED=${FUZZ_SEED:-0}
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

build_native() {
    local name=$1 libs=$2
    shift 2
    local sources=()
    for s in "$@"; do sources+=("$ROOT/$s"); done
    [ "$libs" = - ] && libs=
    # shellcheck disable=SC2086
    "$CXX" "${FLAGS[@]}" "${sources[@]}" $libs -o "$OUT/bin/${name}_fuzz"
}

# The Windows targets come from the cross build (configured and built whole
# the first time) and run in its Wine prefix, stopped when the run ends.
wine_ready=0
prepare_wine_targets() {
    if [ $wine_ready -eq 0 ]; then
        if [ ! -f "$BUILD/CMakeCache.txt" ]; then
            SPEEDUP_BUILD_DIR=$BUILD "$ROOT/run" build
        fi
        bash "$ROOT/testbed/wine_prefix.sh" "$BUILD/wineprefix" prepare
        trap 'bash "$ROOT/testbed/wine_prefix.sh" "$BUILD/wineprefix" stop' EXIT
        wine_ready=1
    fi
    cmake --build "$BUILD" --target "$1_fuzz" -- --no-print-directory -s |
        { grep -Ev '^\[ *[0-9]+%\] Built target ' || true; }
}

# kept_inputs NAME: the regressions, then the seeds, one path a line.
kept_inputs() {
    local dir
    for dir in "$ROOT/fuzz/regressions/$1" "$ROOT/fuzz/corpus/$1"; do
        [ -d "$dir" ] && find "$dir" -type f ! -name '.*' | sort
    done
    return 0
}

# Copies what a failing run left in its crash folder into
# fuzz/regressions/NAME/ and says where.
keep_failing_inputs() {
    local name=$1 crashes=$2 regressions=$ROOT/fuzz/regressions/$1 f
    mkdir -p "$regressions"
    for f in "$crashes"/*; do
        [ -f "$f" ] || continue
        cp "$f" "$regressions/"
        echo "   kept: fuzz/regressions/$name/$(basename "$f") (every replay runs it from now on; commit it with the fix)"
    done
}

# Replays the kept inputs, then fuzzes for the bounded time. Prints one summary line.
run_native() {
    local name=$1 maxlen=$2
    local bin=$OUT/bin/${name}_fuzz log=$OUT/logs/$name.log
    local work=$OUT/corpus/$name crashes=$OUT/crashes/$name
    local seeds=$ROOT/fuzz/corpus/$name
    rm -rf "$crashes"
    mkdir -p "$work" "$crashes"
    local kept=()
    mapfile -t kept < <(kept_inputs "$name")
    if [ ${#kept[@]} -gt 0 ] && ! "$bin" "${kept[@]}" >"$OUT/logs/$name.replay.log" 2>&1; then
        echo "$name: a kept input fails; see $OUT/logs/$name.replay.log"
        grep -E '^(invariant broken|== failure|== failing input|SUMMARY)' "$OUT/logs/$name.replay.log" | sed 's/^/   /' || true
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
        printf '%-15s %3s s  %10s executions  %5s corpus inputs  %3s kept inputs replayed  no finding\n' \
            "$name" "$SECONDS_EACH" "${execs:-?}" "$corpus" "${#kept[@]}"
    else
        printf '%-15s FAILED after %s executions: see %s\n' "$name" "${execs:-?}" "$log"
        keep_failing_inputs "$name" "$crashes"
        return 1
    fi
}

run_wine() {
    local name=$1 maxlen=$2
    local exe=$BUILD/bin/${name}_fuzz.exe log=$OUT/logs/$name.log crashes=$OUT/crashes/$name
    rm -rf "$crashes"
    mkdir -p "$crashes"
    local kept=()
    mapfile -t kept < <(kept_inputs "$name")
    if [ ${#kept[@]} -gt 0 ] && ! "$BUILD/wine-exec" "$exe" --replay "${kept[@]}" >"$OUT/logs/$name.replay.log" 2>&1; then
        echo "$name: a kept input fails; see $OUT/logs/$name.replay.log"
        grep -E '^(invariant broken|== failure|== failing input|SUMMARY)' "$OUT/logs/$name.replay.log" | sed 's/^/   /' || true
        return 1
    fi
    local folders=()
    for dir in "$ROOT/fuzz/regressions/$name" "$ROOT/fuzz/corpus/$name"; do
        [ -d "$dir" ] && folders+=("$dir")
    done
    local rc=0
    timeout $((SECONDS_EACH + 60)) "$BUILD/wine-exec" "$exe" --fuzz "$SECONDS_EACH" "$SEED" "$maxlen" "$crashes" \
        "${folders[@]}" >"$log" 2>&1 || rc=$?
    local execs seed
    execs=$(sed -n 's/^executions: *//p' "$log" | tail -1)
    seed=$(sed -n 's/^seed \([0-9]*\),.*/\1/p' "$log" | head -1)
    if [ $rc -eq 0 ]; then
        printf '%-15s %3s s  %10s executions  seed %-20s %3s kept inputs replayed  no finding\n' \
            "$name" "$SECONDS_EACH" "${execs:-?}" "${seed:-?}" "${#kept[@]}"
    else
        printf '%-15s FAILED (seed %s): see %s\n' "$name" "${seed:-?}" "$log"
        grep -E '^(invariant broken|== failure)' "$log" | sed 's/^/   /' || true
        keep_failing_inputs "$name" "$crashes"
        return 1
    fi
}

mkdir -p "$OUT/bin" "$OUT/logs"
mapfile -t lines < <(grep -v '^\s*\(#\|$\)' "$ROOT/fuzz/targets")
wanted=("$@")
native_ready=0
failed=0
for line in "${lines[@]}"; do
    read -r name maxlen libs sources <<<"$line"
    if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " == *" $name "* ]]; then continue; fi
    say "building $name"
    if [ "$libs" = wine ]; then
        prepare_wine_targets "$name"
        say "fuzzing $name for $SECONDS_EACH s (under Wine)"
        run_wine "$name" "$maxlen" </dev/null || failed=1
    else
        [ $native_ready -eq 1 ] || { install_missing; native_ready=1; }
        # shellcheck disable=SC2086
        build_native "$name" "$libs" $sources
        say "fuzzing $name for $SECONDS_EACH s"
        run_native "$name" "$maxlen" </dev/null || failed=1
    fi
done
exit $failed
