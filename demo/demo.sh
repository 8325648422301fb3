#!/usr/bin/env bash
# The main job end to end: the service host stand-in loads speedup.dll, which
# walks the Wine prefix's C:\windows, digests and submits the executables,
# and turns the checker's verdicts into fingerprint records; a second run
# takes the digests of fingerprinted files from their records. The demo files
# lie on the NTFS volume that ./run mounts (C:\windows\disk-ntfs), where
# records are real streams; without it, on Wine's emulation of streams.
#   demo/demo.sh BUILD_DIR        (./run demo calls it after the build)
set -euo pipefail

BUILD=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=staging.sh
. "$HERE/staging.sh"

INSTALL=$DRIVE_C/speedup-demo
INSTALL_WIN='C:\speedup-demo'
missing=$(ntfs_walk_missing)
if [ -z "$missing" ]; then
    DEMO=$NTFS_WALK/Demo
    DEMO_WIN="$NTFS_WALK_WIN\\Demo"
    VOLUME="NTFS (ntfs-3g): a record is a stream of its file, which the walk never meets"
else
    DEMO=$WINDIR_UNIX/Demo
    DEMO_WIN='C:\windows\Demo'
    VOLUME="Wine's emulation: a record is a file \"name:QOR\" of its own, which the walk meets"
fi
PIPE='\\.\pipe\speedup-demo'
LOG=$INSTALL/log/speedup.log
DETAIL=$INSTALL/log/speedup2.log
OUT=$INSTALL/out
WALK_LIMIT=900  # seconds; the first walk of this prefix takes about three minutes

say() { printf '\n== %s\n' "$*"; }
# Program output as a Wine console writes it (CR LF), indented.
indent() { tr -d '\r' <"$1" | sed 's/^/  /'; }
trap 'stop_all_programs' EXIT

# ---------------------------------------------------------------------------
say "staging $INSTALL_WIN"
stage_install "$INSTALL"
mkdir -p "$OUT"
write_settings "$INSTALL/speedup.ini" Overlay=32768 IoIdle=0 StartupDelay=0
echo "speedup.ini: Overlay 32768 (every file), IoIdle 0 (no pacing), StartupDelay 0"

[ -z "$missing" ] || echo "no NTFS volume ($missing): the demo files go on Wine's emulation of streams"
say "demo files under $DEMO_WIN"
echo "volume: $VOLUME"
rm -rf "$WINDIR_UNIX/Demo" "$NTFS_WALK/Demo"
mkdir -p "$DEMO/tools"
make_file() { head -c "$2" /dev/urandom >"$DEMO/$1"; }
make_file keep.exe 40000
make_file tools/safe.ocx 25000
make_file tools/revoked.dll 60000
make_file bad.exe 30000
make_file odd.dll 20000
make_file big.dll 3000000
printf 'not a program\r\n' >"$DEMO/readme.txt"
DEMO_FILES=(keep.exe tools/safe.ocx tools/revoked.dll bad.exe odd.dll big.dll readme.txt)
win_of() { printf '%s\\%s' "$DEMO_WIN" "${1//\//\\}"; }

