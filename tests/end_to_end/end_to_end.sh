#!/usr/bin/env bash
# The host stand-in with speedup.dll and the product's stand-ins, under Wine:
# a first start walks C:\windows at once; the records it writes on a small
# tree there must hold the md5sum of each file; a Ctrl+C ends the walk with
# the exit lines; a second start takes a fingerprinted file's digest from its
# record without reading the file, and a withdrawing verdict deletes a record;
# speedupctl audit then finds the records that no longer match their files.
# The tree also holds names that Win32 would re-read (devices, trailing dots
# and spaces), two links back to its own folders and a fan of links (D00..D19,
# each holding two links to the next): the walk leaves the tree (a file listed
# after it gets its verdict) and each entry gets its own record. Past MAX_PATH
# a "d.\x.dll" beside its decoy "d\x.dll" is never opened, and names with
# look-alikes of '\' and '/' show in the log as '?', never as another path.
# With --ntfs the tree lies on the NTFS volume (C:\windows\disk-ntfs), where
# records are real streams; without the volume the test is skipped (exit 77).
#   end_to_end.sh BUILD_DIR [--ntfs]
set -euo pipefail
# Wine takes Unix file names and arguments through the locale's charset.
export LC_ALL=C.UTF-8

BUILD=$(cd "$1" && pwd)
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../demo/staging.sh
. "$ROOT/demo/staging.sh"
# shellcheck source=e2e_steps.sh
. "$ROOT/tests/end_to_end/e2e_steps.sh"

TAG=e2e-$$
INSTALL=$DRIVE_C/speedup-$TAG
INSTALL_WIN="C:\\speedup-$TAG"
# Listed in name order, "E2E..." (or "disk-ntfs") comes right after "command" in C:\windows.
BED=${2:---plain}
choose_walk "$BED"
TREE=$WALK/E2E-$TAG
TREE_WIN="$WALK_WIN\\E2E-$TAG"
# Listed right after the tree.
AFTER=$WALK/E2E-$TAG.dll
AFTER_WIN="$WALK_WIN\\E2E-$TAG.dll"
PIPE="\\\\.\\pipe\\speedup-$TAG"
LOG=$INSTALL/log/speedup.log
DETAIL=$INSTALL/log/speedup2.log

cleanup() {
    stop_all_programs
    [ -n "${KEEP_E2E:-}" ] || rm -rf "$TREE" "$AFTER" "$AFTER:QOR" "$INSTALL"  # under Wine the record is a file of its own
    reg_delete_key "$PRODUCT_KEY"
    reg_set "$HOST_KEY" LoadImages REG_MULTI_SZ ''
}
trap cleanup EXIT

stage_install "$INSTALL"
write_settings "$INSTALL/speedup.ini" Overlay=32768 IoIdle=0 StartupDelay=0
mkdir -p "$TREE/sub"
head -c 50000 /dev/urandom >"$TREE/a.exe"
head -c 4097 /dev/urandom >"$TREE/sub/b.dll"
head -c 9000 /dev/urandom >"$TREE/c.ocx"
head -c 100 /dev/urandom >"$TREE/d.dll"
A_MD5=$(md5_of "$TREE/a.exe")
B_MD5=$(md5_of "$TREE/sub/b.dll")
C_MD5=$(md5_of "$TREE/c.ocx")
D_MD5=$(md5_of "$TREE/d.dll")
mkdir -p "$TREE/dir" "$TREE/dir." "$TREE/dir "
HOSTILE=(nul.dll com1.dll con.exe 'dir/a.exe' 'dir./a.exe' 'dir /a.exe')
size=300
for f in "${HOSTILE[@]}"; do
    head -c $((size += 1)) /dev/urandom >"$TREE/$f"
done
ln -s "$TREE" "$TREE/sub/up"
ln -s "$TREE/sub" "$TREE/sub/self"
# Look-alikes: U+FF3C (fullwidth reverse solidus), U+2215 (division slash), and Cyrillic.
LOOKALIKE=($'system32\uff3ckernel32.dll' $'evil\u2215..\u2215..\u2215notepad.exe' $'\u0436\u0443\u0440\u043d\u0430\u043b.dll')
LOOKALIKE_LOGGED=('system32?kernel32.dll' 'evil?..?..?notepad.exe' '??????.dll')
for f in "${LOOKALIKE[@]}"; do
    head -c $((size += 1)) /dev/urandom >"$TREE/$f"
