#!/usr/bin/env bash
# The test kit from the unzipped ZIP alone, under Wine's cmd in a fresh prefix
# reporting Windows XP: every test passes, results.xml parses and agrees;
# planted failures (a failing test, a hanging one) make it exit 1, a test that
# leaves a process behind is ended; the product's service key stops it unless
# --force; reporting Windows 7, the tests labelled needs_initialize skip with
# their line. Every CTest test is in the kit or named in its INSTALL-TESTS.txt.
#   kit_test.sh SOURCE_DIR BUILD_DIR PLANTED_EXE
set -euo pipefail
SRC=$1 BUILD=$2 PLANTED=$3

WORK=$(mktemp -d "$BUILD/tmp-kit-test.XXXXXX")
export WINEARCH=win32 WINEPREFIX=$WORK/prefix WINEDEBUG=-all
unset DISPLAY
PREFIX_SCRIPT=$SRC/testbed/wine_prefix.sh
cleanup() {
    bash "$PREFIX_SCRIPT" "$WINEPREFIX" stop >/dev/null 2>&1 || true
    rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
say() { printf '== %s\n' "$*"; }

# The kit, packed from this build and unzipped below a folder with spaces.
mapfile -t kit_args <"$BUILD/test_kit/make_kit_args.txt"
cmake "${kit_args[@]}" -DOUT_DIR="$WORK/package" -P "$SRC/packaging/test_kit/make_kit.cmake" >/dev/null
zip=$(ls "$WORK"/package/speedup-tests-*-win32.zip)
mkdir -p "$WORK/unzipped kit"
(cd "$WORK/unzipped kit" && cmake -E tar xf "$zip")
KIT=$(ls -d "$WORK/unzipped kit"/speedup-tests-*-win32)
[ -f "$KIT/run-tests.cmd" ] || { echo "no run-tests.cmd in the kit"; exit 1; }

bash "$PREFIX_SCRIPT" "$WINEPREFIX" prepare >/dev/null

# run-tests.cmd ARGS...: its output in $out, its exit code in $rc. Through a
# file, not a pipe: a process the kit failed to end would hold a pipe open.
run_kit() {
    rc=0
    (cd "$KIT" && wine cmd /c run-tests.cmd "$@" </dev/null >"$WORK/out.txt" 2>&1) || rc=$?
    out=$(tr -d '\r' <"$WORK/out.txt")
}
xpath() { xmllint --xpath "$1" "$2" 2>/dev/null; }
tests_in_kit() { sed -n 's/^\[\(.*\)\]$/\1/p' "$KIT/tests.txt"; }

# Every CTest test of the build is in the kit or left out by name.
say "the kit against CTest's list"
while read -r name; do
    if ! grep -qx "\[$name\]" "$KIT/tests.txt" && ! grep -q "^  $name: " "$KIT/INSTALL-TESTS.txt"; then
        fail "CTest test $name is neither in the kit nor named as left out"
    fi
done < <(ctest --test-dir "$BUILD" -N | sed -n 's/^ *Test *#[0-9]*: \(.*\)$/\1/p')
grep -q '^\[kernel_probe_test\]$' "$KIT/tests.txt" || fail "the probes are not in the kit"

say "the whole kit, reporting Windows XP"
run_kit 'C:\kit run'
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || fail "run-tests.cmd exited $rc"
report="$WINEPREFIX/drive_c/kit run/results.xml"
total=$(tests_in_kit | wc -l)
while read -r name; do
    grep -q "^PASS  $name (" <<<"$out" || fail "$name did not pass"
done < <(tests_in_kit)
grep -q "^$total tests: $total passed, 0 failed, 0 skipped, " <<<"$out" || fail "the summary does not count $total passed"
if xmllint --noout "$report" 2>/dev/null; then
    [ "$(xpath 'count(//testcase)' "$report")" = "$total" ] || fail "results.xml does not hold $total test cases"
    [ "$(xpath 'string(/testsuites/testsuite/@failures)' "$report")" = 0 ] || fail "results.xml counts failures"
    [ "$(xpath 'count(//testcase/skipped)' "$report")" = 0 ] || fail "results.xml counts skips"
    xpath '//testcase[@name="kernel_probe_test"]/system-out' "$report" | grep -q 'probe: ' ||
        fail "results.xml lacks the probes' lines"
else
    fail "results.xml does not parse"
fi
grep -q '^        probe: DELETE on the stream' <<<"$out" || fail "the probe's answer is not shown under its line"
if wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\QORSvc' >/dev/null 2>&1; then
    fail "the run left the product's service key"
fi

say "planted: a failing test, a hanging one, one that leaves a child running"
cp "$PLANTED" "$KIT/bin/planted_failure.exe"
printf '\n[planted_failure]\nfolder=bin\nprogram=planted_failure.exe\n' >>"$KIT/tests.txt"
printf '\n[planted_hang]\nfolder=bin\nprogram=planted_failure.exe\narg=--hang\ntimeout=3\n' >>"$KIT/tests.txt"
printf '\n[planted_leave]\nfolder=bin\nprogram=planted_failure.exe\narg=--leave\n' >>"$KIT/tests.txt"
run_kit --only md5_test,planted_failure,planted_hang,planted_leave 'C:\planted run'
printf '%s\n' "$out"
[ "$rc" -eq 1 ] || fail "with planted failures run-tests.cmd exited $rc, not 1"
grep -q '^PASS  md5_test (' <<<"$out" || fail "md5_test did not pass beside the planted ones"
grep -q '^FAIL  planted_failure (exit code 3, ' <<<"$out" || fail "the planted failure is not reported"
grep -q '^      | planted: this test fails$' <<<"$out" || fail "the planted failure's output is not shown"
grep -q '^FAIL  planted_hang (timed out after 3 s, ' <<<"$out" || fail "the planted hang is not reported as timed out"
grep -q '^PASS  planted_leave (.*, left processes running (ended))$' <<<"$out" || fail "the left child is not reported"
grep -q '^4 tests: 2 passed, 2 failed, 0 skipped, ' <<<"$out" || fail "the planted run's summary"
planted_report="$WINEPREFIX/drive_c/planted run/results.xml"
[ "$(xpath 'string(/testsuites/testsuite/@failures)' "$planted_report")" = 2 ] || fail "results.xml does not count 2 failures"
# (By its argument: this script's own command line names the program too.)
if pgrep -f 'planted_failure\.exe.? --hang' >/dev/null; then
    fail "a planted process is still running"
fi

say "the product's service key"
wine reg add 'HKLM\SYSTEM\CurrentControlSet\Services\QORSvc' /f >/dev/null 2>&1
run_kit --only md5_test 'C:\keyed run'
printf '%s\n' "$out"
[ "$rc" -eq 2 ] || fail "with the service key run-tests.cmd exited $rc, not 2"
grep -q '^run-tests: HKLM\\SYSTEM\\CurrentControlSet\\Services\\QORSvc exists: ' <<<"$out" || fail "no line names the service key"
run_kit --force --only md5_test 'C:\forced run'
[ "$rc" -eq 0 ] || fail "with --force run-tests.cmd exited $rc"
wine reg query 'HKLM\SYSTEM\CurrentControlSet\Services\QORSvc' >/dev/null 2>&1 || fail "the run removed a service key it found"
wine reg delete 'HKLM\SYSTEM\CurrentControlSet\Services\QORSvc' /f >/dev/null 2>&1

say "reporting Windows 7: the tests that need Initialize skip"
wine reg add 'HKCU\Software\Wine' /v Version /d win7 /f >/dev/null 2>&1
needing=$(awk '/^\[/ { name = substr($0, 2, length($0) - 2) } $0 == "label=needs_initialize" { print name }' "$KIT/tests.txt")
[ -n "$needing" ] || fail "no test is labelled needs_initialize"
first=$(head -n 1 <<<"$needing")
run_kit --only "$first,md5_test" 'C:\win7 run'
printf '%s\n' "$out"
[ "$rc" -eq 0 ] || fail "reporting Windows 7 run-tests.cmd exited $rc"
grep -q "^SKIP  $first: skipped: needs Windows below version 6$" <<<"$out" || fail "$first did not skip with its line"
grep -q '^PASS  md5_test (' <<<"$out" || fail "md5_test did not run on Windows 7"
while read -r name; do
    grep -q "^  $name$" <(sed -n '/^Windows Vista and later/,/^Tests whose/p' "$KIT/INSTALL-TESTS.txt" | tr -d '\r') ||
        fail "INSTALL-TESTS.txt does not name $name among the Windows 6 skips"
done <<<"$needing"

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "the kit passed every check"
