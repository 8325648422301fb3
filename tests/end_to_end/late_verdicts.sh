#!/usr/bin/env bash
# The host stand-in with speedup.dll and a checker stand-in that answers as a
# slow, remote checker does: "late 600" holds each answer until 600 more files
# have been submitted, and with --upper the answer names the path in upper
# case. A tree of 720 unchanged files, each fingerprinted, must get a record
# holding its md5sum for every verdict that came; 20 files changed after their
# digest, before their verdict, must get none, each with one failure line
# "<1006>"; no failure line names an unchanged file. The 20 come first in the
# walk, followed by a file over 2 MB whose refused digest ("Get File hash
# failed") says that the 20 have been submitted: their verdicts then come
# after 580 more submissions, each paced by IoIdle. With --ntfs the tree lies
# on the NTFS volume; without the volume the test is skipped (exit 77).
#   late_verdicts.sh BUILD_DIR [--ntfs] [--upper]
set -euo pipefail

BUILD=$(cd "$1" && pwd)
shift
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../demo/staging.sh
. "$ROOT/demo/staging.sh"
# shellcheck source=e2e_steps.sh
. "$ROOT/tests/end_to_end/e2e_steps.sh"

BED=--plain
UPPER=
for arg in "$@"; do
    case $arg in
        --ntfs) BED=--ntfs ;;
        --upper) UPPER=upper ;;
        *) echo "usage: late_verdicts.sh BUILD_DIR [--ntfs] [--upper]" >&2; exit 2 ;;
    esac
done

TAG=late-$$
INSTALL=$DRIVE_C/speedup-$TAG
INSTALL_WIN="C:\\speedup-$TAG"
choose_walk "$BED"
# Listed in name order, "E2L..." (or "disk-ntfs") comes right after "command" in C:\windows.
TREE=$WALK/E2L-$TAG
TREE_WIN="$WALK_WIN\\E2L-$TAG"
PIPE="\\\\.\\pipe\\speedup-$TAG"
LOG=$INSTALL/log/speedup.log
DETAIL=$INSTALL/log/speedup2.log
CHANGED=20
BULK=720
LATE=600

cleanup() {
    stop_all_programs
    rm -rf "$TREE" "$INSTALL"
    reg_delete_key "$PRODUCT_KEY"
    reg_set "$HOST_KEY" LoadImages REG_MULTI_SZ ''
}
trap cleanup EXIT

stage_install "$INSTALL"
write_settings "$INSTALL/speedup.ini" Overlay=32768 IoIdle=10 StartupDelay=0
mkdir -p "$TREE/a_changed" "$TREE/b_bulk"
changed=()
bulk=()
for i in $(seq -w 0 $((CHANGED - 1))); do changed+=("c$i.dll"); done
for i in $(seq -w 0 $((BULK - 1))); do bulk+=("f$i.dll"); done
for f in "${changed[@]}"; do head -c 100 /dev/urandom >"$TREE/a_changed/$f"; done
for f in "${bulk[@]}"; do head -c 200 /dev/urandom >"$TREE/b_bulk/$f"; done
head -c 2097153 /dev/zero >"$TREE/a_changed/zz_gate.dll"
{
    echo "late $LATE"
    [ -n "$UPPER" ] && echo upper
    (cd "$TREE/a_changed" && md5sum "${changed[@]}") | awk '{print $1, 2}'
    (cd "$TREE/b_bulk" && md5sum "${bulk[@]}") | awk '{print $1, 2}'
    echo "* 1"
} >"$INSTALL/moxrep_rules.txt"

check "regsvr32 lists the module and sets FirstSpeedup" register_module "$INSTALL_WIN\\speedup.dll" "$PIPE"

# Verdict lines in the detail log since line $1 for files of folder $2 (any case).
verdicts_in() { tail -n +$(($1 + 1)) "$DETAIL" 2>/dev/null | grep -ciF "] $TREE_WIN\\$2\\" || true; }
enough_verdicts() { [ "$(verdicts_in 0 a_changed)" -ge $CHANGED ] && [ "$(verdicts_in 0 b_bulk)" -ge 100 ]; }
wait_for_verdicts() {
    local deadline=$((SECONDS + 180))
    until enough_verdicts; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.5
    done
}

