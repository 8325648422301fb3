#!/usr/bin/env bash
# bench.sh BUILD_DIR [SECTION...]: the benchmarks, one section after another,
# or only the sections named (--list names them). Each section measures its
# sides in one run and prints their ratio. ./run bench calls this with the
# build done, the Wine prefix made and a wineserver running.
# Ctrl+C (SIGINT, or SIGTERM) ends the whole bench at once: the running
# section's processes are stopped, what the bench made in the build's temp
# folders is removed, a line says so, and the exit code is 130 (143).
set -euo pipefail
build=$1
shift
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
native=$build/native
trees=$build/bench-trees
prefix=${WINEPREFIX:-$build/wineprefix}

# The sections, in order: bench NAME TITLE COMMAND [ARGS...], one line each.
SECTION_NAMES=()
SECTION_TITLES=()
SECTION_COMMANDS=()
bench() {
    SECTION_NAMES+=("$1")
    SECTION_TITLES+=("$2")
    shift 2
    SECTION_COMMANDS+=("$(printf '%q ' "$@")")
}

md5_section() {
    g++ -std=c++17 -O2 "$root/bench/native/md5_bench.cpp" -lcrypto -o "$native/md5_bench"
    "$native/md5_bench" "$build/wine-exec" "$build/bin/md5_bench.exe"
}

# The generated trees stay in the build folder and are reused by later runs.
walk_section() {
    local trees_win groups side
    trees_win=$(winepath -w "$trees" 2>/dev/null)
    "$build/wine-exec" "$build/bin/walk_bench.exe" tree "$trees_win" 10
    "$build/wine-exec" "$build/bin/walk_bench.exe" tree "$trees_win" 100
    "$build/wine-exec" "$build/bin/walk_bench.exe" speed "$trees_win" 100
    echo "peak memory of one walk, each in a fresh process, three times each (deltas from just before the walk):"
    for groups in 10 100; do
        for side in walker bare; do
            for _ in 1 2 3; do
                "$build/wine-exec" "$build/bin/walk_bench.exe" memory "$trees_win" "$groups" "$side"
            done
        done
    done
}

# The digest as submitted and fingerprint verdicts, on Wine's emulation and,
# when it is mounted, on the NTFS volume.
submission_section() {
    "$build/wine-exec" "$build/bin/submission_bench.exe" "Wine's emulation"
    if [ -d "$prefix/drive_c/ntfs-tests" ]; then
        "$build/wine-exec" "$build/bin/submission_bench.exe" "NTFS volume" 'C:\ntfs-tests'
    else
        echo "no NTFS volume mounted: its rows are left out"
    fi
}

# The test beds' accommodations per verdict, both beds in one run when the
# NTFS volume is mounted.
accommodations_section() {
    if [ -d "$prefix/drive_c/ntfs-tests" ]; then
        "$build/wine-exec" "$build/bin/accommodations_bench.exe" 'C:\ntfs-tests'
    else
        "$build/wine-exec" "$build/bin/accommodations_bench.exe"
    fi
}

# shellcheck source=soak_bench.sh
. "$root/bench/soak_bench.sh"

bench md5 "MD5: ours as shipped (32-bit, under Wine) against OpenSSL's MD5() natively, in turns" md5_section
bench file_hash "File digest under Wine: GetFileHash against a bare loop and against record reuse, 4 KB to 2 MB, in folders of a few and of 1000 entries" "$build/wine-exec" "$build/bin/file_hash_bench.exe"
bench submission "Submission under Wine: the digest as submitted (identity included) and fingerprint verdicts, each beside its bare core, on both beds" submission_section
bench accommodations "The test beds' accommodations per verdict: the listed spelling in folders of 5 and 2001 entries, the coupled-volume retry and its parts, on both beds" accommodations_section
bench verdict "Verdicts: records per verdict from a checker 600 submissions late; the awaiting memory's cost at full size" "$build/wine-exec" "$build/bin/verdict_bench.exe"
bench stopping "Stopping: a Flush of 21 verdicts on 2 MB files with nothing kept against digests kept (the mutex hold); Stop while a burst of 1000 verdicts is answered, kept and not, beside Stop with none due" "$build/wine-exec" "$build/bin/stopping_bench.exe" flush stop
bench walk "Directory walk under Wine: the walker against a bare FindFirstFileW/FindNextFileW loop" walk_section
bench demo_cpu "Demo walk: the host's CPU time per file walked (demo/demo.sh, about three minutes)" "$root/bench/walk_demo_cpu.sh" "$build"
bench soak "Lifecycle soak, long form: 200 whole lifecycles of speedup.dll in a staged install folder" with_monitor soak_long 200
bench stop_latency "Stop at random moments of a walk: distribution against its bound" with_monitor stop_latency 60 1000

