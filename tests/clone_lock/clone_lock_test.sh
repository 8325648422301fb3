#!/usr/bin/env bash
# clone_lock_test.sh SOURCE_DIR WORK_PARENT
# One run per build folder (testbed/clone_lock.sh): of two runs started
# together exactly one takes the lock and the other stops at once, naming it;
# plain ctest's fixture refuses while a ./run holds the folder and passes under
# the ./run around it; of two ctests started together one runs its test; a
# lock that outlived its run names the processes holding it; ./run stops
# before it builds; a run's start removes what interrupted tests left. Works
# in scratch build folders only.
set -uo pipefail
src=$1
mkdir -p "$2"
work=$(mktemp -d "$2/clone-lock.XXXXXX")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    [ -n "${hold_fd:-}" ] && exec {hold_fd}>&-
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/hold" "$work/ready"
exec {hold_fd}<>"$work/hold"

# A stand-in of ./run: takes the lock as "./run test", says so, waits to be let go.
holder() {  # holder BUILD OUT
    bash -c '. "$1/testbed/clone_lock.sh"; clone_lock_take "$2" "./run test"; echo $$ >"$3"; read -r -t 60 _ <"$4"' \
        holder "$src" "$1" "$work/ready" "$work/hold" >"$2" 2>&1
}

# 1. Two runs started together: one takes the lock, the other stops at once naming it.
build=$work/two-runs
holder "$build" "$work/a.txt" & a=$!
holder "$build" "$work/b.txt" & b=$!
pids+=("$a" "$b")
read -r winner <"$work/ready"
wait -n "$a" "$b"
code=$?
if kill -0 "$a" 2>/dev/null; then loser=b; else loser=a; fi
[ $code -eq 1 ] || fail "the second run exited $code, not 1: $(cat "$work/$loser.txt")"
want="== $build is in use by ./run test, pid $winner: ./run test stops (one run per build folder; run it again once that one has ended)"
[ "$(cat "$work/$loser.txt")" = "$want" ] || fail "the second run said \"$(cat "$work/$loser.txt")\", not \"$want\""

# 2. Plain ctest's fixture while that run holds the folder: refused, naming it;
#    run under it (its descendant), it passes.
out=$(bash "$src/testbed/clone_lock.sh" "$build" setup 2>&1) && fail "the fixture took a folder that a ./run holds"
[[ $out == *"is in use by ./run test, pid $winner: this ctest stops"* ]] || fail "the refused fixture said: $out"
out=$(bash -c '. "$1/testbed/clone_lock.sh"; clone_lock_take "$2" "./run test"; bash "$1/testbed/clone_lock.sh" "$2" setup' \
    under "$src" "$work/under-run" 2>&1) || fail "the fixture under the ./run that holds the folder refused: $out"
echo go >&"$hold_fd"
wait "$a" "$b" 2>/dev/null

# 3. A lock that outlived its run (a process it left holds it): the refusal names that process.
build=$work/left
bash -c '. "$1/testbed/clone_lock.sh"; clone_lock_take "$2" "./run demo"; setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $! >"$3"' \
    left "$src" "$build" "$work/sleeper"
pids+=("$(cat "$work/sleeper")")
out=$(bash "$src/testbed/clone_lock.sh" "$build" setup 2>&1) && fail "the fixture took a lock that a left process holds"
[[ $out == *"processes that ./run demo, pid "*", which has ended, left running ($(cat "$work/sleeper") sleep)"* ]] ||
    fail "the refusal does not name the process left holding the lock: $out"
kill "$(cat "$work/sleeper")"

# 4. ./run stops before anything is built while the folder is held.
build=$work/run
holder "$build" "$work/held.txt" &
pids+=("$!")
read -r held <"$work/ready"
out=$(SPEEDUP_BUILD_DIR=$build timeout 60 "$src/run" build 2>&1)
code=$?
[ $code -eq 1 ] || fail "./run build beside a holder exited $code: $out"
[ "$out" = "== $build is in use by ./run test, pid $held: ./run build stops (one run per build folder; run it again once that one has ended)" ] ||
    fail "./run build beside a holder said: $out"
[ -e "$build/CMakeCache.txt" ] && fail "./run build configured although the folder is held"
out=$(SPEEDUP_BUILD_DIR=$build "$src/run" bench --list 2>&1) || fail "./run bench --list needs the lock: $out"
echo go >&"$hold_fd"
wait

# 5. Two plain ctests started together: the test runs once; the other stops
#    naming the first; the first's clean-up lets the folder go.
build=$work/ctest
cmake -S "$src/tests/clone_lock/probe" -B "$build" -DSPEEDUP_SOURCE_DIR="$src" >/dev/null ||
    { fail "the probe project does not configure"; exit 1; }
export PROBE_RAN=$work/ran.txt PROBE_READY=$work/ready PROBE_HOLD=$work/hold
ctest --test-dir "$build" --output-on-failure >"$work/c1.txt" 2>&1 & c1=$!
ctest --test-dir "$build" --output-on-failure >"$work/c2.txt" 2>&1 & c2=$!
pids+=("$c1" "$c2")
read -r _ <"$work/ready"
wait -n "$c1" "$c2"
code=$?
[ $code -ne 0 ] || fail "both ctests passed"
if kill -0 "$c1" 2>/dev/null; then refused=c2 runner=$c1; else refused=c1 runner=$c2; fi
grep -qF "is in use by ctest, pid $runner: this ctest stops" "$work/$refused.txt" ||
    fail "the refused ctest does not name the other: $(cat "$work/$refused.txt")"
echo go >&"$hold_fd"
wait "$runner" || fail "the ctest that took the folder failed: $(cat "$work/c1.txt" "$work/c2.txt")"
[ "$(wc -l <"$PROBE_RAN")" -eq 1 ] || fail "the probe ran $(wc -l <"$PROBE_RAN") times, not once"
: >"$PROBE_RAN"
( read -r _ <"$work/ready"; echo go >&"$hold_fd" ) &
ctest --test-dir "$build" >"$work/c3.txt" 2>&1 || fail "a ctest after those two did not run: $(cat "$work/c3.txt")"
wait

# 6. A run's start (the prefix's prepare, holding the lock, no program in the
#    prefix) removes the fixture folders that interrupted runs left, and
#    nothing else: the names as TempDir (tests/support) and speedupctl_test make them.
tmp=$work/tmp
left=(unload-1234-1 bad-77-2 badhost-77-3 probe-9-12 speedupctl.Ab3xYz)
kept=(bench-soak ntfs-fixture.Ab3xYz clone-lock.Ab3xYz notes.txt)
for name in "${left[@]}" "${kept[@]}"; do mkdir -p "$tmp/$name/sub"; done
out=$(bash "$src/testbed/wine_prefix.sh" "$work/no-prefix" sweep "$tmp" 2>&1) || fail "the sweep failed: $out"
for name in "${left[@]}"; do [ -e "$tmp/$name" ] && fail "the sweep left $name"; done
for name in "${kept[@]}"; do [ -e "$tmp/$name" ] || fail "the sweep removed $name"; done
[ "$out" = "== removing ${#left[@]} folder(s) that interrupted tests left in $tmp" ] || fail "the sweep said: $out"

[ $failures -eq 0 ] && echo "clone lock: every case as expected"
exit $((failures > 0))
