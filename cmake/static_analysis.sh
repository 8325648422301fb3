#!/usr/bin/env bash
# Static analysis of the module's and the tools' code: clang-tidy (checks in
# .clang-tidy) and cppcheck (warning, performance, portability). Any finding
# fails. Before the code is checked, the kept fixture
# tests/static_analysis/finding.cpp must give a finding in each tool, so a
# check that has stopped reporting cannot pass.
#   static_analysis.sh BUILD_DIR   (a configured clang build: its compile_commands.json)
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: static_analysis.sh BUILD_DIR}
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json: configure the clang preset first"; exit 2; }
jobs=$(nproc)

# tidy FILE...: clang-tidy over the files, in parallel; its findings on stdout.
tidy() {
    printf '%s\0' "$@" | xargs -0 -P "$jobs" -n 1 clang-tidy -p "$build" --quiet \
        --header-filter="^$ROOT/(src|tools)/" 2>/dev/null
}

# cppcheck_run FILE_OR_DIR...: the module's settings (32-bit Windows, wide
# characters, XP's headers); only what those builds see.
cppcheck_run() {
    cppcheck -q -j "$jobs" --enable=warning,performance,portability --std=c++17 --language=c++ \
        --platform=win32W -D_WIN32 -D__i386__ -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
        -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 -I "$ROOT/src" --inline-suppr --error-exitcode=1 \
        --template='{file}:{line}: {severity}: {message} [{id}]' "$@" 2>&1
}

fixture=$ROOT/tests/static_analysis/finding.cpp
out=$(tidy "$fixture") && { echo "FAIL: clang-tidy found nothing in the fixture: the check is broken"; exit 2; }
grep -q 'bugprone-suspicious-memset-usage' <<<"$out" || { printf 'FAIL: clang-tidy missed the fixture'"'"'s finding:\n%s\n' "$out"; exit 2; }
out=$(cppcheck_run "$fixture") && { echo "FAIL: cppcheck found nothing in the fixture: the check is broken"; exit 2; }
grep -q 'memsetValueOutOfRange' <<<"$out" || { printf 'FAIL: cppcheck missed the fixture'"'"'s finding:\n%s\n' "$out"; exit 2; }
echo "ok: both analysers report the fixture's finding"

fail=0
mapfile -d '' files < <(find "$ROOT/src" "$ROOT/tools" -name '*.cpp' -print0 | sort -z)
out=$(tidy "${files[@]}") || { printf '%s\n' "$out" | sed "s|^$ROOT/||"; echo "FAIL: clang-tidy findings"; fail=1; }
out=$(cppcheck_run "$ROOT/src" "$ROOT/tools") || { printf '%s\n' "$out" | sed "s|^$ROOT/||"; echo "FAIL: cppcheck findings"; fail=1; }
[ $fail -eq 0 ] && echo "ok: clang-tidy and cppcheck find nothing in ${#files[@]} files of src/ and tools/"
exit $fail
