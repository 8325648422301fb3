#!/usr/bin/env bash
# Replays every kept fuzz input (fuzz/regressions/<target>/ and the seeds in
# fuzz/corpus/<target>/) through each Windows target of the build, under its
# Wine prefix.
#   fuzz/replay_wine.sh BUILD-FOLDER TARGET...
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$1
shift
failed=0
for name in "$@"; do
    inputs=()
    for dir in "$ROOT/fuzz/regressions/$name" "$ROOT/fuzz/corpus/$name"; do
        [ -d "$dir" ] && inputs+=("$dir")
    done
    printf '%s: ' "$name"
    "$BUILD/wine-exec" "$BUILD/bin/${name}_fuzz.exe" --replay "${inputs[@]}" </dev/null || { echo "FAIL: $name"; failed=1; }
done
exit $failed
