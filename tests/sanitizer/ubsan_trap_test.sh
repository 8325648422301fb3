#!/usr/bin/env bash
# Under UBSan in trap mode, undefined behaviour ends the program with an
# illegal instruction, so the test that meets it fails: the fixture exits 0
# when asked for nothing and fails when asked to overflow.
#   ubsan_trap_test.sh WINE_EXEC UBSAN_TRAP_EXE
set -uo pipefail
wine_exec=$1 exe=$2
"$wine_exec" "$exe" none || { echo "FAIL: the fixture fails without undefined behaviour (exit $?)"; exit 1; }
"$wine_exec" "$exe" overflow >/dev/null 2>&1
rc=$?
[ $rc -ne 0 ] || { echo "FAIL: a signed overflow did not trap (exit 0)"; exit 1; }
echo "ok: a signed overflow traps (exit $rc)"
