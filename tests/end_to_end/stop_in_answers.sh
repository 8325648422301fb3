#!/usr/bin/env bash
# Ctrl+C to the host while the checker answers a thousand verdicts in one
# Flush: the work thread must still end by itself within the grace. The
# checker stand-in answers as a bursty remote checker does, by its rules:
#   burst  "burst 1000": nothing until 1000 answers are held, then all of them
#          at the next Flush (the core flushes every 22 submissions);
#   delay  "delay 3000": each answer at the first Flush 3 s after its
#          submission. The 1300 files of the tree's first folder are followed
#          by four files of another extension, each a 1 s pause of the walk
#          without a Flush, so the Flush at the tree's end answers them all.
# The host is stopped once the stand-in's events file says that such a Flush
# has begun, RUNS times (10 by default) on one tree. Each time the host must
# exit 0 within 30 s (else it is killed and the run fails), the log must hold
# the lifecycle lines, no "ScanThreadRoutine terminated!", and the work
# thread's own "ScanThreadRoutine end!" between "Start EndWorkThread..." and
# "End EndWorkThread!". Each run's Stop time (Ctrl+C to the host's exit) is
# printed, with the stand-in's counts.
#   stop_in_answers.sh BUILD_DIR burst|delay [RUNS]
set -euo pipefail

BUILD=$(cd "$1" && pwd)
MODE=${2:-}
RUNS=${3:-10}
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../demo/staging.sh
. "$ROOT/demo/staging.sh"
# shellcheck source=e2e_steps.sh
. "$ROOT/tests/end_to_end/e2e_steps.sh"

case $MODE in
    burst) RULE="burst 1000"; ANSWERING='^burst answering [0-9]+'; EVERY='^burst answering' ;;
    # Four digits or more: the Flush at the tree's end, not one of the small
    # ones while the folder is walked. On a loaded machine the walk of the
    # folder itself may take longer than the delay, so that its Flushes
    # answer in small parts: such a run shows nothing and is walked again.
    delay) RULE="delay 3000"; ANSWERING='^delay answering [0-9]{4,}'; EVERY='^delay answering' ;;
    *) echo "usage: stop_in_answers.sh BUILD_DIR burst|delay [RUNS]" >&2; exit 2 ;;
esac

TAG=stop-$MODE-$$
INSTALL=$DRIVE_C/speedup-$TAG
INSTALL_WIN="C:\\speedup-$TAG"
choose_walk --plain
# Listed in name order, "E2S..." comes right after "command" in C:\windows.
TREE=$WALK/E2S-$TAG
PIPE="\\\\.\\pipe\\speedup-$TAG"
LOG=$INSTALL/log/speedup.log
EVENTS=$INSTALL/moxrep_events.txt
BULK=1300
PAUSES=4
STOP_LIMIT=30
READY_LIMIT=90

cleanup() {
    local pid
    for pid in "${STAGED_PIDS[@]}"; do stop_within "$pid" 10 || true; done
    STAGED_PIDS=()
    rm -rf "$TREE" "$INSTALL"
    reg_delete_key "$PRODUCT_KEY"
    reg_set "$HOST_KEY" LoadImages REG_MULTI_SZ ''
}
trap cleanup EXIT

# Ctrl+C, then up to $2 seconds for the program's end; one killed after that
# gives 124. STOP_MS: the milliseconds from the Ctrl+C to the end. (Not inside
# $(...): only this shell can wait for its children.)
stop_within() {
    local pid=$1 limit=$2 code=0 start
    start=$(date +%s%N)
    kill -INT "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + limit))
    while kill -0 "$pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        code=124
    else
        wait "$pid" || code=$?
    fi
    STOP_MS=$((($(date +%s%N) - start) / 1000000))
    return $code
}

stage_install "$INSTALL"
write_settings "$INSTALL/speedup.ini" Overlay=32768 IoIdle=0 StartupDelay=0
mkdir -p "$TREE/a_bulk"
# One read of random bytes, cut into the files: cheap for any number of them.
head -c $((BULK * 200)) /dev/urandom | split -b 200 -a 4 -d --additional-suffix=.dll - "$TREE/a_bulk/f"
if [ "$MODE" = delay ]; then
    for i in $(seq 1 $PAUSES); do echo pause >"$TREE/b_pause$i.txt"; done
fi
printf '%s\r\n* 2\r\n' "$RULE" >"$INSTALL/moxrep_rules.txt"
check "regsvr32 lists the module and sets FirstSpeedup" register_module "$INSTALL_WIN\\speedup.dll" "$PIPE"