# The checker stand-in's verdicts by digest, "*" for every other file: of
# each candidate's first content, and (second run) of its changed content.
CANDIDATES=(keep.exe tools/safe.ocx tools/revoked.dll bad.exe odd.dll)
declare -A VERDICT=([keep.exe]=2 [tools/safe.ocx]=4 [tools/revoked.dll]=2 [bad.exe]=-3 [odd.dll]=5)
declare -A CHANGED_VERDICT=([keep.exe]=-3 [tools/safe.ocx]=-3 [tools/revoked.dll]=2 [bad.exe]=5 [odd.dll]=-3)
declare -A FIRST_MD5=() CHANGED_MD5=()
for f in "${CANDIDATES[@]}"; do FIRST_MD5[$f]=$(md5_of "$DEMO/$f"); done
write_rules() {
    local f
    {
        for f in "${CANDIDATES[@]}"; do
            echo "${FIRST_MD5[$f]} ${VERDICT[$f]}"
            [ -z "${CHANGED_MD5[$f]:-}" ] || echo "${CHANGED_MD5[$f]} ${CHANGED_VERDICT[$f]}"
        done
        # Windows' own files get "pending" (1): a line each in the log and on
        # the pipe, no record. (Wine lists a stream as a file "name:QOR" of
        # its own, which a later walk would pay a second for.)
        echo "* 1"
    } >"$INSTALL/moxrep_rules.txt"
}
write_rules
printf '  %-20s %-8s %s\n' file verdict group
printf '  %-20s %-8s %s\n' keep.exe 2 fingerprint tools/safe.ocx 4 fingerprint tools/revoked.dll 2 \
    "fingerprint (withdrawn, -3, before the second run)" bad.exe -3 withdrawing odd.dll 5 other \
    big.dll - "over 2 MB: not digested" readme.txt - "not .exe/.dll/.ocx: not submitted"

say "load list and registration (Wine's regsvr32)"
register_module "$INSTALL_WIN\\speedup.dll" "$PIPE"
echo "LoadImages lists speedup.dll; FirstSpeedup = 1; SP_Log = 1; SP_Param3 = $PIPE"

# Files under C:\windows (the volume's folder too) that carry a record: a
# record is looked up by its file's name, as it is no file of its own on NTFS.
count_records() {
    local n=0 f
    while IFS= read -r -d '' f; do [ -e "$f:QOR" ] && n=$((n + 1)); done \
        < <(find -L "$WINDIR_UNIX" -type f ! -name '*:QOR' -print0 2>/dev/null)
    echo $n
}
qor_before=$(count_records)
# The tree's own counts, only to compare the run's figures with.
files_in_tree=$(find -L "$WINDIR_UNIX" -type f ! -name '*:QOR' | wc -l)
candidates_in_tree=$(find -L "$WINDIR_UNIX" -type f ! -name '*:QOR' \( -iname '*.exe' -o -iname '*.dll' -o -iname '*.ocx' \) | wc -l)

lines_of() {
    local n
    n=$(grep -c '' "$1" 2>/dev/null) || true
    echo "${n:-0}"
}
# A run's walk is whole only if the demo itself stopped the host after
# "First scan end!": the module writes that line after a Stop mid-walk too.
# Fails with a line when the host has exited (by itself or killed), or the
# log after line $3 shows a Stop the demo did not send. $1 the run, $2 the pid.
host_running() {
    local code=0
    if tail -n +$(($3 + 1)) "$LOG" 2>/dev/null | grep -qF 'Got a exit signal!'; then
        cut_short "$1: the log shows \"Got a exit signal!\": the host was stopped before the demo stopped it, its walk was cut short"
    elif ! kill -0 "$2" 2>/dev/null; then
        wait "$2" || code=$?
        [ "$code" -le 128 ] || code="$code, signal $((code - 128))"
        cut_short "$1: the host exited (exit code $code) before the demo stopped it: its walk was cut short"
    fi
}
# The line of a failed run, past the progress line on a terminal.
cut_short() {
    [ -t 1 ] && echo
    echo "$1" >&2
    return 1
}
# Ctrl+C from the demo to a host still its own to stop, which must exit 0.
stop_host() {
    local code=0
    host_running "$@" || exit 1
    stop_program "$2" || code=$?
    if [ "$code" != 0 ]; then
        echo "$1: the host exited with code $code after the demo's Ctrl+C" >&2
        exit 1
    fi
}
EVENTS=$INSTALL/moxrep_events.txt
# The checker stand-in's "released: submitted S answered A dropped D" lines
# after line $1 of its events file, one per checker list released.
checker_counts() { tail -n +$(($1 + 1)) "$EVENTS" 2>/dev/null | tr -d '\r' | sed -n 's/^released: //p'; }
# A figure of those lines: $2 is submitted, answered or dropped (summed).
checker_figure() {
    checker_counts "$1" | awk -v key="$2" '{ for (i = 1; i < NF; i++) if ($i == key) n += $(i + 1) } END { print n + 0 }'
}
# The records on disk under C:\windows: speedupctl audit's counts line (its
# walk is the module's own), else the files with a stream found by find.
records_on_disk() {
    if [ -f "$INSTALL/speedupctl.exe" ]; then
        (cd "$DRIVE_C" && wine "$INSTALL_WIN\\speedupctl.exe" audit 'C:\windows' 2>/dev/null) | tr -d '\r' |
            sed -n 's/^audit: //p' | tail -n 1
        echo "(speedupctl audit C:\\windows)"
    else
        echo "$(count_records) files with a \"name:QOR\" stream (find)"
    fi
}

