#!/usr/bin/env bash
# The demo with its host gone before the demo stopped it: its walk was cut
# short, so the demo must say so and exit non-zero, whatever the log says
# after it. Each case ends the first run's host once it has started:
#   crash  SIGKILL: the host is gone without a line
#   stop   Ctrl+C from someone else: the module logs "Got a exit signal!"
#          and then "First scan end!", as after a full walk
# The demo runs in a process group of its own, which is killed should it not
# end within DEMO_LIMIT seconds after the kill (a failure).
#   demo_cut_short.sh BUILD_DIR
set -euo pipefail

BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../demo/staging.sh
. "$ROOT/demo/staging.sh"
# shellcheck source=e2e_steps.sh
. "$ROOT/tests/end_to_end/e2e_steps.sh"

INSTALL=$DRIVE_C/speedup-demo
HOST_OUT=$INSTALL/out/host1.txt
START_LIMIT=120  # staging, registration and the host's start
DEMO_LIMIT=180
WORK=$(mktemp -d)
demo=

cleanup() {
    [ -z "$demo" ] || kill -KILL -- "-$demo" 2>/dev/null || true
    rm -rf "$WORK" "$INSTALL" "$WINDIR_UNIX/Demo" "$NTFS_WALK/Demo"
    reg_delete_key "$PRODUCT_KEY"
    reg_set "$HOST_KEY" LoadImages REG_MULTI_SZ ''
}
trap cleanup EXIT

# The first run's host: the demo's child running QORSvc.exe.
host_of() {
    local pid
    for pid in $(ps -o pid= --ppid "$1"); do
        grep -qaF QORSvc.exe "/proc/$pid/cmdline" 2>/dev/null && { echo "$pid"; return 0; }
    done
    return 1
}

# Runs the demo, sends $2 to its host once the module has started; the
# demo's exit code goes to demo_code, its output to $WORK/$1.txt.
demo_with_host_ended() {
    local name=$1 signal=$2 out=$WORK/$1.txt host deadline
    rm -rf "$INSTALL"
    setsid bash "$ROOT/demo/demo.sh" "$BUILD" >"$out" 2>&1 </dev/null &
    demo=$!
    if ! wait_for_line "$HOST_OUT" 'speedup.dll: Start' $START_LIMIT || ! host=$(host_of "$demo"); then
        echo "FAIL: $name: the demo's host did not start"
        demo_code=none
        return 0
    fi
    kill "-$signal" "$host"
    deadline=$((SECONDS + DEMO_LIMIT))
    while kill -0 "$demo" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.5; done
    if kill -0 "$demo" 2>/dev/null; then
        kill -KILL -- "-$demo" 2>/dev/null || true
        wait "$demo" 2>/dev/null || true
        demo=
        demo_code=none
        echo "the demo did not end within $DEMO_LIMIT s after its host was ended"
        return 0
    fi
    demo_code=0
    wait "$demo" || demo_code=$?
    demo=
}

demo_failed() { [ "$demo_code" != 0 ] && [ "$demo_code" != none ]; }
no_summary() { ! grep -q 'summary of the first run' "$1"; }

for case in crash:KILL stop:INT; do
    name=${case%%:*}
    demo_with_host_ended "$name" "${case#*:}"
    sed "s/^/  $name| /" "$WORK/$name.txt" | tail -n 12
    check "$name: the demo exits non-zero (exit $demo_code)" demo_failed
    check "$name: the demo says the walk was cut short" \
        grep -q 'before the demo stopped it' "$WORK/$name.txt"
    check "$name: the demo prints no summary" no_summary "$WORK/$name.txt"
done

[ "$failures" = 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
