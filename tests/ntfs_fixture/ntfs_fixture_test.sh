#!/usr/bin/env bash
# ntfs_fixture_test.sh SOURCE_DIR WORK_PARENT
# Runs the probe project's ctest three times: on this machine (the volume is
# mounted for the run and gone after it), as on a machine without FUSE (the
# closing lines say how many tests skipped and why), and killed while its test
# runs (the volume is gone once ctest is). Exit 77 when this machine cannot
# mount (no root or FUSE): then only the second case runs.
set -uo pipefail
src=$1
mkdir -p "$2"
work=$(mktemp -d "$2/ntfs-fixture.XXXXXX")
cd "$work" || exit 1
build=$work/build
mnt=$build/ntfs/mnt
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mounted() { findmnt -rn --mountpoint "$mnt" >/dev/null 2>&1; }
cleanup() {
    [ -n "${hold_fd:-}" ] && exec {hold_fd}>&-
    if mounted; then
        umount "$mnt" 2>/dev/null || umount -l "$mnt"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

cmake -S "$src/tests/ntfs_fixture/probe" -B "$build" -DSPEEDUP_SOURCE_DIR="$src" >/dev/null ||
    { echo "FAIL: the probe project does not configure"; exit 1; }
links=("$build/prefix/drive_c/windows/disk-ntfs" "$build/prefix/drive_c/ntfs-tests")
expect_nothing_left() {  # expect_nothing_left CASE
    mounted && fail "$1: the volume stayed mounted after ctest"
    local link
    for link in "${links[@]}"; do [ -L "$link" ] && fail "$1: $link stayed"; done
    compgen -G "$build/ntfs/users/*" >/dev/null && fail "$1: a user stayed registered: $(ls "$build/ntfs/users")"
}

# Without FUSE: the set-up passes, the test skips, and the closing lines (no -V) say so.
NTFS_FUSE_DEVICE=$work/no-fuse ctest --test-dir "$build" >out.txt 2>&1 ||
    fail "ctest without FUSE failed: $(cat out.txt)"
tail -n 3 out.txt | grep -qxF "== 1 ntfs test(s) skipped, no NTFS volume: no $work/no-fuse (it needs root and FUSE)" ||
    fail "without FUSE the closing lines do not count the skip: $(tail -n 5 out.txt)"
grep -q 'probe_ntfs .*Skipped' out.txt || fail "without FUSE the probe did not skip: $(cat out.txt)"
expect_nothing_left "without FUSE"

# With the volume there, the closing line names each reason the skipped tests gave.
script=$src/testbed/ntfs_volume.sh
beds=$work/beds
mkdir -p "$beds"
skip_with() { echo "ntfs bed skipped: $1"; exit 77; }
export -f skip_with
for why in "C:\\x lists a named stream as a file" "C:\\x lists a named stream as a file" "the probe was told so"; do
    bash "$script" "$beds" "$beds/prefix" bed bash -c 'skip_with "$1"' _ "$why" >/dev/null
done
said=$(bash "$script" "$beds" "$beds/prefix" report)
[ "$said" = "== 3 ntfs test(s) skipped, C:\\x lists a named stream as a file (2); the probe was told so (1)" ] ||
    fail "the closing line does not name the skips' reasons: $said"

can_mount=1
[ "$(id -u)" -eq 0 ] && [ -e /dev/fuse ] || can_mount=0
if [ $can_mount -eq 1 ]; then
    # On this machine: mounted for the run, gone after it, no closing line.
    ctest --test-dir "$build" >out.txt 2>&1 || fail "ctest with the volume failed: $(cat out.txt)"
    grep -q 'probe_ntfs .*Passed' out.txt || fail "the probe saw no NTFS volume: $(cat out.txt)"
    grep -q 'ntfs test(s) skipped' out.txt && fail "a skip line although nothing skipped: $(cat out.txt)"
    expect_nothing_left "a whole run"

    # Killed while its test runs: no clean-up test, the volume goes all the same.
    mkfifo "$work/hold" "$work/ready"
    PROBE_HOLD=$work/hold PROBE_READY=$work/ready ctest --test-dir "$build" >out.txt 2>&1 &
    ctest_pid=$!
    exec {hold_fd}<>"$work/hold"
    read -r held <"$work/ready"
    [ "$held" = held ] || fail "the held probe did not start"
    mounted || fail "the volume is not mounted while its test runs"
    kill -KILL "$ctest_pid"
    wait "$ctest_pid" 2>/dev/null
    echo go >&"$hold_fd"
    # The watcher leaves once it sees ctest gone (tail --pid looks each second).
    for _ in $(seq 100); do mounted || break; sleep 0.1; done
    expect_nothing_left "a killed ctest"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
if [ $can_mount -eq 0 ]; then
    echo "ntfs fixture: the mount cases need root and /dev/fuse; only the case without FUSE ran"
    exit 77
fi
echo "ok: ntfs fixture"
