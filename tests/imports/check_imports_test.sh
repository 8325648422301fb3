#!/usr/bin/env bash
# The import check itself: it passes on the module under every awk this
# machine has (mawk is Debian's default) and fails on each fixture that
# breaks the rule, with the line that names why.
#   check_imports_test.sh CHECK MODULE VISTA_IMPORT_DLL NO_IMPORTS_DLL
set -uo pipefail
check=$1 module=$2
fail=0

awks=()
for a in mawk gawk original-awk busybox; do
    command -v "$a" >/dev/null || continue
    if [ "$a" = busybox ]; then busybox awk 'BEGIN{}' 2>/dev/null || continue; a='busybox awk'; fi
    awks+=("$a")
done
[ ${#awks[@]} -gt 0 ] || { echo "FAIL: no awk found"; exit 1; }

for a in "${awks[@]}"; do
    # shellcheck disable=SC2086
    out=$(AWK=$a bash "$check" "$module" 2>&1) || { echo "FAIL: under $a the module fails: $out"; fail=1; continue; }
    n=$(sed -n 's/^ok: \([0-9]*\) imported.*/\1/p' <<<"$out")
    [ "${n:-0}" -gt 0 ] && echo "ok under $a: $out" || { echo "FAIL: under $a: $out"; fail=1; }
done

# fixture, the line the check must print
cases=("$3|FAIL: imports GetTickCount64, which Windows XP does not have"
       "$4|FAIL: read no imported function")
for c in "${cases[@]}"; do
    dll=${c%%|*} want=${c#*|}
    out=$(bash "$check" "$dll" 2>&1) && { echo "FAIL: the check passed ${dll##*/}: $out"; fail=1; continue; }
    if grep -qF "$want" <<<"$out"; then
        echo "ok: ${dll##*/} fails: $want"
    else
        echo "FAIL: ${dll##*/} failed without '$want': $out"
        fail=1
    fi
done
exit $fail