# ---------------------------------------------------------------------------
say "first run: the host waits for the monitor service and the pipe listener"
log_mark=$(lines_of "$LOG")
events_mark=$(lines_of "$EVENTS")
start_program "$OUT/host1.txt" "$INSTALL_WIN\\QORSvc.exe" --after SpeedupDemo.Monitor.Ready \
    --after SpeedupDemo.Pipe.Ready
host=$LAST_PID
wait_for_line "$OUT/host1.txt" 'waiting for SpeedupDemo.Pipe.Ready' 30
start_program "$OUT/monitor.txt" "$INSTALL_WIN\\PelionSvc.exe" --log "$INSTALL_WIN\\PelionSvc.log" \
    --ready-event SpeedupDemo.Monitor.Ready
monitor=$LAST_PID
start_program "$OUT/pipe.txt" "$INSTALL_WIN\\pipe_listener.exe" "$PIPE" --ready SpeedupDemo.Pipe.Ready
listener=$LAST_PID
wait_for_line "$OUT/host1.txt" 'speedup.dll: Start' 60
indent "$OUT/host1.txt"

# On a terminal one line rewritten in place, else a line every 10 s.
last_report=-10
progress() {
    local verdicts fps last
    if [ ! -t 1 ] && [ $((SECONDS - last_report)) -lt 10 ]; then return 0; fi
    last_report=$SECONDS
    verdicts=$(grep -c '' "$DETAIL" 2>/dev/null || true)
    fps=$(($(count_records) - qor_before))
    last=$(tail -n 1 "$DETAIL" 2>/dev/null | sed -e 's/^\[[0-9: -]*\] //' -e 's/\r$//' | cut -c1-60)
    printf '\r  %4ds  verdicts %4d  fingerprints %2d  %-60s' $((SECONDS - started)) "${verdicts:-0}" "$fps" "$last"
    [ -t 1 ] || echo
}
say "walking C:\\windows ($files_in_tree files in the tree, by find; each file that is not .exe/.dll/.ocx costs a 1 s pause)"
started=$SECONDS
deadline=$((SECONDS + WALK_LIMIT))
until tail -n +$((log_mark + 1)) "$LOG" 2>/dev/null | grep -qF 'First scan end!'; do
    host_running "first run" "$host" "$log_mark" || exit 1
    if [ $SECONDS -ge $deadline ]; then
        echo
        echo "first run: the walk did not end within $WALK_LIMIT s" >&2
        exit 1
    fi
    progress
    sleep 0.5
done
last_report=-10
progress
[ -t 1 ] && echo
walk_seconds=$((SECONDS - started))
say "stopping the host (Ctrl+C)"
stop_host "first run" "$host" "$log_mark"
indent "$OUT/host1.txt" | grep -E 'stopping|Stop|Uninitialize|Release|exit'

