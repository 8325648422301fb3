#!/usr/bin/env bash
# Replays every kept fuzz input of the native targets (fuzz/regressions/<target>/ and the seeds in
# fuzz/corpus/<target>/) through each target built with the host's g++ under
# AddressSanitizer and UBSan and a plain main(): no clang or libFuzzer needed.
#   fuzz/replay.sh OUTPUT-FOLDER
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
OUT=$1
CXX=${REPLAY_CXX:-g++}
mkdir -p "$OUT"

# shellcheck disable=SC2054  # the commas belong to the sanitizer lists
FLAGS=(-std=c++17 -O1 -g -Wall -Wextra -Werror -fsanitize=address,undefined -fno-sanitize-recover=all
       -I"$ROOT/src" -I"$ROOT/fuzz/native")

failed=0
mapfile -t lines < <(grep -v '^\s*\(#\|$\)' "$ROOT/fuzz/targets")
for line in "${lines[@]}"; do
    read -r name _ libs sources <<<"$line"
    [ "$libs" = wine ] && continue  # replay_wine.sh's
    [ "$libs" = - ] && libs=
    paths=("$ROOT/fuzz/replay_main.cpp")
    for s in $sources; do paths+=("$ROOT/$s"); done
    bin=$OUT/${name}_replay
    # shellcheck disable=SC2086
    "$CXX" "${FLAGS[@]}" "${paths[@]}" $libs -o "$bin"
    inputs=()
    for dir in "$ROOT/fuzz/regressions/$name" "$ROOT/fuzz/corpus/$name"; do
        [ -d "$dir" ] && inputs+=("$dir")
    done
    printf '%s: ' "$name"
    "$bin" "${inputs[@]}" </dev/null || { echo "FAIL: $name"; failed=1; }
done
exit $failed
