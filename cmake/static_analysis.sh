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

# tidy FILE...: run-clang-tidy over the files (their commands from the
# database), in parallel; its findings on stdout. Each file is a regular
# expression to run-clang-tidy: matched exactly.
tidy() {
    local patterns=() file
    for file in "$@"; do patterns+=("^$(printf '%s' "$file" | sed 's/[].[^$*+?(){}|\\]/\\&/g')\$"); done
    run-clang-tidy -p "$build" -j "$jobs" -quiet -header-filter="^$ROOT/(src|tools)/" "${patterns[@]}" 2>/dev/null |
        grep -v '^\(Running\|clang-tidy\|[0-9]* warnings\? generated\|Suppressed\|Use -header-filter\)'
    return "${PIPESTATUS[0]}"
}

# cppcheck_run FILTER...: cppcheck over the database's files that FILTER
# names (a file or a pattern), each with its own compile command (defines
# and include folders: only what those builds see), as 32-bit Windows with
# wide characters; the compiler's own target macros, which no compile
# command spells out, are given.
cppcheck_run() {
    local filters=() filter
    for filter in "$@"; do filters+=("--file-filter=$filter"); done
    cppcheck -q -j "$jobs" --project="$build/compile_commands.json" "${filters[@]}" \
        --enable=warning,performance,portability --std=c++17 --language=c++ --platform=win32W \
        -D_WIN32 -D__i386__ --inline-suppr --error-exitcode=1 --template='{file}:{line}: {severity}: {message} [{id}]' 2>&1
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
out=$(cppcheck_run "$ROOT/src/*" "$ROOT/tools/*") || { printf '%s\n' "$out" | sed "s|^$ROOT/||"; echo "FAIL: cppcheck findings"; fail=1; }
[ $fail -eq 0 ] && echo "ok: clang-tidy and cppcheck find nothing in ${#files[@]} files of src/ and tools/"
exit $fail