done
for i in $(seq -w 0 19); do
    mkdir -p "$TREE/fan/D$i"
    head -c $((size += 1)) /dev/urandom >"$TREE/fan/D$i/f$i.dll"
    [ "$i" = 19 ] || for link in x y; do ln -s "../D$(printf '%02d' $((10#$i + 1)))" "$TREE/fan/D$i/$link"; done
done
# Past MAX_PATH (the folder of q alone has more than 260 characters).
DEEP=$TREE/$(printf 'l%.0s' $(seq 200))/$(printf 'm%.0s' $(seq 60))/q
DEEP_WIN="$TREE_WIN\\$(printf 'l%.0s' $(seq 200))\\$(printf 'm%.0s' $(seq 60))\\q"
mkdir -p "$DEEP/d" "$DEEP/d."
head -c 1000 /dev/urandom >"$DEEP/d/x.dll"
head -c 1001 /dev/urandom >"$DEEP/d./x.dll"
head -c 200 /dev/urandom >"$AFTER"
hostile_rules=()
for f in "${HOSTILE[@]}" "${LOOKALIKE[@]}" "../E2E-$TAG.dll"; do
    hostile_rules+=("$(md5_of "$TREE/$f") 2")
done
rules() {  # verdict of a.exe's first content and of c.ocx, then extra lines
    {
        echo "$A_MD5 $1"
        echo "$B_MD5 4"
        echo "$C_MD5 $2"
        echo "$D_MD5 5"
        shift 2
        local line
        for line in "$@"; do echo "$line"; done
        echo "* 1"
    } >"$INSTALL/moxrep_rules.txt"
}
rules 2 2 "${hostile_rules[@]}"

check "regsvr32 lists the module and sets FirstSpeedup" register_module "$INSTALL_WIN\\speedup.dll" "$PIPE"

verdicts_for_tree() {  # every candidate of the tree has a line in the detail log since line $1
    local f
    for f in a.exe 'sub\b.dll' c.ocx d.dll nul.dll com1.dll con.exe 'dir\a.exe' 'dir.\a.exe' 'dir \a.exe' \
        "${LOOKALIKE_LOGGED[@]}"; do
        tail -n +$(($1 + 1)) "$DETAIL" 2>/dev/null | grep -qF "] $TREE_WIN\\$f" || return 1
    done
    tail -n +$(($1 + 1)) "$DETAIL" 2>/dev/null | grep -qF "] $AFTER_WIN"
}
wait_for_tree() {
    local deadline=$((SECONDS + 90))
    until verdicts_for_tree "$1"; do
        [ $SECONDS -ge $deadline ] && return 1
        sleep 0.3
    done
}

# --- first start ------------------------------------------------------------
start_host_and_services "$INSTALL/host1.txt"
check "verdicts for the tree arrive" wait_for_tree 0
stop_program "$host" && code=0 || code=$?
check "Ctrl+C: the host exits 0" [ "$code" = 0 ]
check "host stopped, uninitialised and released the module in order" \
    grep -qzE 'speedup.dll: Stop 0x00000000.*speedup.dll: Uninitialize 0x00000000.*speedup.dll: Release 0' \
    "$INSTALL/host1.txt"
check "the walk was stopped with the exit lines in order" \
    bash -c "sed -e 's/^\[[0-9: -]*\] //' -e 's/\r\$//' '$LOG' | tr '\n' '|' |
        grep -qF \"It's the first windows scan after install!|\" &&
        sed -e 's/^\[[0-9: -]*\] //' -e 's/\r\$//' '$LOG' | tr '\n' '|' |
        grep -qF 'Start EndWorkThread...|First scan end!|Begin sleep about 12 hours!|Got a exit signal!|ScanThreadRoutine end!|End EndWorkThread!'"
