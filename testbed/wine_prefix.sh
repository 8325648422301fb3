#!/usr/bin/env bash
# The build's Wine prefix: 32-bit, of its own, reporting Windows XP, and the
# persistent wineserver that a run's Windows programs share. ./run and the
# CTest fixture both go through here.
#   wine_prefix.sh PREFIX prepare [TMP]   make the prefix once, serve it, check it
#                                   reports XP; with TMP (the bin folder's tmp), remove
#                                   the folders that interrupted tests left there
#   wine_prefix.sh PREFIX stop      stop the server that prepare started (no other)
set -euo pipefail
# The server and Wine's services outlive this script: they must not hold the
# build folder's lock that ./run passes on (testbed/clone_lock.sh).
exec 8>&-
# shellcheck source=clone_lock.sh
. "$(dirname "${BASH_SOURCE[0]}")/clone_lock.sh"

PREFIX=${1:?usage: wine_prefix.sh PREFIX prepare [TMP] | stop}
export WINEARCH=win32 WINEPREFIX=$PREFIX WINEDEBUG=${WINEDEBUG:--all}
unset DISPLAY
READY=$PREFIX/.speedup-ready
# Holds the process id of the server that prepare started.
OWNED=$PREFIX/.speedup-server

say() { printf '== %s\n' "$*"; }

# "pid<TAB>kind<TAB>argv0" of every Wine process of this prefix, kind being
# server or program.
prefix_processes() {
    local dir exe kind
    for dir in /proc/[0-9]*; do
        exe=$(readlink "$dir/exe" 2>/dev/null) || continue
        case ${exe##*/} in
            wineserver|wineserver32|wineserver64) kind=server ;;
            wine|wine64|wine-preloader|wine64-preloader) kind=program ;;
            *) continue ;;
        esac
        { tr '\0' '\n' <"$dir/environ" | grep -qxF "WINEPREFIX=$PREFIX"; } 2>/dev/null || continue
        printf '%s\t%s\t%s\n' "${dir#/proc/}" "$kind" "$(tr '\0' '\n' <"$dir/cmdline" 2>/dev/null | head -n 1)"
    done
}

server_pid() { prefix_processes | awk -F'\t' '$2 == "server" { print $1; exit }'; }

# The prefix's Windows programs, less the services Wine starts itself.
prefix_programs() {
    prefix_processes | awk -F'\t' '
        $2 != "program" { next }
        tolower($3) ~ /^c:\\windows\\system32\\(services|winedevice|explorer|plugplay|svchost|rpcss|conhost)\.exe$/ { next }
        { print $1 "\t" $3 }'
}

is_persistent() { tr '\0' '\n' <"/proc/$1/cmdline" 2>/dev/null | grep -qx -- '-p'; }

# The live ./run or ctest of the prefix's build folder other than this one
# ("./run test, pid N"), if any.
other_run() {
    local line
    line=$(cat "$(clone_holder_file "$(dirname "$PREFIX")")" 2>/dev/null) || return 0
    clone_pid_alive "${line%%$'\t'*}" || return 0
    clone_is_ancestor "${line%%$'\t'*}" && return 0
    printf '%s' "${line#*$'\t'}"
}

refuse_busy_prefix() {
    local run
    run=$(other_run)
    {
        say "programs run in $PREFIX, which this run would share with them:"
        printf '%s\n' "$1" | awk -F'\t' '{ printf "     %s %s\n", $1, $2 }'
        if [ -n "$run" ]; then
            echo "   They are those of $run: run again once it has ended."
        else
            echo "   No ./run or ctest of this build runs, so they are a run on one's own settings or"
            echo "   what an interrupted run left. Once they are done with, stop them (Unix processes:"
            echo "   kill PID; every program of the prefix: WINEPREFIX='$PREFIX' wineserver -k) and run again."
        fi
    } >&2
    exit 1
}