# The run's own complaints; empty when the run passed.
lifecycle_faults() {
    local texts
    texts=$(log_texts "$LOG")
    grep -qxF 'ScanThreadRoutine terminated!' <<<"$texts" && echo "the work thread was terminated"
    local line
    for line in 'Start EndWorkThread...' 'End EndWorkThread!' 'Speedup begin uninitialize...' \
        'Speedup end uninitialize!' 'ScanThreadRoutine end!'; do
        grep -qxF "$line" <<<"$texts" || echo "no \"$line\""
    done
    # The thread's own end lies inside Stop's EndWorkThread: it ended by itself.
    awk '$0 == "Start EndWorkThread..." { inside = 1; ended = 0; next }
         inside && $0 == "ScanThreadRoutine end!" { ended = 1 }
         inside && $0 == "End EndWorkThread!" { inside = 0; if (ended) ok = 1 }
         END { if (!ok) print "no \"ScanThreadRoutine end!\" inside EndWorkThread" }' <<<"$texts"
}

# 0 once a Flush answers in one go ($ANSWERING); 2 once the tree's answers
# have all come in smaller parts; 1 when neither happened within the limit.
wait_for_answering() {
    local deadline=$((SECONDS + READY_LIMIT)) answered
    while [ $SECONDS -lt $deadline ]; do
        grep -qE "$ANSWERING" "$EVENTS" 2>/dev/null && return 0
        answered=$(tr -d '\r' <"$EVENTS" 2>/dev/null | grep -E "$EVERY" | awk '{ n += $3 } END { print n + 0 }' || true)
        [ "$answered" -ge $BULK ] && return 2
        sleep 0.1
    done
    return 1
}

failed_runs=0
walked_again=0
run=0
while [ $run -lt "$RUNS" ]; do
    run=$((run + 1))
    # Each run walks the tree afresh: no record left from the one before (on
    # the Wine bed a record is a file beside its own, listed in the walk).
    find "$TREE" -name '*:QOR' -delete
    rm -f "$LOG" "$INSTALL"/log/speedup2.log "$EVENTS"
    STAGED_PIDS=()
    start_host_and_services "$INSTALL/host.txt"
    faults=
    waited=0
    wait_for_answering || waited=$?
    [ $waited = 1 ] && faults="no Flush answering ($ANSWERING) within $READY_LIMIT s"
    if [ $waited = 2 ] && [ $walked_again -ge "$RUNS" ]; then
        faults="the answers came in small parts in $((walked_again + 1)) runs: the folder's walk outlasts the delay here"
    fi
    answering=$(grep -E "$ANSWERING" "$EVENTS" 2>/dev/null | tr -d '\r' | tail -n 1 || true)
    code=0
    stop_within "$host" $STOP_LIMIT || code=$?
    ms=$STOP_MS
    stop_within "$listener" 10 || true
    stop_within "$monitor" 10 || true
    if [ $code = 124 ]; then
        faults+="${faults:+; }the host did not exit within $STOP_LIMIT s (killed)"
    elif [ $code != 0 ]; then
        faults+="${faults:+; }the host exited $code"
    fi
    while read -r fault; do
        [ -n "$fault" ] && faults+="${faults:+; }$fault"
    done < <(lifecycle_faults)
    counts=$(grep -F 'released:' "$EVENTS" 2>/dev/null | tr -d '\r' | tail -n 1 || true)
    set_aside=$(log_texts "$LOG" | grep -F 'Verdicts set aside while stopping' || true)
    echo "run $run: ${answering:-no answering line}; Ctrl+C to exit $ms ms; ${counts:-no counts}${set_aside:+; $set_aside}"
    if [ -n "$faults" ]; then
        echo "FAIL: run $run: $faults"
        echo "  log tail:"
        log_texts "$LOG" | tail -n 8 | sed 's/^/    /'
        failed_runs=$((failed_runs + 1))
    elif [ $waited = 2 ]; then
        echo "run $run: the answers came in small parts (the folder's walk outlasted the delay); walked again"
        walked_again=$((walked_again + 1))
        run=$((run - 1))
    fi
done

again=
[ $walked_again = 0 ] || again=", $walked_again walked again"
echo "$failed_runs of $RUNS runs failed$again"
[ $failed_runs = 0 ] && [ $failures = 0 ] || exit 1
echo "all checks passed"
