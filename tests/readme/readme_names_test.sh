#!/usr/bin/env bash
# readme_names_test.sh SOURCE_DIR BUILD_DIR
# The test names the guide gives (README.md and docs/*.md), checked against
# the build's CTest tests, and the guide's links between its files:
#   `name_test` (also _ntfs, _setup, _cleanup)  a CTest test (of this build,
#                                               or declared for another one)
#   `name_test` ("case")                         a doctest case of that program
#   ./run test -R PATTERN                         selects exactly one test
#   "... in main, line N: ctest ..."              line N of ./run runs ctest
#   [text](file.md)                               a file of the checkout
set -uo pipefail
src=$1
build=$2
guide=("$src/README.md" "$src"/docs/*.md)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The guide as one text, for the names it gives.
text=$(cat "${guide[@]}")

# Every link of a file of the guide to another file reaches one.
for file in "${guide[@]}"; do
    while read -r target; do
        target=${target%%#*}
        [ -e "$(dirname "$file")/$target" ] || fail "${file#"$src"/} links to $target, which is not there"
    done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$file" | sed -E 's/^\]\(([^)]*)\)$/\1/')
done

# CTest's own record of the tests, as the build wrote it (ctest itself would
# rewrite the log of the run that this test is part of).
tests=$(find "$build" -name CTestTestfile.cmake -not -path '*/release-test/*' -exec cat {} + |
    sed -n 's/^add_test(\[=\[\([^]]*\)\]=\].*/\1/p' | LC_ALL=C sort -u)
[ -n "$tests" ] || { echo "FAIL: no tests found in $build"; exit 1; }
is_test() { grep -qxF "$1" <<<"$tests"; }
# Tests that only another build configures (the clang build's ubsan_trap_test),
# as the sources declare them.
declared=$(grep -rhoE 'add_test\(NAME [a-z0-9_]+' --include=CMakeLists.txt "$src/tests" | sed 's/^add_test(NAME //' | LC_ALL=C sort -u)
is_declared() { grep -qxF "$1" <<<"$declared"; }

names=$(grep -oE '`[a-z0-9_]+_(test|test_ntfs|setup|cleanup)`' <<<"$text" | tr -d '`' | LC_ALL=C sort -u)
[ -n "$names" ] || fail "no test name found in the README"
for name in $names; do
    is_test "$name" || is_declared "$name" || fail "the README names $name, which is no CTest test"
done

# Quoted doctest cases: `name_test` ("case"), the case as the program lists it.
while IFS=$'\t' read -r name case; do
    [ -n "$name" ] || continue
    program=$build/bin/${name%_ntfs}.exe
    if ! is_test "$name" || [ ! -f "$program" ]; then
        fail "the README quotes the case \"$case\" of $name, which is no doctest program"
        continue
    fi
    "$build/wine-exec" "$program" --list-test-cases </dev/null 2>/dev/null | tr -d '\r' | grep -qxF "$case" ||
        fail "$name has no doctest case \"$case\""
done < <(grep -oE '`[a-z0-9_]+_test(_ntfs)?` \("[^"]+"\)' <<<"$text" | sed -E 's/^`([^`]*)` \("(.*)"\)$/\1\t\2/')

# ./run test -R PATTERN: one test, as the README says.
while read -r pattern; do
    pattern=${pattern#\'}
    pattern=${pattern%\'}
    count=$(grep -cE -- "$pattern" <<<"$tests" || true)
    [ "$count" -eq 1 ] || fail "./run test -R $pattern selects $count tests: $(grep -E -- "$pattern" <<<"$tests" | tr '\n' ' ')"
done < <(grep -oE '\./run test -R [^ `]+' <<<"$text" | sed 's/^\.\/run test -R //')

# The failure example: the line of ./run it cites runs ctest.
while read -r line; do
    sed -n "${line}p" "$src/run" | grep -q 'ctest ' || fail "the README's failure example cites line $line of run: '$(sed -n "${line}p" "$src/run")'"
done < <(grep -oE 'in main, line [0-9]+: ctest' <<<"$text" | grep -oE '[0-9]+')
grep -qE 'in main, line [0-9]+: ctest' <<<"$text" || fail "no failure example found in the README"

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: $(wc -w <<<"$names") test names, their quoted cases and the -R examples of the README exist"