check "a.exe: record header" record_header_ok "$TREE/a.exe"
check "a.exe: record digest = md5sum" [ "$(record_digest "$TREE/a.exe")" = "$A_MD5" ]
check "sub\\b.dll: record digest = md5sum" [ "$(record_digest "$TREE/sub/b.dll")" = "$B_MD5" ]
check "c.ocx: record digest = md5sum" [ "$(record_digest "$TREE/c.ocx")" = "$C_MD5" ]
check "d.dll (verdict 5): no record" [ ! -e "$TREE/d.dll:QOR" ]
for f in "${HOSTILE[@]}"; do
    check "$f: its own record" [ "$(record_digest "$TREE/$f")" = "$(md5_of "$TREE/$f")" ]
done
check "the walk left the tree: the file after it has its record" [ "$(record_digest "$AFTER")" = "$(md5_of "$AFTER")" ]
for f in "${LOOKALIKE[@]}"; do
    check "$f: its own record" [ "$(record_digest "$TREE/$f")" = "$(md5_of "$TREE/$f")" ]
    check "$f: the pipe line holds the exact name" grep -qxF "[2] $TREE_WIN\\$f" "$INSTALL/pipe.txt"
done
for f in "${LOOKALIKE_LOGGED[@]}"; do
    check "$f: the log line shows '?' for each look-alike" grep -qF "[2] $TREE_WIN\\$f" "$DETAIL"
done
check "no log line names a path the tree does not hold" bash -c "! grep -qF '$TREE_WIN\\system32\\kernel32.dll' '$DETAIL' &&
    ! grep -qF '$TREE_WIN\\evil\\' '$DETAIL' && ! grep -qF '$TREE_WIN\\evil/' '$DETAIL'"
fan_counts_ok() {  # each fan file handed on at most twice: by its own path and through the first link to it
    local i n
    for i in $(seq -w 0 19); do
        n=$(grep -cF "\\f$i.dll" "$DETAIL")
        [ "$n" -ge 1 ] && [ "$n" -le 2 ] || { echo "f$i.dll: $n verdicts"; return 1; }
    done
}
check "the fan of links ended: each of its files handed on once or twice" fan_counts_ok
check "past MAX_PATH neither d.\\x.dll nor its decoy was opened: <206 3>, no verdict" bash -c "
    grep -qF 'Get File hash failed $DEEP_WIN\\d.\\x.dll <206 3>!' '$LOG' &&
    grep -qF 'Get File hash failed $DEEP_WIN\\d\\x.dll <206 3>!' '$LOG' && ! grep -qF '$DEEP_WIN' '$DETAIL'"
check "no link back into the tree was entered" bash -c "! grep -qF '$TREE_WIN\\sub\\up\\' '$DETAIL' &&
    ! grep -qF '$TREE_WIN\\sub\\self\\' '$DETAIL'"
check "sub\\b.dll handed on once" [ "$(grep -cF "] $TREE_WIN\\sub\\b.dll" "$DETAIL")" = 1 ]
check "pipe line for a.exe" grep -qxF "[2] $TREE_WIN\\a.exe" "$INSTALL/pipe.txt"
check "pipe line for d.dll" grep -qxF "[5] $TREE_WIN\\d.dll" "$INSTALL/pipe.txt"
pid_added=$(sed -n 's/.*add_proc_id \([0-9]*\).*/\1/p' "$INSTALL/monitor.txt" | head -n 1)
check "the monitor saw the host added" [ -n "$pid_added" ]
check "... and removed" grep -q "remove_proc_id $pid_added" "$INSTALL/monitor.txt"

# --- second start -------------------------------------------------------------
# Every file of the first lines changes. A fingerprinted one is not to be
# read: its digest must come from its record. a.exe and b.dll keep their
# verdicts (read again, each would be withdrawn); c.ocx's record gets -3 (read
# again, its content would get 2). d.dll, without a record, is read: its new
# content gets 4.
fingerprinted=(a.exe sub/b.dll c.ocx)
for f in "${fingerprinted[@]}" d.dll; do head -c 10 /dev/urandom >>"$TREE/$f"; done
rules 2 -3 "$(md5_of "$TREE/a.exe") -3" "$(md5_of "$TREE/sub/b.dll") -3" "$(md5_of "$TREE/c.ocx") 2" \
    "$(md5_of "$TREE/d.dll") 4" "${hostile_rules[@]}"
