#!/usr/bin/env bash
# bench_interrupt_test.sh SOURCE_DIR BUILD_DIR
# Starts the bench's soak section (then stop_latency) in a session of its
# own, as a terminal runs ./run bench, and once the soak host runs sends SIGINT
# to its process group, as Ctrl+C does. The bench must end by then with exit code 130
# and a line that says so, run no further section, and leave neither a process
# of the session nor the staged soak folder.
set -uo pipefail
src=$1
build=$2
soak_dir=$build/bin/tmp/bench-soak
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
out=$(mktemp)
trap 'rm -f "$out"' EXIT

# A background job of a script ignores SIGINT, and so would the bench: env
# gives it the default disposition that a terminal's foreground job has.
setsid env --default-signal=INT bash "$src/bench/bench.sh" "$build" soak stop_latency >"$out" 2>&1 &
group=$!
# The soak has started once its staged host runs; at most 60 s.
running=0
for _ in $(seq 600); do
    if pgrep -s "$group" -f 'soak_host\.exe' >/dev/null; then running=1; break; fi
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1
done
[ $running -eq 1 ] || { echo "FAIL: the soak host never ran: $(cat "$out")"; pkill -KILL -s "$group"; exit 1; }
kill -INT -- "-$group"
# It stops its section at once: a few seconds at most, 30 s before it counts as going on.
for _ in $(seq 300); do
    kill -0 "$group" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$group" 2>/dev/null; then
    fail "the bench still runs 30 s after SIGINT: $(cat "$out")"
    pkill -KILL -s "$group"
fi
wait "$group"
code=$?

[ $code -eq 130 ] || fail "the bench exited $code after SIGINT, expected 130"
grep -qF '== bench: interrupted (SIGINT) in section soak' "$out" || fail "no line says the bench was interrupted"
grep -q 'Stop at random moments' "$out" && fail "a further section ran after the interrupt"
pgrep -s "$group" >/dev/null && fail "processes of the bench are left: $(pgrep -s "$group" -a)"
[ -e "$soak_dir" ] && fail "the staged soak folder $soak_dir is left"
[ -e "$build/bench-pelion.log" ] && fail "the monitor's log is left"

if [ "$failures" -ne 0 ]; then
    echo "bench output:"
    cat "$out"
    echo "$failures failure(s)"
    exit 1
fi
echo "ok: the bench stops on SIGINT"