start_host_and_services "$INSTALL/host.txt"
gate_pattern="Get File hash failed $(printf '%s' "$TREE_WIN\\a_changed\\zz_gate.dll" | sed 's/[][\\.^$*+?(){}|]/\\&/g')"
check "the first folder has been submitted" wait_for_line "$LOG" "$gate_pattern" 120
for f in "${changed[@]}"; do head -c 10 /dev/urandom >>"$TREE/a_changed/$f"; done
mark=$(grep -c '' "$DETAIL" 2>/dev/null || true)
check "verdicts for the changed files and for 100 unchanged ones arrive" wait_for_verdicts
stop_program "$host" && code=0 || code=$?
check "Ctrl+C: the host exits 0" [ "$code" = 0 ]

failed_lines=$(log_texts "$LOG" | grep -F 'Write fingerprint failed' || true)
pipe_failed=$(tr -d '\r' <"$INSTALL/pipe.txt" | grep -F ' write failed <' || true)
# Every fingerprinted unchanged file: its record holds its md5sum.
answered=0
recorded=0
for f in "${bulk[@]}"; do
    grep -qiF "[2] $TREE_WIN\\b_bulk\\$f" "$DETAIL" || continue
    answered=$((answered + 1))
    [ "$(record_digest "$TREE/b_bulk/$f")" = "$(md5_of "$TREE/b_bulk/$f")" ] && recorded=$((recorded + 1))
done
# A verdict still being written when Stop began is set aside, and counted so.
set_aside=$(tr -d '\r' <"$LOG" | sed -n 's/.*Verdicts set aside while stopping: \([0-9]*\).*/\1/p' |
    awk '{ n += $1 } END { print n + 0 }')
echo "unchanged files fingerprinted: $answered, with their record: $recorded, verdicts set aside: ${set_aside:-0}"
check "every unchanged file that got its verdict got its record, but for verdicts set aside at Stop" \
    [ "$answered" -ge 100 -a $((answered - recorded)) -le "${set_aside:-0}" ]
check "no failure line names an unchanged file (log)" bash -c "! grep -qiF '\\b_bulk\\' <<<\"\$1\"" _ "$failed_lines"
check "no failure line names an unchanged file (pipe)" bash -c "! grep -qiF '\\b_bulk\\' <<<\"\$1\"" _ "$pipe_failed"
# Every file changed after its digest, whose verdict came after the change.
staged=0
for f in "${changed[@]}"; do
    line=$(grep -niF "[2] $TREE_WIN\\a_changed\\$f" "$DETAIL" | head -n 1 | cut -d: -f1)
    if [ -z "$line" ] || [ "$line" -le "$mark" ]; then
        echo "note: $f got its verdict before it was changed"
        continue
    fi
    staged=$((staged + 1))
    path_win="$TREE_WIN\\a_changed\\$f"
    [ -z "$(record_digest "$TREE/a_changed/$f")" ] || { echo "FAIL: $f has a record"; failures=$((failures + 1)); }
    [ "$(grep -ciF "Write fingerprint failed $path_win <1006>!" <<<"$failed_lines")" = 1 ] ||
        { echo "FAIL: $f: not one log line <1006>"; failures=$((failures + 1)); }
    [ "$(grep -ciF "$path_win write failed <1006>!" <<<"$pipe_failed")" = 1 ] ||
        { echo "FAIL: $f: not one pipe line <1006>"; failures=$((failures + 1)); }
done
check "files changed before their verdict: $staged checked, none with a record" [ "$staged" -gt 0 ]
if [ -n "$UPPER" ]; then
    check "the verdicts named the paths in upper case" grep -qF "] ${TREE_WIN^^}\\B_BULK\\" "$DETAIL"
fi

stop_program "$listener" || true
stop_program "$monitor" || true
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; host output:"
    cat "$INSTALL/host.txt"
    echo "log:"
    tr -d '\r' <"$LOG" | tail -n 40
    exit 1
fi
echo "all checks passed"