# The folders of test fixtures (TempDir: TAG-PID-N; speedupctl.XXXXXX) in
# TMP, left by an interrupted run: prepare has found no program in the
# prefix and holds the build's lock, so no live run owns any of them.
remove_leftovers() {
    local tmp=$1 left=()
    [ -d "$tmp" ] || return 0
    local entry
    for entry in "$tmp"/*-[0-9]*-[0-9]* "$tmp"/speedupctl.??????; do
        [ -e "$entry" ] && left+=("$entry")
    done
    [ ${#left[@]} -gt 0 ] || return 0
    say "removing ${#left[@]} folder(s) that interrupted tests left in $tmp"
    rm -rf "${left[@]}"
}

# Made once; a prefix without the marker (half made, or one that Wine made
# itself on a first run of a program, reporting a later Windows) is made anew.
make_prefix() {
    [ -f "$READY" ] && return 0
    local programs
    programs=$(prefix_programs)
    [ -z "$programs" ] || refuse_busy_prefix "$programs"
    [ -z "$(server_pid)" ] || wineserver -k 2>/dev/null || true
    say "creating Wine prefix $PREFIX"
    rm -rf "$PREFIX"
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
    set_windows_xp
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    wineserver -w
    touch "$READY"
}

set_windows_xp() { wine reg add 'HKCU\Software\Wine' /v Version /d winxp /f </dev/null >/dev/null 2>&1; }

# A persistent server makes each program start fast.
serve() {
    if wineserver -p </dev/null >/dev/null 2>&1; then
        server_pid >"$OWNED"
    else
        take_running_server
    fi
    # The first program starts Wine's own services, which keep the standard
    # handles they inherit: let them inherit /dev/null rather than a test's pipe.
    wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# A server already runs: it is used when it is ours (an earlier prepare) or
# persistent; one that Wine started for a program that has just ended is
# waited out and replaced by ours. With programs running, the run stops.
take_running_server() {
    local pid programs
    programs=$(prefix_programs)
    [ -z "$programs" ] || refuse_busy_prefix "$programs"
    pid=$(server_pid)
    if [ -n "$pid" ] && [ -f "$OWNED" ] && [ "$(cat "$OWNED")" = "$pid" ]; then
        return 0
    fi
    if [ -n "$pid" ] && is_persistent "$pid"; then
        say "reusing the persistent wineserver $pid of $PREFIX"
        return 0
    fi
    if ! timeout 30 wineserver -w; then
        say "the wineserver of $PREFIX did not end within 30 s; stop it with" >&2
        echo "     WINEPREFIX='$PREFIX' wineserver -k" >&2
        exit 1
    fi
    wineserver -p </dev/null >/dev/null 2>&1
    server_pid >"$OWNED"
}

# "Microsoft Windows 5.1.2600" or the like, as the prefix's cmd says it.
windows_version() { wine cmd /c ver </dev/null 2>/dev/null | tr -d '\r' | grep -m1 'Windows' || true; }

reports_below_6() {
    local major
    major=$(printf '%s' "$1" | sed -n 's/.*Windows[^0-9]*\([0-9][0-9]*\)\..*/\1/p')
    [ -n "$major" ] && [ "$major" -lt 6 ]
}

# The module refuses to start on Windows 6 and later: say so rather than let
# tests fail on "Unsupport OS version!".
check_windows_xp() {
    local ver
    ver=$(windows_version)
    reports_below_6 "$ver" && return 0
    say "the Wine prefix $PREFIX reports \"${ver:-nothing}\"; the module runs only on Windows below 6 (XP): setting it to XP"
    set_windows_xp
    ver=$(windows_version)
    reports_below_6 "$ver" && return 0
    say "it still reports \"${ver:-nothing}\": remove $PREFIX and run again, so it is made anew" >&2
    exit 1
}

stop() {
    [ -f "$OWNED" ] || return 0
    local pid
    pid=$(cat "$OWNED")
    rm -f "$OWNED"
    [ -n "$pid" ] && [ "$pid" = "$(server_pid)" ] || return 0
    wineserver -k 2>/dev/null || true
}

case "${2:-}" in
    prepare)
        make_prefix
        serve
        check_windows_xp
        [ -z "${3:-}" ] || remove_leftovers "$3"
        ;;
    sweep)  # prepare's last step alone (clone_lock_test)
        remove_leftovers "${3:?usage: wine_prefix.sh PREFIX sweep TMP}"
        ;;
    stop)
        stop
        ;;
    *)
        echo "usage: wine_prefix.sh PREFIX prepare [TMP] | stop" >&2
        exit 2
        ;;
esac