list_sections() {
    local i
    for i in "${!SECTION_NAMES[@]}"; do printf '  %-14s %s\n' "${SECTION_NAMES[$i]}" "${SECTION_TITLES[$i]}"; done
}

selected() {
    [ ${#wanted[@]} -eq 0 ] && return 0
    local name
    for name in "${wanted[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

usage() {
    echo "usage: ./run bench [SECTION]...   every section in turn, or only those named; --list names them"
    echo "sections:"
    list_sections
}

wanted=()
for name in "$@"; do
    case $name in
        --list|-l) list_sections; exit 0 ;;
        --help|-h) usage; exit 0 ;;
    esac
    known=0
    for section_name in "${SECTION_NAMES[@]}"; do [ "$section_name" = "$name" ] && known=1; done
    if [ $known -eq 0 ]; then
        printf 'bench: no section "%s"; the sections:\n' "$name" >&2
        list_sections >&2
        exit 2
    fi
    wanted+=("$name")
done

# What a section leaves in the build's temp folders, whether it ends or is
# stopped: the staged soak folder, the monitor's files, the digest, the
# stopping and the accommodations benches' folders in Wine's temp folder (the
# last also on the NTFS volume), a walk tree cut short (no marker).
clean_up() {
    rm -rf "$SOAK_DIR" "$build/bench-pelion.log" "$build/bench-pelion.out"
    local leftover
    for leftover in "$prefix"/drive_c/users/*/Temp/{file_hash,stopping,accommodations}_bench_* \
        "$prefix"/drive_c/users/*/AppData/Local/Temp/{file_hash,stopping,accommodations}_bench_* \
        "$prefix"/drive_c/windows/temp/{file_hash,stopping,accommodations}_bench_* \
        "$prefix"/drive_c/ntfs-tests/accommodations_bench_*; do
        [ -e "$leftover" ] && rm -rf "$leftover"
    done
    for leftover in "$trees"/walk_*; do
        case $leftover in *.complete) continue ;; esac
        [ -e "$leftover" ] && [ ! -e "$leftover.complete" ] && rm -rf "$leftover"
    done
    return 0
}

# Each section runs as a job of its own process group, so that a stop reaches
# every process it started (the Wine programs among them) and nothing else.
set -m
section_pgid=""
current=""

stop_section() {
    [ -n "$section_pgid" ] || return 0
    kill -TERM -- "-$section_pgid" 2>/dev/null || return 0
    local tries=0
    while kill -0 -- "-$section_pgid" 2>/dev/null && [ $tries -lt 50 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    kill -KILL -- "-$section_pgid" 2>/dev/null || true
    { wait "$section_pgid"; } 2>/dev/null || true  # without the shell's job notice
}

# The trap may run inside the wait below, whose stderr is silenced: it
# writes to the bench's own.
exec {bench_stderr}>&2
on_signal() {
    local signal=$1
    trap '' INT TERM  # a second Ctrl+C does not cut the clean-up short
    printf '\n== bench: interrupted (SIG%s) in section %s: stopping it; no further section runs\n' \
        "$signal" "${current:-none}" >&"$bench_stderr"
    stop_section
    clean_up
    printf '== bench: stopped, the section'\''s processes ended and its temporary files removed\n' >&"$bench_stderr"
    trap - "$signal" EXIT
    # Ends by the signal itself, so that ./run (and a shell) see the interrupt.
    kill -"$signal" $$
}
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap clean_up EXIT

mkdir -p "$native" "$trees"
# shellcheck source=../testbed/packages.sh
. "$root/testbed/packages.sh"
need=()
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/openssl/md5.h ] || need+=(libssl-dev)
install_packages "${need[@]}"

started=$SECONDS
for i in "${!SECTION_NAMES[@]}"; do
    selected "${SECTION_NAMES[$i]}" || continue
    current=${SECTION_NAMES[$i]}
    printf '\n== %s (%s)\n' "${SECTION_TITLES[$i]}" "$current"
    section_start=$SECONDS
    eval "${SECTION_COMMANDS[$i]}" </dev/null &
    section_pgid=$!
    code=0
    { wait "$section_pgid"; } 2>/dev/null || code=$?
    section_pgid=""
    [ $code -eq 0 ] || { printf '== bench: section %s failed (exit %d)\n' "$current" "$code" >&2; exit "$code"; }
    printf '(section %s: %d s)\n' "$current" $((SECONDS - section_start))
done
current=""
printf '\n== bench: done in %d min %d s\n' $(((SECONDS - started) / 60)) $(((SECONDS - started) % 60))