# ---------------------------------------------------------------------------
hash_failures=$(grep -c 'Get File hash failed' "$LOG" || true)
write_failures=$(grep -c 'Write fingerprint failed' "$LOG" || true)
# Each "<codes>" of those lines with its count: "<0 4> 81".
hash_codes=$(log_texts "$LOG" | sed -n 's/^Get File hash failed .* \(<[^>]*>\)!$/\1/p' | sort | uniq -c |
    awk '{ n = $1; $1 = ""; printf "%s%s %d", sep, substr($0, 2), n; sep = ", " }')
verdicts=$(grep -c '' "$DETAIL" || true)
fingerprint_verdicts=$(log_texts "$DETAIL" | grep -cE '^\[(2|4)\] ' || true)
submitted=$(checker_figure "$events_mark" submitted)
answered=$(checker_figure "$events_mark" answered)
dropped=$(checker_figure "$events_mark" dropped)
if [ -z "$(checker_counts "$events_mark")" ]; then
    submitted="none: moxrep_events.txt has no \"released:\" line"
    answered=-
    dropped=-
fi
tree_check=
[ "$answered" = - ] || tree_check="; submitted + refused = $((submitted + hash_failures))"
say "summary of the first run (walk: $walk_seconds s)"
printf '  %-44s %s\n' \
    "submitted (checker, moxrep_events.txt)" "$submitted" \
    "answered, dropped (checker)" "$answered, $dropped" \
    "verdicts logged (speedup2.log lines)" "$verdicts ($fingerprint_verdicts of them 2 or 4: fingerprint)" \
    "refused (speedup.log \"Get File hash failed\")" "$hash_failures${hash_codes:+ (codes: $hash_codes)}" \
    "refused (speedup.log \"Write fingerprint...\")" "$write_failures" \
    "records on disk" "$(records_on_disk | paste -sd ' ')" \
    "pipe lines received (pipe_listener)" "$(lines_of "$OUT/pipe.txt")" \
    ".exe/.dll/.ocx in the tree (find)" "$candidates_in_tree$tree_check" \
    "log" "$INSTALL_WIN\\log\\speedup.log, speedup2.log"
echo "  monitor service:"
indent "$OUT/monitor.txt" | grep -E 'add_proc_id|remove_proc_id' | sed 's/^/  /' || echo "    (no add/remove lines)"
echo "  the demo files:"
show_demo() {
    local f verdict digest
    for f in "${DEMO_FILES[@]}"; do
        verdict=$(log_texts "$DETAIL" | grep -F "] $(win_of "$f")" | tail -n 1 | sed 's/^\[\(-\{0,1\}[0-9]*\)\].*/\1/' || true)
        digest=$(record_digest "$DEMO/$f")
        if [ -z "$digest" ]; then
            digest="no record"
        elif [ "$digest" = "$(md5_of "$DEMO/$f")" ]; then
            digest="record, digest = md5sum"
        else
            digest="record, digest $digest differs from md5sum"
        fi
        printf '    %-20s verdict %-4s %s\n' "$f" "${verdict:--}" "$digest"
    done
}
show_demo
echo "  last pipe lines:"
indent "$OUT/pipe.txt" | grep -F 'Demo' | sed 's/^/  /' || true
if [ -f "$INSTALL/speedupctl.exe" ]; then
    echo "  speedupctl show --verify:"
    (cd "$DEMO" && wine "$INSTALL_WIN\\speedupctl.exe" show --verify keep.exe tools\\safe.ocx tools\\revoked.dll \
        2>&1 | tr -d '\r' | sed 's/^/    /') || true
fi