rm -f "$INSTALL/speedup.cache"
# Access times show reads too, where a record has time stamps of its own and
# every read reaches the file system. On ntfs-3g a record shares its file's,
# and a read served from the page cache touches neither.
if [ "$BED" = --ntfs ]; then
    echo "note: on ntfs-3g access times do not show reads; the digests do"
else
    touch -a -d '2000-01-01 00:00:00' "${fingerprinted[@]/#/$TREE/}" "$TREE/d.dll"
fi
mark=$(grep -c '' "$DETAIL")
start_program "$INSTALL/host2.txt" "$INSTALL_WIN\\QORSvc.exe"
host=$LAST_PID
check "verdicts for the tree arrive again" wait_for_tree "$mark"
stop_program "$host" && code=0 || code=$?
check "second host exits 0" [ "$code" = 0 ]
check "a later start takes the delay path" grep -q "It's not the first windows scan after install!" "$LOG"
second_verdict() { tail -n +$((mark + 1)) "$DETAIL" | tr -d '\r' | grep -F "] $TREE_WIN\\$1" | sed 's/^\[[0-9: -]*\] //'; }
check "the second walk read none of the fingerprinted files: their verdicts are of their records' digests" \
    [ "$(second_verdict a.exe) $(second_verdict 'sub\b.dll') $(second_verdict c.ocx)" = \
      "[2] $TREE_WIN\\a.exe [4] $TREE_WIN\\sub\\b.dll [-3] $TREE_WIN\\c.ocx" ]
check "d.dll without a record was read: its verdict is of its new content" \
    [ "$(second_verdict d.dll)" = "[4] $TREE_WIN\\d.dll" ]
if [ "$BED" != --ntfs ]; then
    for f in "${fingerprinted[@]}"; do
        check "$f was not read (access time)" bash -c "stat -c %x '$TREE/$f' | grep -q '^2000-01-01'"
    done
    check "d.dll was read (access time)" bash -c "! stat -c %x '$TREE/d.dll' | grep -q '^2000-01-01'"
fi
check "a.exe kept its record (digest from the record, verdict 2)" [ "$(record_digest "$TREE/a.exe")" = "$A_MD5" ]
check "c.ocx: -3 deleted its record" [ ! -e "$TREE/c.ocx:QOR" ]
check "sub\\b.dll kept its record" [ "$(record_digest "$TREE/sub/b.dll")" = "$B_MD5" ]
# The record the module still trusts is what the operator's audit flags.
audit_out=$(wine "$INSTALL_WIN\\speedupctl.exe" audit "$TREE_WIN" 2>&1 | tr -d '\r') && audit_code=0 || audit_code=$?
check "audit: stale records, exit 1" [ "$audit_code" = 1 ]
check "audit: the stale line holds both digests" \
    grep -qxF "$TREE_WIN\\a.exe: record $A_MD5, stale: content $(md5_of "$TREE/a.exe")" <<<"$audit_out"
check "audit: b.dll's record is stale too" \
    grep -qxF "$TREE_WIN\\sub\\b.dll: record $B_MD5, stale: content $(md5_of "$TREE/sub/b.dll")" <<<"$audit_out"
check "audit: nul.dll and com1.dll are read as themselves, current" bash -c '
    grep -qxF "$1\\nul.dll: record $2, current" <<<"$4" && grep -qxF "$1\\com1.dll: record $3, current" <<<"$4"' \
    _ "$TREE_WIN" "$(md5_of "$TREE/nul.dll")" "$(md5_of "$TREE/com1.dll")" "$audit_out"

stop_program "$listener" || true
stop_program "$monitor" || true
if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; host output:"
    cat "$INSTALL/host1.txt" "$INSTALL/host2.txt"
    echo "log:"
    tr -d '\r' <"$LOG" | tail -n 40
    exit 1
fi
echo "all checks passed"
