# shellcheck shell=bash
# One run per build folder: ./run holds a lock on it ($BUILD/.run.lock, flock)
# for its whole run, and plain ctest's first fixture takes it for that ctest,
# so that two runs never share the build's prefix, volume and temp folders.
# A second run stops at once, naming the holder ("./run test, pid N",
# "ctest, pid N"). Sourced by ./run and testbed/wine_prefix.sh; run as a
# script, it is the CTest fixture's side (cmake/testing.cmake):
#   clone_lock.sh BUILD setup     takes the lock for the ctest that runs this
#                                 (its parent), or passes under the ./run
#                                 around it that holds it
#   clone_lock.sh BUILD cleanup   that ctest lets it go
# The holder's line is in $BUILD/.run.holder: "PID<TAB>what, pid PID".

# The descriptor the lock is held on; daemons that outlive a run close it.
CLONE_LOCK_FD=8

clone_lock_file() { printf '%s/.run.lock' "$1"; }
clone_holder_file() { printf '%s/.run.holder' "$1"; }

clone_pid_alive() { [ -n "$1" ] && [ -e "/proc/$1" ]; }

# True when process $1 is this shell or one of its ancestors.
clone_is_ancestor() {
    local pid=$$ stat
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        [ "$pid" = "$1" ] && return 0
        stat=$(cat "/proc/$pid/stat" 2>/dev/null) || return 1
        stat=${stat##*) }
        # shellcheck disable=SC2086
        set -- "$1" $stat
        pid=$3
    done
    return 1
}

# The holder's "PID<TAB>what"; a run that has just taken the lock writes its
# line right after, so a line naming no live process is read again a moment later.
clone_holder() {
    local holder=$1 line="" _
    for _ in $(seq 20); do
        line=$(cat "$holder" 2>/dev/null || true)
        clone_pid_alive "${line%%$'\t'*}" && break
        sleep 0.1
    done
    printf '%s' "$line"
}

# "PID NAME, ..." of the processes that hold FILE open.
clone_lock_users() {
    local fd pid users=()
    while IFS= read -r fd; do
        pid=${fd#/proc/}
        pid=${pid%%/*}
        users+=("$pid $(cat "/proc/$pid/comm" 2>/dev/null)")
    done < <(find /proc/[0-9]*/fd -maxdepth 1 -lname "$1" 2>/dev/null)
    local IFS=,
    printf '%s' "${users[*]}" | sed 's/,/, /g'
}

clone_refuse() {
    local build=$1 me=$2 line what
    line=$(clone_holder "$(clone_holder_file "$build")")
    what=${line#*$'\t'}
    if [ -z "$line" ] || ! clone_pid_alive "${line%%$'\t'*}"; then
        # Its holder has ended; what it left running still holds the lock.
        what="processes that ${line:+$what, which has ended, }left running ($(clone_lock_users "$(clone_lock_file "$build")"))"
    fi
    printf '== %s is in use by %s: %s stops (one run per build folder; run it again once that one has ended)\n' \
        "$build" "$what" "$me" >&2
}

clone_note_holder() { printf '%s\t%s, pid %s\n' "$2" "$3" "$2" >"$(clone_holder_file "$1")"; }

# clone_lock_take BUILD WHAT: this shell holds BUILD's lock (on fd 8) from now
# to its end, or the run stops with exit code 1, naming the holder.
clone_lock_take() {
    local build=$1 what=$2
    mkdir -p "$build"
    exec 8>>"$(clone_lock_file "$build")"
    flock -n 8 || { exec 8>&-; clone_refuse "$build" "$what"; exit 1; }
    clone_note_holder "$build" $$ "$what"
}

# The ctest that runs this fixture (its parent) takes the lock: a watcher
# holds it until that ctest ends (or its clean-up lets it go). Under a ./run
# that holds it, this passes.
clone_fixture_setup() {
    local build=$1 ctest=$PPID line
    mkdir -p "$build"
    exec 8>>"$(clone_lock_file "$build")"
    if flock -n 8; then
        clone_note_holder "$build" "$ctest" ctest
        setsid bash -c 'exec tail --pid="$1" -f /dev/null' clone-hold "$ctest" </dev/null >/dev/null 2>&1 &
        printf '%s\n' $! >"$build/.run.watcher"
        return 0
    fi
    exec 8>&-  # not counted among the lock's holders
    line=$(clone_holder "$(clone_holder_file "$build")")
    if clone_pid_alive "${line%%$'\t'*}" && clone_is_ancestor "${line%%$'\t'*}"; then
        return 0
    fi
    clone_refuse "$build" "this ctest"
    exit 1
}

clone_fixture_cleanup() {
    local build=$1 watcher
    watcher=$(cat "$build/.run.watcher" 2>/dev/null || true)
    [ -n "$watcher" ] || return 0
    # Only this ctest's own watcher: a refused ctest's clean-up runs too.
    [ "$(tr '\0' ' ' <"/proc/$watcher/cmdline" 2>/dev/null)" = "tail --pid=$PPID -f /dev/null " ] || return 0
    rm -f "$build/.run.watcher"
    kill "$watcher" 2>/dev/null || true
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    case ${2:-} in
        setup) clone_fixture_setup "${1:?}" ;;
        cleanup) clone_fixture_cleanup "${1:?}" ;;
        *) echo "usage: clone_lock.sh BUILD setup|cleanup" >&2; exit 2 ;;
    esac
fi