# ---------------------------------------------------------------------------
say "second run: every demo file has changed since its verdict; revoked.dll's first content gets -3"
# Read again, a candidate's changed content would get another verdict than
# the digest in its record: the verdicts show which files were read.
for f in "${DEMO_FILES[@]}"; do printf 'changed\r\n' >>"$DEMO/$f"; done
VERDICT[tools/revoked.dll]=-3
for f in "${CANDIDATES[@]}"; do CHANGED_MD5[$f]=$(md5_of "$DEMO/$f"); done
write_rules
printf '  %-20s %-14s %s\n' file "first content" "changed content"
for f in "${CANDIDATES[@]}"; do printf '  %-20s %-14s %s\n' "$f" "${VERDICT[$f]}" "${CHANGED_VERDICT[$f]}"; done
# The checker would answer from its cache (7 days for "normal"): start afresh.
rm -f "$INSTALL/speedup.cache"
detail_mark=$(grep -c '' "$DETAIL" || true)
log_mark=$(lines_of "$LOG")
events_mark=$(lines_of "$EVENTS")
start_program "$OUT/host2.txt" "$INSTALL_WIN\\QORSvc.exe"
host=$LAST_PID
# A later start: StartupDelay (0) first. Stop once every demo candidate had its verdict.
demo_done() {
    local f
    for f in "${CANDIDATES[@]}"; do
        tail -n +$((detail_mark + 1)) "$DETAIL" 2>/dev/null | grep -qF "] $(win_of "$f")" || return 1
    done
}
deadline=$((SECONDS + 120))
until demo_done || [ $SECONDS -ge $deadline ]; do
    host_running "second run" "$host" "$log_mark" || exit 1
    sleep 0.5
done
# The listing is in name order: after "command", "Demo" (or "disk-ntfs") comes
# second; give the walk a moment past it, then stop.
sleep 1
stop_host "second run" "$host" "$log_mark"
log_texts "$LOG" | grep -E "It's not the first|Delay|Scan end|Got a exit|ScanThreadRoutine end" | tail -n 6 | sed 's/^/  /'
echo "  the demo files ($VOLUME):"
read_files=() from_record_files=() unread_files=() recorded_files=() unrecorded_files=()
for f in "${DEMO_FILES[@]}"; do
    verdict=$(tail -n +$((detail_mark + 1)) "$DETAIL" | sed -e 's/^\[[0-9: -]*\] //' -e 's/\r$//' |
        grep -F "] $(win_of "$f")" | tail -n 1 | sed 's/^\[\(-\{0,1\}[0-9]*\)\].*/\1/' || true)
    if [ -z "$verdict" ]; then
        source_of="not submitted"; unread_files+=("$f")
    elif [ "$verdict" = "${CHANGED_VERDICT[$f]:-}" ]; then
        source_of="read"; read_files+=("$f")
    elif [ "$verdict" = "${VERDICT[$f]:-}" ]; then
        source_of="from record"; from_record_files+=("$f")
    else
        source_of="?"
    fi
    digest=$(record_digest "$DEMO/$f")
    if [ -z "$digest" ]; then
        record="no record"; unrecorded_files+=("$f")
    elif [ "$digest" = "${FIRST_MD5[$f]:-}" ]; then
        record="record kept, digest = md5sum of the first content"; recorded_files+=("$f")
    else
        record="record of digest $digest"; recorded_files+=("$f")
    fi
    printf '    %-20s verdict %-4s %-14s %s\n' "$f" "${verdict:--}" "$source_of" "$record"
done
# "read": the verdict is the one its changed content gets; "from record": the
# one its first content got, whose digest only its record still holds.
printf '  %-38s %s\n' \
    "read in the second run" "${read_files[*]:-none}" \
    "digest from its record, not read" "${from_record_files[*]:-none}" \
    "not submitted" "${unread_files[*]:-none}" \
    "with a record now" "${recorded_files[*]:-none}" \
    "without a record now" "${unrecorded_files[*]:-none}" \
    "checker (moxrep_events.txt)" "$(checker_counts "$events_mark" | paste -sd ';')"

say "stopping the monitor service and the pipe listener"
stop_program "$listener" || true
stop_program "$monitor" || true
indent "$OUT/monitor.txt" | grep -E 'remove_proc_id' | tail -n 1 || true
echo
echo "Logs: $INSTALL/log/ (speedup.log, speedup2.log), host and service output: $OUT/"
