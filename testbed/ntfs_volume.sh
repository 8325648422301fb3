# shellcheck shell=bash
# The NTFS test bed: an NTFS image in the build tree, mounted with ntfs-3g so
# that a Unix name "file:QOR" is that file's real named stream. Sourced by
# ./run after BUILD, PREFIX and say are set and testbed/packages.sh is sourced;
# run as a script, it is the CTest fixture's side (cmake/testing.cmake):
#   ntfs_volume.sh BUILD PREFIX attach   mount the volume (or join a mount) for
#                                        the ctest that runs this fixture
#   ntfs_volume.sh BUILD PREFIX detach   that ctest leaves it (the last user unmounts)
#   ntfs_volume.sh BUILD PREFIX bed COMMAND...  runs one test on the volume;
#                                        its skip (exit 77) is counted for
#   ntfs_volume.sh BUILD PREFIX report   ctest's last words: how many ntfs
#                                        tests of its run were skipped, and why
# The prefix reaches the volume as
#   C:\windows\disk-ntfs   its folder "walk" (walked with C:\windows; listed
#                          right after "command", so a walk is there at once)
#   C:\ntfs-tests          its folder "tests" (the doctest programs' files,
#                          never walked)
# The links exist only while the volume is mounted. Every run that uses the
# volume registers its process in $NTFS_DIR/users; the last one to leave
# unmounts, and a run that finds no live user unmounts what a killed run left.

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    BUILD=${1:?usage: ntfs_volume.sh BUILD PREFIX attach|detach|report}
    PREFIX=${2:?usage: ntfs_volume.sh BUILD PREFIX attach|detach|report}
    say() { printf '== %s\n' "$*"; }
    # shellcheck source=packages.sh
    . "$(dirname "${BASH_SOURCE[0]}")/packages.sh"
fi

NTFS_DIR=$BUILD/ntfs
NTFS_IMAGE=$NTFS_DIR/volume.img
NTFS_MNT=$NTFS_DIR/mnt
NTFS_SIZE=256M
NTFS_LINKS=("$PREFIX/drive_c/windows/disk-ntfs" "$PREFIX/drive_c/ntfs-tests")
NTFS_TARGETS=("$NTFS_MNT/walk" "$NTFS_MNT/tests")
# Why the last fixture set-up found no volume, and per ctest process the
# ntfs tests of its run that skipped: the run's closing lines.
NTFS_UNAVAILABLE=$NTFS_DIR/unavailable.txt
NTFS_SKIPS=$NTFS_DIR/skipped


# mkntfs lives in /usr/sbin, which a user's PATH may lack.
ntfs_install() {
    PATH=$PATH:/usr/sbin:/sbin
    command -v ntfs-3g >/dev/null && command -v mkntfs >/dev/null && return 0
    install_packages ntfs-3g
}

ntfs_mounted() { findmnt -rn --mountpoint "$NTFS_MNT" >/dev/null 2>&1; }

# A process's start time, so that a reused process id is not taken for a live run.
ntfs_start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    stat=${stat##*) }
    # shellcheck disable=SC2086
    set -- $stat
    printf '%s' "${20}"
}

ntfs_prune_users() {
    local entry pid
    for entry in "$NTFS_DIR/users"/*; do
        [ -e "$entry" ] || continue
        pid=${entry##*/}
        [ "$(ntfs_start_time "$pid" || true)" = "$(cat "$entry")" ] || rm -f "$entry"
    done
}

ntfs_has_users() { compgen -G "$NTFS_DIR/users/*" >/dev/null; }

ntfs_unlink() {
    local link
    for link in "${NTFS_LINKS[@]}"; do [ -L "$link" ] && rm -f "$link"; done
    return 0
}

ntfs_unmount() {
    ntfs_unlink
    ntfs_mounted || return 0
    as_root umount "$NTFS_MNT" 2>/dev/null || as_root umount -l "$NTFS_MNT"
}

# Mounts the image (made on first use); 2 when it mounted but takes no
# writes, as a volume may after a killed ntfs-3g.
ntfs_mount_once() {
    if [ ! -f "$NTFS_IMAGE" ]; then
        truncate -s "$NTFS_SIZE" "$NTFS_IMAGE"
        mkntfs -F -Q -L speedup "$NTFS_IMAGE" >/dev/null 2>&1 || { rm -f "$NTFS_IMAGE"; echo "mkntfs failed"; return 1; }
    fi
    mkdir -p "$NTFS_MNT"
    # The daemon outlives this run: it gets neither lock (the volume's, the build
    # folder's) nor this output.
    as_root ntfs-3g -o streams_interface=windows,attr_timeout=0,entry_timeout=0 "$NTFS_IMAGE" "$NTFS_MNT" >"$NTFS_DIR/mount.txt" 2>&1 8>&- 9>&- || {
        head -n 1 "$NTFS_DIR/mount.txt"
        return 1
    }
    mkdir -p "${NTFS_TARGETS[@]}" 2>/dev/null || { ntfs_unmount; echo "the volume takes no writes"; return 2; }
}

# A volume that takes no writes is made afresh: it holds nothing to keep.
ntfs_mount() {
    local fuse=${NTFS_FUSE_DEVICE:-/dev/fuse}  # another name lets a test stand for a machine without FUSE
    [ -e "$fuse" ] || { echo "no $fuse"; return 1; }
    local out code=0
    out=$(ntfs_mount_once) || code=$?
    if [ $code -eq 2 ]; then
        rm -f "$NTFS_IMAGE"
        code=0
        out=$(ntfs_mount_once) || code=$?
    fi
    [ $code -eq 0 ] || printf '%s\n' "$out"
    return $code
}

ntfs_link() {
    local i
    for i in "${!NTFS_LINKS[@]}"; do ln -sfn "${NTFS_TARGETS[$i]}" "${NTFS_LINKS[$i]}"; done
}

# Mounts the volume for the run of process PID (or joins a live run's mount)
# and links it into the prefix; on failure prints why in a few words.
ntfs_join() {
    local pid=$1
    mkdir -p "$NTFS_DIR/users"
    (
        exec 9>"$NTFS_DIR/lock"
        flock 9
        ntfs_prune_users
        if ! ntfs_has_users; then
            if ntfs_mounted; then
                say "unmounting the NTFS volume a killed run left" >&2
                ntfs_unmount
            fi
            rm -rf "$NTFS_MNT"/tests/* 2>/dev/null || true
        fi
        if ! ntfs_mounted; then
            ntfs_install >&2 || { echo "ntfs-3g could not be installed (the line above says why)"; exit 1; }
            ntfs_mount || exit 1
        fi
        ntfs_link
        ntfs_start_time "$pid" >"$NTFS_DIR/users/$pid"
    )
}

# The run of process PID leaves; the last one to leave unmounts.
ntfs_leave() {
    local pid=$1
    (
        exec 9>"$NTFS_DIR/lock"
        flock 9
        rm -f "$NTFS_DIR/users/$pid"
        ntfs_prune_users
        ntfs_has_users || ntfs_unmount
    )
}

# Mounts the volume for this run (or joins a live run's mount) and links it
# into the prefix; without FUSE or a mount, says why in one line and goes on.
# Call it after the prefix exists and after any other EXIT trap is set: it
# adds its own after that one (Wine's processes end before the unmount).
ntfs_attach() {
    local why
    why=$(ntfs_join $$) || {
        why=${why%%$'\n'*}
        say "no NTFS volume (${why:-the mount failed}): the ntfs tests are skipped, the demo stays on Wine's emulation"
        return 0
    }
    say "NTFS volume mounted at $NTFS_MNT (C:\\windows\\disk-ntfs, C:\\ntfs-tests)"
    local previous
    eval "set -- $(trap -p EXIT)"
    previous=${3:-}
    # shellcheck disable=SC2064
    trap "${previous:+$previous; }ntfs_detach" EXIT
}

ntfs_detach() { ntfs_leave $$; }

# The fixture's set-up, run by ctest: the volume is the ctest run's (its
# parent process). A watcher that outlives this script leaves for it once that
# ctest ends, so a ctest stopped before its clean-up leaves nothing mounted.
# Without root, FUSE or the mount it says why and passes: the ntfs tests skip.
ntfs_fixture_attach() {
    local ctest=$PPID why
    mkdir -p "$NTFS_DIR"
    rm -f "$NTFS_UNAVAILABLE" "$NTFS_SKIPS/$ctest"
    if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
        why="mounting needs root or sudo without a password"
    elif why=$(ntfs_join "$ctest"); then
        say "NTFS volume mounted at $NTFS_MNT for ctest $ctest"
        setsid bash -c 'tail --pid="$1" -f /dev/null; exec bash "$2" "$3" "$4" leave "$1"' \
            ntfs-watch "$ctest" "${BASH_SOURCE[0]}" "$BUILD" "$PREFIX" </dev/null >/dev/null 2>&1 &
        return 0
    fi
    why=${why%%$'\n'*}
    printf '%s\n' "${why:-the mount failed}" >"$NTFS_UNAVAILABLE"
    say "no NTFS volume (${why:-the mount failed}): the ntfs tests are skipped"
}

# One test on the volume, for the ctest that runs it; a skip (77) is noted
# with the reason the test gave ("ntfs bed skipped: ...").
ntfs_fixture_bed() {
    local code=0 out reason
    out=$(mktemp)
    # Shown as it comes (a test cut off by its time-out shows what it got to).
    set +e
    "$@" 2>&1 | tee "$out"
    code=${PIPESTATUS[0]}
    set -e
    if [ $code -eq 77 ]; then
        reason=$(sed -n 's/.*ntfs bed skipped: //p' "$out" | head -n 1)
        mkdir -p "$NTFS_SKIPS"
        printf '%s\n' "${reason:-the test gave no reason}" >>"$NTFS_SKIPS/$PPID"
    fi
    rm -f "$out"
    return $code
}

# ctest's closing lines (CTEST_CUSTOM_POST_TEST): how many ntfs tests of the
# run skipped, and why, so that "100% tests passed" does not hide them.
ntfs_fixture_report() {
    local skips=$NTFS_SKIPS/$PPID count why
    [ -s "$skips" ] || return 0
    count=$(wc -l <"$skips")
    if [ -s "$NTFS_UNAVAILABLE" ]; then
        why="no NTFS volume: $(cat "$NTFS_UNAVAILABLE")"
        # A failed install of ntfs-3g says why itself; the rest lacked root or FUSE.
        case $why in *"could not be installed"*) ;; *) why="$why (it needs root and FUSE)" ;; esac
    else
        # Each reason the tests gave, once, with how many gave it.
        why=$(sort <"$skips" | uniq -c | sed 's/^ *\([0-9]*\) \(.*\)/\2 (\1)/' | paste -sd ';' | sed 's/;/; /g')
    fi
    rm -f "$skips"
    say "$count ntfs test(s) skipped, $why"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case ${3:-} in
        attach) ntfs_fixture_attach ;;
        detach) ntfs_leave "$PPID" ;;
        bed) shift 3; ntfs_fixture_bed "$@" ;;
        leave) ntfs_leave "${4:?}" ;;
        report) ntfs_fixture_report ;;
        *) echo "usage: ntfs_volume.sh BUILD PREFIX attach|detach|bed COMMAND...|report" >&2; exit 2 ;;
    esac
fi
